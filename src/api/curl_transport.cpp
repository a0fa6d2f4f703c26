// The only file that talks to libcurl.

#include "api/curl_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include "api/url.hpp"
#include "util/text.hpp"

namespace korvane::api {

namespace {

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's default of 16 KiB per read costs a receive, a poll and a body callback (for a download,
// a file write) for every 16 KiB: at loopback speed those calls, not the copying, set the pace.
constexpr long kReceiveBufferBytes = 512L * 1024;

bool global_init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return util::ascii_iequals(h.first, name); });
}

// Everything the callbacks see of one transfer.
struct TransferState {
    const TransferRequest* request = nullptr;
    long status = 0;
    bool final_headers_done = false;
    std::vector<Header> headers;
    std::string body;
    std::optional<CliError> callback_error;
    bool callback_in_body = false;
    /// The final response announced a Content-Length that does not say where its body ends.
    bool malformed_length = false;
    /// Reading stopped at the bound of an error body; `body` holds what it allows.
    bool body_cut = false;
    /// A 2xx body to be held in memory went, or was announced to go, past its bound.
    bool body_too_large = false;

    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
    /// Whether the body is held in `body` (and so bounded) rather than handed to the sink.
    [[nodiscard]] bool holds_body() const { return !(request->sink && is_success()); }
    [[nodiscard]] std::size_t body_bound() const {
        return is_success() ? kMaxHeldBody : kMaxErrorBody;
    }
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A body held in memory is sized once from its announced length (with room for the padding a
// JSON scanner reads past the end) instead of growing chunk by chunk: growing copies a page body
// several times and touches fresh memory each time. The announcement is the peer's word, so it
// only sizes the buffer up to a bound; the body still grows if more arrives.
constexpr std::size_t kBodyPadding = 64;
constexpr std::uint64_t kMaxReservedBody = 64ULL << 20;

// The length the Content-Length lines give, once `content_length_is_valid` has found them to
// give one.
std::optional<std::uint64_t> announced_length(const std::vector<Header>& headers) {
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        const std::string_view first = trim_ows(std::string_view(value).substr(0, value.find(',')));
        std::uint64_t length = 0;
        const auto [end, error] =
            std::from_chars(first.data(), first.data() + first.size(), length);
        if (error != std::errc{} || end != first.data() + first.size()) return std::nullopt;
        return length;
    }
    return std::nullopt;
}

void reserve_body(TransferState& state, std::uint64_t length) {
    if (!state.holds_body() || length == 0) return;
    const std::uint64_t bound = std::min<std::uint64_t>(state.body_bound(), kMaxReservedBody);
    state.body.reserve(static_cast<std::size_t>(std::min(length, bound)) + kBodyPadding);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the Content-Length lines of a response (if any) give one length: every line is a
// comma-separated list, and every member a plain decimal number that libcurl can hold, all equal.
// libcurl itself reads only the digits at the front of the last line ("1e3" is 1, "100, 200" is
// 100) and reads a number too large for it as no length at all, so a body cut short by a false
// length would pass as complete.
bool content_length_is_valid(const std::vector<Header>& headers) {
    std::optional<curl_off_t> length;
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        std::string_view rest = value;
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view member = trim_ows(rest.substr(0, comma));
            // from_chars alone would take a sign.
            if (member.empty() || !std::all_of(member.begin(), member.end(), is_digit)) {
                return false;
            }
            curl_off_t number = 0;
            const auto [end, error] =
                std::from_chars(member.data(), member.data() + member.size(), number);
            if (error != std::errc{} || end != member.data() + member.size()) return false;
            if (length && *length != number) return false;
            length = number;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx response ends and the real one begins.
        state->headers.clear();
        state->final_headers_done = false;
        const size_t space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
                status = status * 10 + (line[i] - '0');
            }
        }
        state->status = status;
    } else if (line.empty()) {
        if (state->status >= 200 || state->status < 100) {
            state->final_headers_done = true;
            if (!content_length_is_valid(state->headers)) {
                state->malformed_length = true;
                return 0;  // abandons the transfer before any of the body is taken
            }
            const std::uint64_t length = announced_length(state->headers).value_or(0);
            // A page announced past the bound is refused before a byte of it is read; an error
            // body is read up to its own bound, whatever it announces.
            if (state->is_success() && state->holds_body() && state->request->method != "HEAD" &&
                length > kMaxHeldBody) {
                state->body_too_large = true;
                return 0;
            }
            reserve_body(*state, length);
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !state->headers.empty()) {
        state->headers.back().second += ' ';
        state->headers.back().second += trim_ows(line);
    } else {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            state->headers.emplace_back(util::ascii_lower(trim_ows(line.substr(0, colon))),
                                        std::string(trim_ows(line.substr(colon + 1))));
        }
    }
    return total;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t total = size * count;
    if (!state->holds_body()) {
        auto written = state->request->sink(std::string_view(data, total));
        if (!written) {
            state->callback_error = std::move(written.error());
            state->callback_in_body = true;
            return 0;  // anything but `total` makes libcurl abandon the transfer
        }
        return total;
    }
    const std::size_t room = state->body_bound() - state->body.size();
    if (total > room) {
        if (state->is_success()) {
            state->body_too_large = true;
        } else {
            state->body.append(data, room);
            state->body_cut = true;
        }
        return 0;
    }
    state->body.append(data, total);
    return total;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const auto& stream = std::get<StreamBody>(state->request->body);
    auto n = stream.read(buffer, size * count);
    if (!n) {
        state->callback_error = std::move(n.error());
        return CURL_READFUNC_ABORT;
    }
    return std::min(*n, size * count);
}

int on_seek(void* user, curl_off_t offset, int origin) {
    auto* state = static_cast<TransferState*>(user);
    const auto& stream = std::get<StreamBody>(state->request->body);
    if (origin != SEEK_SET || offset != 0 || !stream.rewind) return CURL_SEEKFUNC_CANTSEEK;
    return stream.rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

class CurlTransport final : public Transport {
  public:
    CurlTransport(CURLM* multi, CURL* easy, const util::Clock& clock, CurlTransportOptions options)
        : multi_(multi), easy_(easy), clock_(&clock), options_(std::move(options)) {}

    // The easy handle must leave the multi handle before either is cleaned up.
    ~CurlTransport() override {
        if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
        easy_.reset();
        multi_.reset();
    }

    TransferResult perform(const TransferRequest& request, const util::Wait& wait) override;

  private:
    // The second step of a transfer: runs the set-up handle on the multi handle until libcurl
    // has finished it (its code), waiting beside `wait`'s sources. Otherwise the outcome that
    // ended it early: a failure of the multi interface or a stop. The caller detaches the
    // handle either way.
    std::expected<CURLcode, TransferResult> run_until_done(const TransferRequest& request,
                                                           const util::Wait& wait,
                                                           std::span<const int> stop_fds);

    void detach() {
        if (attached_) {
            curl_multi_remove_handle(multi_.get(), easy_.get());
            attached_ = false;
        }
    }

    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    const util::Clock* clock_;
    CurlTransportOptions options_;
    bool attached_ = false;
};

TransferFailure make_failure(std::string_view kind, const std::string& url, std::string cause) {
    return TransferFailure{HttpFailure{std::string(kind), url, std::move(cause)}, std::nullopt};
}

// Which step of a failed transfer went wrong, for the user's error text.
std::string_view failure_kind_of(CURLcode code, std::string_view curl_message,
                                 const TransferState& state, bool request_sent) {
    if (state.body_too_large) return failure_kind::kDecode;
    // libcurl refuses some false lengths itself ("-1", an empty value) before the header callback
    // sees the line; its message is the only trace of which header it refused.
    if (state.malformed_length ||
        (code == CURLE_WEIRD_SERVER_REPLY && curl_message.starts_with("Invalid Content-Length"))) {
        return failure_kind::kBody;
    }
    // libcurl answers a reply that is not HTTP, or whose status line it cannot read, with the code
    // it also gives a URL scheme it does not know: only the reply comes after the request went out.
    if (code == CURLE_URL_MALFORMAT || (code == CURLE_UNSUPPORTED_PROTOCOL && !request_sent)) {
        return failure_kind::kBuilder;
    }
    if (state.callback_error ? state.callback_in_body : state.final_headers_done) {
        return failure_kind::kBody;
    }
    return failure_kind::kRequest;
}

// What the OS said about a connection, in the words a user knows it by.
std::optional<std::string_view> connection_errno_text(long os_errno) {
    switch (os_errno) {
        case ECONNREFUSED:
            return "connection refused";
        case ECONNRESET:
            return "the connection was reset";
        case ETIMEDOUT:
            return "the connection timed out";
        case EHOSTUNREACH:
            return "no route to host";
        case ENETUNREACH:
            return "the network is unreachable";
        default:
            return std::nullopt;
    }
}

// libcurl names the host it failed to reach ("Failed to connect to {host} port {port} ..."),
// which is the proxy's when one was in the way; it says so nowhere else before its version 8.
bool failed_at_proxy(std::string_view message, const Url& url) {
    constexpr std::string_view kPrefix = "Failed to connect to ";
    if (!message.starts_with(kPrefix)) return false;
    message.remove_prefix(kPrefix.size());
    std::string host = url.host().value_or("");
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const auto port = url.port_or_known_default().value_or(0);
    return !message.starts_with(fmt::format("{} port {} ", host, port));
}

std::string certificate_cause(long verify_result, std::string_view message) {
    // libcurl checks the name itself, after the chain has passed.
    if (verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
        verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH ||
        message.find("subject name") != std::string_view::npos) {
        return "the certificate's name does not match the server's host name";
    }
    switch (verify_result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "the certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the certificate is not valid yet";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return "the certificate is self-signed, and not in the system's trust store";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "the certificate's issuer is unknown: not in the system's trust store, or "
                   "the server leaves out an intermediate certificate";
        case X509_V_ERR_CERT_REVOKED:
            return "the certificate has been revoked";
        case X509_V_ERR_INVALID_PURPOSE:
            return "the certificate is not meant for a server";
        default:
            return "the certificate could not be verified";
    }
}

bool mentions(std::string_view message, std::string_view part) {
    return message.find(part) != std::string_view::npos;
}

// The cause of a failed transfer in a few plain words, for the report's own line: libcurl's text
// names its internals, not what the user can check or fix. None where there is nothing plainer
// to say than the failure's kind.
std::optional<std::string> plain_cause(CURLcode code, std::string_view message, CURL* easy,
                                       const Url& url) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "the proxy's host name could not be resolved";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the server's host name could not be resolved";
        case CURLE_COULDNT_CONNECT: {
            const auto why = connection_errno_text(os_errno);
            if (failed_at_proxy(message, url)) {
                return why ? fmt::format("could not connect to the proxy: {}", *why)
                           : std::string("could not connect to the proxy");
            }
            return why ? std::string(*why) : std::string("could not connect to the server");
        }
        case CURLE_OPERATION_TIMEDOUT:
            return "the request timed out";
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verify_result = X509_V_OK;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
            return certificate_cause(verify_result, message);
        }
        case CURLE_SSL_CACERT_BADFILE:
            return "the system's trust store could not be read";
        case CURLE_GOT_NOTHING:
            return "the server closed the connection without a reply";
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "the server's reply is not HTTP";
        default:
            break;
    }
    // A proxy's answer to CONNECT is the same code as a connection that breaks.
    long connect_status = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (connect_status == 407) {
        return "the proxy answered 407: it wants credentials that it did not get or refused";
    }
    if (connect_status >= 300) {
        return fmt::format("the proxy refused CONNECT to the server: it answered {}",
                           connect_status);
    }
    // The TLS alerts arrive as handshake or read failures; OpenSSL's text names them.
    if (mentions(message, "alert protocol version") || mentions(message, "unsupported protocol")) {
        return "the server offers only an old TLS version; TLS 1.2 or later is needed";
    }
    if (mentions(message, "certificate required")) {
        return "the server asks for a client certificate";
    }
    if (mentions(message, "wrong version number")) return "the server does not speak TLS";
    if (code == CURLE_SSL_CONNECT_ERROR) return "the TLS handshake failed";
    if (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR) {
        if (const auto why = connection_errno_text(os_errno)) return std::string(*why);
        return "the connection broke off";
    }
    return std::nullopt;
}

// The request's headers, written exactly as given. libcurl's own defaults that the platform must
// not see (Accept: */*, Expect: 100-continue, a form content type) are switched off with the
// empty "Name:" form.
SlistPtr header_list(const TransferRequest& request) {
    curl_slist* raw = nullptr;
    auto append = [&raw](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
    for (const auto& [name, value] : request.headers) {
        // An empty value must be written "name;", or libcurl drops the header.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_header(request.headers, "accept")) append("Accept:");
    if (!has_header(request.headers, "content-type")) append("Content-Type:");
    append("Expect:");

    if (const std::string* memory_body = std::get_if<std::string>(&request.body)) {
        append(fmt::format("content-length: {}", memory_body->size()));
    } else if (const auto* stream = std::get_if<StreamBody>(&request.body)) {
        append(stream->size ? fmt::format("content-length: {}", *stream->size)
                            : std::string("transfer-encoding: chunked"));
    }
    return SlistPtr(raw);
}

// The request's method, and its body with the callbacks that stream it.
void set_method_and_body(CURL* easy, const TransferRequest& request, TransferState& state) {
    const bool is_stream = std::holds_alternative<StreamBody>(request.body);
    const std::string* memory_body = std::get_if<std::string>(&request.body);
    const std::string& method = request.method;
    if (memory_body || is_stream || method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (is_stream) {
            const auto& stream = std::get<StreamBody>(request.body);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(easy, CURLOPT_READDATA, &state);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &state);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             stream.size ? static_cast<curl_off_t>(*stream.size) : curl_off_t{-1});
        } else {
            static const std::string kEmpty;
            const std::string& body = memory_body ? *memory_body : kEmpty;
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        }
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // libcurl sends a request again, on a new connection, when the connection it reused dies
    // before any reply byte, a body it holds or streams included. For a request that changes the
    // platform that would be a second write after a first that may have been carried out. It
    // never resends on a connection it opened for the request, so a write always gets one and a
    // lost reply ends as an error; the connection is still kept for the reads after it.
    if (is_write(method)) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
}

// The first step of a transfer: the handle set up afresh for `request`, its callbacks writing
// into `state` and libcurl's own error text into `error_buffer` (CURL_ERROR_SIZE bytes). The
// header list it returns is the handle's until the transfer ends.
SlistPtr set_up_handle(CURL* easy, const TransferRequest& request,
                       const CurlTransportOptions& options, TransferState& state,
                       char* error_buffer) {
    curl_easy_reset(easy);
    SlistPtr headers = header_list(request);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    set_method_and_body(easy, request, state);
    return headers;
}

std::expected<CURLcode, TransferResult> CurlTransport::run_until_done(
    const TransferRequest& request, const util::Wait& wait, std::span<const int> stop_fds) {
    CURL* easy = easy_.get();
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
        return std::unexpected(
            make_failure(failure_kind::kBuilder, request.url, "cannot start the transfer"));
    }
    attached_ = true;

    std::vector<curl_waitfd> wait_fds;
    for (int fd : stop_fds) wait_fds.push_back(curl_waitfd{fd, CURL_WAIT_POLLIN, 0});
    const bool stoppable = !wait.stops.empty() || wait.deadline;
    auto multi_failure = [&request](CURLMcode mc) {
        return std::unexpected(
            make_failure(failure_kind::kRequest, request.url, curl_multi_strerror(mc)));
    };

    constexpr int kUntilAnEvent = std::numeric_limits<int>::max();
    while (true) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_.get(), &running);
        if (mc != CURLM_OK) return multi_failure(mc);
        std::optional<CURLcode> done;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                done = message->data.result;
            }
        }
        if (done) return *done;
        // The poll sleeps until the description's deadline or a source's due time, and else until
        // an event: curl_multi_poll shortens it to libcurl's own next timer (a step of the
        // connection, the request's time-out) by itself, so asking libcurl for that timer here
        // would only look it up twice.
        const int poll_ms = util::waiting::timeout_ms(wait, clock_->now(), kUntilAnEvent);
        mc = curl_multi_poll(multi_.get(), wait_fds.data(), static_cast<unsigned>(wait_fds.size()),
                             poll_ms, nullptr);
        if (mc != CURLM_OK) return multi_failure(mc);
        if (!stoppable) continue;
        // libcurl reports readability only; a hang-up or an error on a source's descriptor must
        // reach the source as well, or the wait would spin on it.
        const auto now = clock_->now();
        auto stop = util::waiting::check_stops(wait, util::waiting::ready_now(stop_fds), now);
        if (!stop && wait.deadline && *wait.deadline <= now) stop = util::Stop::time_limit();
        if (stop) return std::unexpected(*stop);
    }
}

// The last step of a transfer: what a transfer that libcurl finished with `code` gives, from
// what the callbacks kept in `state` and what libcurl says of it.
TransferResult outcome_of(CURLcode code, TransferState& state, const Url& url, CURL* easy,
                          const char* error_buffer) {
    const std::string& request_url = state.request->url;
    const auto status = static_cast<std::uint16_t>(state.status);
    if ((code == CURLE_OK && !state.callback_error) || state.body_cut) {
        return Response{status, std::move(state.headers), std::move(state.body), request_url,
                        state.body_cut ? BodyState::Cut : BodyState::Whole};
    }
    long request_bytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
    const std::string_view kind = failure_kind_of(code, error_buffer, state, request_bytes > 0);
    std::string cause;
    if (state.malformed_length) {
        cause = "the response's Content-Length does not give one length";
    } else if (state.body_too_large) {
        cause = fmt::format("the response body is larger than {} MiB", kMaxHeldBody >> 20);
    } else {
        cause = curl_easy_strerror(code);
        if (error_buffer[0] != '\0') cause += fmt::format(": {}", error_buffer);
    }
    TransferFailure failure = make_failure(kind, request_url, std::move(cause));
    // The other kinds say what went wrong themselves; a failure to send has many causes.
    if (kind == failure_kind::kRequest && !state.callback_error) {
        failure.failure.reason = plain_cause(code, error_buffer, easy, url);
    }
    if (kind == failure_kind::kBody && !state.callback_error && status >= 100 &&
        !state.is_success()) {
        // A head that libcurl refused part of (a length it cannot read) gives its status only.
        failure.unread_reply = Response{
            status, state.final_headers_done ? std::move(state.headers) : std::vector<Header>{},
            std::string(), request_url, BodyState::Unread};
    }
    failure.callback_error = std::move(state.callback_error);
    return failure;
}

TransferResult CurlTransport::perform(const TransferRequest& request, const util::Wait& wait) {
    auto parsed = Url::parse(request.url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->host()) {
        return make_failure(failure_kind::kBuilder, request.url,
                            parsed ? "URL scheme is not allowed" : parsed.error());
    }
    const std::vector<int> stop_fds = util::waiting::stop_fds(wait);
    // Whatever is already waiting (a key pressed, a signal) is heard before anything is sent.
    if (auto stop =
            util::waiting::check_stops(wait, util::waiting::ready_now(stop_fds), clock_->now())) {
        return *stop;
    }
    if (wait.deadline && *wait.deadline <= clock_->now()) return util::Stop::time_limit();

    TransferState state;
    state.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const SlistPtr headers = set_up_handle(easy_.get(), request, options_, state, error_buffer);
    auto done = run_until_done(request, wait, stop_fds);
    // Leaving the multi handle mid-transfer (a stop) closes the connection at once.
    detach();
    if (!done) return std::move(done.error());
    return outcome_of(*done, state, *parsed, easy_.get(), error_buffer);
}

}  // namespace

}  // namespace korvane::api

korvane::Result<std::unique_ptr<korvane::api::Transport>> korvane_make_curl_transport(
    const korvane::util::Clock& clock, const korvane::api::CurlTransportOptions& options) {
    using namespace korvane;
    using namespace korvane::api;
    auto fail_build = [](std::string cause) {
        return fail(CliError::http(
            HttpFailure{std::string(failure_kind::kBuilder), std::nullopt, std::move(cause)}));
    };
    if (!global_init()) return fail_build("libcurl could not be initialised");
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return fail_build("libcurl multi handle could not be created");
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        curl_multi_cleanup(multi);
        return fail_build("libcurl easy handle could not be created");
    }
    return std::unique_ptr<Transport>(new CurlTransport(multi, easy, clock, options));
}
