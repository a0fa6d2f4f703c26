// The network transport against a peer that sends exactly the bytes a test gives it: replies that
// no well-behaved server sends, how each kind of failure is named, and what ends its wait.

#include "api/curl_transport.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_error_print.hpp"
#include "support/python_peer.hpp"
#include "support/reserved_port.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace korvane::api {
namespace {

const util::SystemClock kClock;

// Answers one connection on loopback with `reply`, whatever the request, then ends the connection.
// `before_reply`, when given, runs once the request's head has arrived, and the reply waits for it.
class OneReplyPeer {
  public:
    explicit OneReplyPeer(std::string reply, std::function<void()> before_reply = {})
        : reply_(std::move(reply)), before_reply_(std::move(before_reply)) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        url_ = fmt::format("http://127.0.0.1:{}/file", ntohs(address.sin_port));
        thread_ = std::thread([this] { answer(); });
    }
    ~OneReplyPeer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    OneReplyPeer(const OneReplyPeer&) = delete;
    OneReplyPeer& operator=(const OneReplyPeer&) = delete;

    [[nodiscard]] const std::string& url() const { return url_; }

  private:
    void answer() {
        util::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) return;
        // A transport that never reads the reply must not hang the test.
        timeval limit{10, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        if (before_reply_) before_reply_();
        ::send(connection.get(), reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::shutdown(connection.get(), SHUT_WR);
        while (::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
        }
    }

    std::string reply_;
    std::function<void()> before_reply_;
    util::UniqueFd listener_;
    std::string url_;
    std::thread thread_;
};

// What one GET of `reply` gives; a download when `to_sink`, its 2xx body collected in `sunk`.
TransferResult fetch(const std::string& reply, bool to_sink, std::string& sunk) {
    OneReplyPeer peer(reply);
    auto transport = make_curl_transport(kClock);
    EXPECT_TRUE(transport) << transport.error().display();
    TransferRequest request;
    request.url = peer.url();
    request.timeout = std::chrono::seconds(10);
    if (to_sink) {
        request.sink = [&sunk](std::string_view chunk) -> Result<void> {
            sunk.append(chunk);
            return {};
        };
    }
    return (*transport)->perform(request, util::Wait{});
}

const std::string kBody(5000, 'x');

TEST(CurlTransportLengths, AContentLengthThatGivesNoOneLengthAbandonsTheTransfer) {
    // Each is a header section (without the status line) sent before 5000 bytes of body.
    const std::vector<std::string> heads = {
        "Content-Length: 1e3\r\n",
        "Content-Length: 100, 200\r\n",
        "Content-Length: 100,100, 5000\r\n",
        "Content-Length: 99999999999999999999999\r\n",
        // Fits in 64 bits unsigned, not in libcurl's signed length.
        "Content-Length: 9223372036854775808\r\n",
        "Content-Length: +5000\r\n",
        "Content-Length: 0x10\r\n",
        "Content-Length: 5000 5000\r\n",
        "Content-Length: 5000,\r\n",
        "Content-Length: ,5000\r\n",
        "Content-Length: -1\r\n",
        "Content-Length:\r\n",
        "Content-Length: 100\r\nContent-Length: 5000\r\n",
        "Content-Length: 5000\r\nContent-Length: 100\r\n",
        "Content-Length: 100\r\n 200\r\n",
        "Transfer-Encoding: chunked\r\nContent-Length: 1e3\r\n",
    };
    for (const std::string status : {"200 OK", "404 Not Found"}) {
        for (const std::string& head : heads) {
            for (const bool to_sink : {false, true}) {
                SCOPED_TRACE(fmt::format("{} / {} / sink {}", status, head, to_sink));
                std::string sunk;
                const TransferResult result = fetch(
                    fmt::format("HTTP/1.1 {}\r\n{}\r\n{}", status, head, kBody), to_sink, sunk);
                const auto* failure = std::get_if<TransferFailure>(&result);
                ASSERT_NE(failure, nullptr);
                EXPECT_EQ(failure->failure.kind, failure_kind::kBody);
                EXPECT_TRUE(failure->failure.url && failure->failure.url->ends_with("/file"));
                EXPECT_FALSE(failure->callback_error);
                EXPECT_EQ(sunk, "") << "nothing of the body reaches a download";
                // An error reply is still its status, whatever its body.
                if (status == "200 OK") {
                    EXPECT_FALSE(failure->unread_reply);
                } else {
                    ASSERT_TRUE(failure->unread_reply);
                    EXPECT_EQ(failure->unread_reply->status, 404);
                    EXPECT_EQ(failure->unread_reply->body_state, BodyState::Unread);
                }
            }
        }
    }
}

TEST(CurlTransportLengths, OneLengthSaidSeveralTimesIsOneLength) {
    struct Row {
        std::string head;
        std::string body;
    };
    const std::vector<Row> rows = {
        {"Content-Length: 5000\r\n", kBody},
        {"Content-Length: 5000, 5000\r\n", kBody},
        {"Content-Length: 5000,5000\r\nContent-Length:  5000 \r\n", kBody},
        {"Content-Length: 05000\r\n", kBody},
        {"Content-Length: 0\r\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head);
        std::string sunk;
        const TransferResult result =
            fetch(fmt::format("HTTP/1.1 200 OK\r\n{}\r\n{}", row.head, row.body), true, sunk);
        const auto* response = std::get_if<Response>(&result);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(sunk, row.body);
    }
}

TEST(CurlTransportBodies, AnErrorReplyWhoseBodyBreaksOffIsKeptWithItsBodyUnread) {
    const std::string cut =
        "HTTP/1.1 {}\r\nContent-Length: 77\r\nX-Kept: yes\r\n\r\n" + std::string(30, '{');
    for (const std::string status : {"404 Not Found", "200 OK"}) {
        for (const bool to_sink : {false, true}) {
            SCOPED_TRACE(fmt::format("{} / sink {}", status, to_sink));
            std::string sunk;
            const TransferResult result =
                fetch(fmt::format(fmt::runtime(cut), status), to_sink, sunk);
            const auto* failure = std::get_if<TransferFailure>(&result);
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->failure.kind, failure_kind::kBody);
            if (status == "200 OK") {
                EXPECT_FALSE(failure->unread_reply) << "a page cut short is no page";
                continue;
            }
            ASSERT_TRUE(failure->unread_reply);
            EXPECT_EQ(failure->unread_reply->status, 404);
            EXPECT_EQ(failure->unread_reply->header("x-kept"), "yes");
            EXPECT_EQ(failure->unread_reply->body, "");
            EXPECT_EQ(failure->unread_reply->body_state, BodyState::Unread);
        }
    }
}

TEST(CurlTransportBodies, AnErrorBodyIsReadUpToItsBoundAndNoFurther) {
    std::string text;
    for (std::size_t i = 0; text.size() < 3 * kMaxErrorBody; ++i) text += fmt::format("{} ", i);
    struct Row {
        std::string name;
        std::string head;
        std::size_t body_size;
        BodyState state;
    };
    const std::vector<Row> rows = {
        {"announced", fmt::format("Content-Length: {}\r\n", text.size()), text.size(),
         BodyState::Cut},
        {"announced far past what is sent", "Content-Length: 8589934592\r\n", text.size(),
         BodyState::Cut},
        {"until the connection ends", "Connection: close\r\n", text.size(), BodyState::Cut},
        {"exactly the bound", fmt::format("Content-Length: {}\r\n", kMaxErrorBody), kMaxErrorBody,
         BodyState::Whole},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string sunk;
        const TransferResult result = fetch(
            fmt::format("HTTP/1.1 500 Oops\r\n{}\r\n{}", row.head, text.substr(0, row.body_size)),
            true, sunk);
        const auto* response = std::get_if<Response>(&result);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->status, 500);
        EXPECT_EQ(response->body_state, row.state);
        EXPECT_EQ(response->body, text.substr(0, kMaxErrorBody));
        EXPECT_EQ(sunk, "");
    }
}

TEST(CurlTransportBodies, APageAnnouncedPastItsBoundIsRefusedBeforeItIsRead) {
    const std::string reply =
        fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", kMaxHeldBody + 1, kBody);
    std::string sunk;
    const TransferResult held = fetch(reply, false, sunk);
    const auto* refused = std::get_if<TransferFailure>(&held);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->failure.kind, failure_kind::kDecode);
    EXPECT_TRUE(refused->failure.url && refused->failure.url->ends_with("/file"));
    EXPECT_FALSE(refused->unread_reply);

    // A download is not held: its bytes go on to the file until the body ends short.
    const TransferResult streamed = fetch(reply, true, sunk);
    const auto* cut = std::get_if<TransferFailure>(&streamed);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->failure.kind, failure_kind::kBody);
    EXPECT_EQ(sunk, kBody);
}

TEST(CurlTransportKinds, AReplyThatIsNotHttpIsASendingError) {
    std::string binary;
    for (int i = 0; i < 1024; ++i) binary += static_cast<char>(i * 37 % 256);
    for (const std::string& reply :
         {std::string("hello\r\n\r\n"), binary, std::string("HTTP/1.1 abc OK\r\n\r\n"),
          std::string("HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nno colon here\r\n\r\n")}) {
        SCOPED_TRACE(reply.substr(0, 20));
        std::string sunk;
        const TransferResult result = fetch(reply, false, sunk);
        const auto* failure = std::get_if<TransferFailure>(&result);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->failure.kind, failure_kind::kRequest);
        EXPECT_TRUE(failure->failure.url && failure->failure.url->ends_with("/file"));
        EXPECT_EQ(failure->failure.reason, "the server's reply is not HTTP");
    }
}

TEST(CurlTransportKinds, ARequestThatCannotBeBuiltIsABuilderError) {
    auto transport = make_curl_transport(kClock);
    ASSERT_TRUE(transport) << transport.error().display();
    for (const std::string url : {"http://[zz/", "ftp://127.0.0.1/file", "file:///etc/hostname"}) {
        SCOPED_TRACE(url);
        TransferRequest request;
        request.url = url;
        const TransferResult result = (*transport)->perform(request, util::Wait{});
        const auto* failure = std::get_if<TransferFailure>(&result);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->failure.kind, failure_kind::kBuilder);
    }
}

// A source that never stops anything, watching a pipe nobody writes to, as the signal pipe is
// watched while no signal comes. It counts how often the transfer's wait asks when it is due:
// each round of the wait asks it (how long the round may sleep, and whether to stop), so the
// count tells how often the wait woke.
class QuietSource final : public util::StopSource {
  public:
    QuietSource() { EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~QuietSource() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    QuietSource(const QuietSource&) = delete;
    QuietSource& operator=(const QuietSource&) = delete;

    [[nodiscard]] int fd() const override { return pipe_[0]; }
    [[nodiscard]] std::optional<util::SteadyTime> due() const override {
        ++asked;
        return std::nullopt;
    }
    std::optional<util::Stop> check() override {
        ++checked;
        return std::nullopt;
    }

    mutable std::atomic<int> asked{0};
    std::atomic<int> checked{0};

  private:
    int pipe_[2] = {-1, -1};
};

TEST(CurlTransportWait, AStalledReplyIsWaitedForInOneSleepWithoutATick) {
    QuietSource source;
    int asked_when_stalled = 0;
    int asked_when_answered = 0;
    // The reply is held back 3.5 s. The first second lets the wait settle (sending the request,
    // libcurl's own timers of the connection); what it asks in the 2.5 s after is counted.
    OneReplyPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", [&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        asked_when_stalled = source.asked.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        asked_when_answered = source.asked.load();
    });
    auto transport = make_curl_transport(kClock);
    ASSERT_TRUE(transport) << transport.error().display();
    TransferRequest request;
    request.url = peer.url();
    request.timeout = std::chrono::seconds(30);
    const TransferResult result = (*transport)->perform(request, util::Wait{.stops = {&source}});

    const auto* response = std::get_if<Response>(&result);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->body, "{}");
    // A tick would wake the wait at least twice in the 2.5 s. One round may still be under way
    // when the count starts on a loaded machine; none begins while the reply is held back.
    EXPECT_LE(asked_when_answered - asked_when_stalled, 2);
    EXPECT_EQ(source.checked.load(), 0) << "nothing arrived on the source's descriptor";
}

// A source that stops the wait once its own time has come, as the key decoder tells a lone Esc
// by time: nothing arrives on its descriptor.
class DueSource final : public util::StopSource {
  public:
    explicit DueSource(util::SteadyTime at) : at_(at) {}
    [[nodiscard]] int fd() const override { return -1; }
    [[nodiscard]] std::optional<util::SteadyTime> due() const override { return at_; }
    std::optional<util::Stop> check() override { return util::Stop::cancel_key(); }

  private:
    util::SteadyTime at_;
};

TEST(CurlTransportWait, EachTimeItWaitsForEndsItWhileTheReplyIsHeldBack) {
    enum class Ends : std::uint8_t { RequestTimeOut, Deadline, SourceDue };
    const std::pair<Ends, std::string> rows[] = {
        {Ends::RequestTimeOut, "libcurl's own timer: the request's time-out"},
        {Ends::Deadline, "the description's deadline"},
        {Ends::SourceDue, "a source's due time"},
    };
    for (const auto& [ends, name] : rows) {
        SCOPED_TRACE(name);
        // The reply waits for the transfer to end, so only the time waited for can end it; the
        // peer gives up after 20 s, which only a wait that does not wake at that time lets happen.
        std::binary_semaphore ended{0};
        std::atomic<bool> peer_gave_up{false};
        TransferResult result;
        {
            OneReplyPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", [&] {
                peer_gave_up = !ended.try_acquire_for(std::chrono::seconds(20));
            });
            auto transport = make_curl_transport(kClock);
            ASSERT_TRUE(transport) << transport.error().display();
            const auto soon = kClock.now() + std::chrono::milliseconds(300);
            TransferRequest request;
            request.url = peer.url();
            request.timeout = ends == Ends::RequestTimeOut ? std::chrono::milliseconds(300)
                                                           : std::chrono::seconds(30);
            DueSource source(soon);
            util::Wait wait;
            if (ends == Ends::Deadline) wait.deadline = soon;
            if (ends == Ends::SourceDue) wait.stops.push_back(&source);
            result = (*transport)->perform(request, wait);
            ended.release();
        }
        EXPECT_FALSE(peer_gave_up);
        if (ends == Ends::RequestTimeOut) {
            ASSERT_TRUE(std::holds_alternative<TransferFailure>(result));
            EXPECT_EQ(std::get<TransferFailure>(result).failure.reason, "the request timed out");
        } else {
            const auto* stop = std::get_if<util::Stop>(&result);
            ASSERT_NE(stop, nullptr);
            EXPECT_EQ(*stop,
                      ends == Ends::Deadline ? util::Stop::time_limit() : util::Stop::cancel_key());
        }
    }
}

// TLS servers on loopback, one per way of getting TLS wrong (tests/support/tls_peer.py), with a
// throwaway root CA that a transport may be told to trust.
class TlsPeers {
  public:
    TlsPeers() {
        const std::string script = std::string(KORVANE_TEST_SUPPORT_DIR) + "/tls_peer.py";
        const std::string port_file = (dir_ / "ports").string();
        // Making the certificates takes a moment.
        peer_.emplace(std::vector<std::string>{"-W", "ignore", script, "--dir",
                                               (dir_ / "pki").string(), "--port-file", port_file},
                      port_file, "TLS peers", std::chrono::seconds(60));
        std::ifstream in(port_file);
        std::string mode;
        int port = 0;
        while (in >> mode >> port) ports_[mode] = port;
    }
    TlsPeers(const TlsPeers&) = delete;
    TlsPeers& operator=(const TlsPeers&) = delete;

    [[nodiscard]] std::string url(const std::string& mode) const {
        return fmt::format("https://127.0.0.1:{}/api/now/table/incident", ports_.at(mode));
    }
    [[nodiscard]] std::string ca_file() const { return (dir_ / "pki/ca.pem").string(); }

  private:
    testing::TempDir dir_;
    std::optional<testing::PythonPeer> peer_;
    std::map<std::string, int> ports_;
};

TransferResult get_once(const std::string& url, const CurlTransportOptions& options = {}) {
    auto transport = make_curl_transport(kClock, options);
    EXPECT_TRUE(transport) << transport.error().display();
    TransferRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(20);
    return (*transport)->perform(request, util::Wait{});
}

TEST(CurlTransportCauses, EachTlsFaultIsNamedInPlainWordsBesideTheSameKind) {
    const TlsPeers peers;
    ASSERT_TRUE(std::holds_alternative<Response>(
        get_once(peers.url("good"), CurlTransportOptions{peers.ca_file()})));
    const std::string issuer =
        "the certificate's issuer is unknown: not in the system's trust store, or the server "
        "leaves out an intermediate certificate";
    const std::pair<std::string, std::string> rows[] = {
        {"expired", "the certificate has expired"},
        {"not-yet-valid", "the certificate is not valid yet"},
        {"misnamed", "the certificate's name does not match the server's host name"},
        {"missing-intermediate", issuer},
        {"unknown-issuer", issuer},
        {"self-signed", "the certificate is self-signed, and not in the system's trust store"},
        {"tls1.0", "the server offers only an old TLS version; TLS 1.2 or later is needed"},
        {"client-certificate", "the server asks for a client certificate"},
    };
    for (const auto& [mode, reason] : rows) {
        SCOPED_TRACE(mode);
        const TransferResult result =
            get_once(peers.url(mode), CurlTransportOptions{peers.ca_file()});
        const auto* failure = std::get_if<TransferFailure>(&result);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->failure.reason, reason);
        // What the description says, and so the machine form, is as it always was.
        EXPECT_EQ(CliError::http(failure->failure).display(),
                  fmt::format("HTTP error: error sending request for url ({})", peers.url(mode)));
    }
    // Without the test CA even the good server's issuer is unknown: only the system's store is
    // trusted.
    const TransferResult untrusted = get_once(peers.url("good"));
    ASSERT_TRUE(std::holds_alternative<TransferFailure>(untrusted));
    EXPECT_EQ(std::get<TransferFailure>(untrusted).failure.reason, issuer);
}

TEST(CurlTransportCauses, ARefusedConnectionAndAClosedReplyAreNamed) {
    // Nothing listens on a port that is held and never listened on.
    const testing::ReservedPort nobody;
    const TransferResult refused = get_once(fmt::format("http://127.0.0.1:{}/x", nobody.number()));
    ASSERT_TRUE(std::holds_alternative<TransferFailure>(refused));
    EXPECT_EQ(std::get<TransferFailure>(refused).failure.reason, "connection refused");

    std::string sunk;
    const TransferResult nothing = fetch("", false, sunk);
    ASSERT_TRUE(std::holds_alternative<TransferFailure>(nothing));
    EXPECT_EQ(std::get<TransferFailure>(nothing).failure.reason,
              "the server closed the connection without a reply");
}

}  // namespace
}  // namespace korvane::api
