/*
 * Exchanges JSON messages with a browser over two descriptors, with a NUL byte ending each
 * message. A command is numbered, written out in full, and then messages are read until one
 * carries the same number. Both descriptors are non-blocking: reads and writes are tried first,
 * and only when they would block does the code wait through `waits_`, which is where a stop can
 * interrupt it. Bytes read beyond the current message stay in the channel's buffer for the next
 * call.
 */
#include "browser/chromium_pipe.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "config/reading.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace korvane::browser {
namespace {

constexpr std::size_t kReadChunk = 4096;

// The current flags are read first so that adding O_NONBLOCK keeps the others. A negative
// descriptor is ignored.
void make_non_blocking(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

CliError write_failed(std::string_view cause) {
    return CliError::unexpected(fmt::format("failed to query browser session: {}", cause));
}

}  // namespace

std::optional<std::uint64_t> message_id(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    if (id->is_number_unsigned()) return id->get<std::uint64_t>();
    // A non-negative number may also be stored as signed, as in a JSON value built from the int 7.
    // That is accepted; -1, 7.5 and "7" are not ids.
    if (id->is_number_integer() && id->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(id->get<std::int64_t>());
    }
    return std::nullopt;
}

Result<nlohmann::json> parse_message(std::string_view text) {
    auto invalid = [](std::string_view why) {
        return CliError::unexpected(fmt::format("browser returned invalid session data: {}", why));
    };
    if (!util::is_valid_utf8(text)) return fail(invalid("stream did not contain valid UTF-8"));
    auto value = config::reading::parse_json(text);
    if (!value) return fail(invalid(value.error().message));
    return config::reading::to_json(*value);
}

// The error member is dumped as JSON, so a string keeps its quotes: error "invalid argument" with
// message "no tab" gives the detail "invalid argument": no tab. Only a top-level message is
// appended; one nested inside an error object already shows in the dump.
std::optional<CliError> reply_error(const nlohmann::json& reply, std::string_view method) {
    const auto error = reply.find("error");
    if (error == reply.end()) return std::nullopt;
    if (error->is_string() && error->get_ref<const std::string&>() == "unknown command") {
        return CliError::unexpected(fmt::format(
            "this browser version does not support `{}`, which browser sign-in needs; update the "
            "browser or set KORVANE_BROWSER to another installed browser",
            method));
    }
    std::string detail = error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (const auto message = reply.find("message");
        message != reply.end() && message->is_string()) {
        detail += ": ";
        detail += message->get_ref<const std::string&>();
    }
    return CliError::unexpected(fmt::format("browser rejected the session query: {}", detail));
}

PipeChannel::PipeChannel(util::UniqueFd commands, util::UniqueFd replies, const SignInWaits& waits)
    : commands_(std::move(commands)), replies_(std::move(replies)), waits_(waits) {
    // Uses the members, since the parameters have been moved from by now.
    make_non_blocking(commands_.get());
    make_non_blocking(replies_.get());
}

// A pipe may take only part of the text, so the view shrinks by what was written until nothing is
// left.
Result<void> PipeChannel::send(std::string_view message) {
    while (!message.empty()) {
        const ssize_t n = ::write(commands_.get(), message.data(), message.size());
        if (n > 0) {
            message.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // Treated as an error because retrying a write that makes no progress could loop forever.
        if (n == 0) return fail(write_failed("failed to write whole buffer"));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(write_failed(util::os_error_text(errno)));
        }
        // Being ready promises no particular amount of room, so the loop simply tries the write
        // again.
        TRY(waits_.wait({util::writable(commands_.get())}));
    }
    return {};
}

Result<std::string> PipeChannel::next_message() {
    while (true) {
        // The buffer is searched before reading, because one read can bring several messages.
        // After "A", NUL, "B", NUL, "C" arrive, two calls return A and B without touching the
        // pipe, and C waits for its NUL.
        if (const std::size_t nul = buffer_.find('\0'); nul != std::string::npos) {
            std::string message = buffer_.substr(0, nul);
            buffer_.erase(0, nul + 1);
            return message;
        }
        char chunk[kReadChunk];
        const ssize_t n = ::read(replies_.get(), chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // Whole messages were handed out before this read, so at most an unfinished one is lost.
        if (n == 0) return fail(CliError::unexpected("browser closed its sign-in channel"));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(CliError::unexpected(
                fmt::format("browser session channel failed: {}", util::os_error_text(errno))));
        }
        TRY(waits_.wait({util::readable(replies_.get())}));
    }
}

Result<nlohmann::json> PipeChannel::command(std::string_view method, const nlohmann::json& params,
                                            const std::optional<std::string>& session_id) {
    // Incremented before use, so ids start at 1 and no two commands of a channel share one.
    const std::uint64_t id = ++next_id_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (session_id) message["sessionId"] = *session_id;
    // JSON escapes control characters, so the text cannot contain a raw NUL that would end the
    // message early. Ill-formed UTF-8 is replaced, where the default handler would throw.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\0');
    TRY(send(text));

    while (true) {
        auto raw = TRY(next_message());
        auto reply = TRY(parse_message(raw));
        // A message without an id compares unequal too, so events are skipped. Skipped messages
        // are dropped for good, which works because one command is outstanding at a time.
        if (message_id(reply) != id) continue;
        if (auto error = reply_error(reply, method)) return fail(std::move(*error));
        return reply;
    }
}

}  // namespace korvane::browser
