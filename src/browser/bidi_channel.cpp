/*
 * Runs asynchronous socket operations one at a time and waits for each as if it were a blocking
 * call. A caller clears a flag, starts an operation whose handler stores the error and sets the
 * flag, then passes the flag to `drive`, which polls the io context and sleeps in `waits`.
 * `command` works only on a channel that `connect` has returned, since that is where the `Impl`
 * with the open socket is built.
 */
#include "browser/bidi_channel.hpp"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

#include "browser/chromium_pipe.hpp"

namespace korvane::browser {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A peer that leaves shows up as a close frame, an end of file, a reset or an ended HTTP stream;
// `command` gives them one common message.
bool stream_ended(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == beast::http::error::end_of_stream;
}

}  // namespace

struct BidiChannel::Impl {
    explicit Impl(const SignInWaits& w) : waits(w) {}

    // Declared before `ws`, which is built on it and has to be destroyed first.
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    SignInWaits waits;
    std::uint64_t next_id = 0;
    beast::flat_buffer buffer;

    // Runs the io context until `done` (true), waiting between runs for the socket to be ready
    // for `interest`. A stop, or the deadline (false), cancels the operation and lets its
    // handler run first.
    Result<bool> drive(const bool& done, util::Interest interest,
                       std::optional<util::SteadyTime> deadline = std::nullopt) {
        while (true) {
            // A poll that runs out of work leaves the context stopped, and later polls would then
            // return without running a handler.
            io.restart();
            io.poll();
            if (done) return true;
            auto ready = waits.wait({{ws.next_layer().native_handle(), interest}}, deadline);
            if (!ready || ready->timed_out()) {
                error_code ignored;
                ws.next_layer().cancel(ignored);
                // Cancelling only queues the aborted completion. The handler writes to the
                // caller's local variables through references, so it is run here while they still
                // exist.
                io.restart();
                io.poll();
                if (!ready) return fail(std::move(ready.error()));
                return false;
            }
        }
    }
};

BidiChannel::BidiChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from channel has a null `impl_`, which `command` would dereference.
BidiChannel::BidiChannel(BidiChannel&&) noexcept = default;
BidiChannel& BidiChannel::operator=(BidiChannel&&) noexcept = default;
BidiChannel::~BidiChannel() = default;

Result<std::optional<BidiChannel>> BidiChannel::connect(std::uint16_t port,
                                                        const SignInWaits& waits,
                                                        std::optional<util::SteadyTime> deadline) {
    // On the heap, so that moving the channel leaves the socket and its io context where they are.
    auto impl = std::make_unique<Impl>(waits);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    bool done = false;
    error_code result;
    impl->ws.next_layer().async_connect(endpoint, [&](const error_code& ec) {
        result = ec;
        done = true;
    });
    // A pending connect signals its end, good or bad, by making the socket writable.
    auto connected = TRY(impl->drive(done, util::Interest::Write, deadline));
    if (!connected || result) return std::optional<BidiChannel>{};

    // Left true, the flag would make `drive` return before the handshake had finished.
    done = false;
    impl->ws.async_handshake(fmt::format("127.0.0.1:{}", port), "/session",
                             [&](const error_code& ec) {
                                 result = ec;
                                 done = true;
                             });
    auto shaken = TRY(impl->drive(done, util::Interest::Read, deadline));
    if (!shaken || result) return std::optional<BidiChannel>{};
    impl->ws.text(true);
    return std::optional<BidiChannel>(BidiChannel(std::move(impl)));
}

Result<nlohmann::json> BidiChannel::command(std::string_view method, const nlohmann::json& params) {
    Impl& c = *impl_;
    const std::uint64_t id = ++c.next_id;
    const nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    // Invalid UTF-8 in the parameters becomes U+FFFD; the default handler would throw.
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    bool done = false;
    error_code result;
    // The buffer only refers to `text`, which therefore has to live until the handler has run.
    c.ws.async_write(asio::buffer(text), [&](const error_code& ec, std::size_t) {
        result = ec;
        done = true;
    });
    // Without a deadline `drive` returns true or an error, so the bool needs no check.
    TRY(c.drive(done, util::Interest::Write));
    if (result) {
        return fail(CliError::unexpected(
            fmt::format("failed to query browser session: {}", result.message())));
    }

    while (true) {
        // Reads append to the buffer; a skipped message left in it would corrupt the next parse.
        c.buffer.clear();
        done = false;
        c.ws.async_read(c.buffer, [&](const error_code& ec, std::size_t) {
            result = ec;
            done = true;
        });
        TRY(c.drive(done, util::Interest::Read));
        if (result) {
            if (stream_ended(result)) {
                return fail(CliError::unexpected("browser closed its sign-in channel"));
            }
            return fail(CliError::unexpected(
                fmt::format("browser session channel failed: {}", result.message())));
        }
        if (!c.ws.got_text()) continue;
        const auto data = c.buffer.cdata();
        auto reply = TRY(
            parse_message(std::string_view(static_cast<const char*>(data.data()), data.size())));
        // While id 3 is awaited, a late reply to id 2 is dropped here, before its error could be
        // taken for this command's.
        if (message_id(reply) != id) continue;
        if (auto error = reply_error(reply, method)) return fail(std::move(*error));
        return reply;
    }
}

}  // namespace korvane::browser
