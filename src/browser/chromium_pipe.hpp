#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "browser/sign_in_wait.hpp"
#include "util/cli_error.hpp"
#include "util/unique_fd.hpp"

// The DevTools protocol over the remote-debugging pipe: compact JSON commands, each followed by
// one NUL byte, on the child's descriptor 3; replies and events, NUL-terminated, on its
// descriptor 4.

namespace korvane::browser {

/// The parent's side of the sign-in pipe. Replies are read 4096 bytes at a time into a buffer
/// that keeps a partial message, and any message after the one wanted, for the next command.
class PipeChannel {
  public:
    /// `commands` is written, `replies` read; both are made non-blocking. Every wait for the
    /// pipe goes through `waits`, whose waiter and stop source must outlive the channel.
    PipeChannel(util::UniqueFd commands, util::UniqueFd replies, const SignInWaits& waits);

    /// Sends one command and waits for its reply (no time-out of its own): "id" (1 for the first
    /// command of a channel), "method", "params" and, when given, "sessionId", in name order.
    /// Messages without this command's id (events, stray replies) are skipped.
    /// Errors (all Unexpected): "failed to query browser session: {}" (write), "browser session
    /// channel failed: {}" (read), "browser closed its sign-in channel" (end of file), "browser
    /// returned invalid session data: {}" (not UTF-8 JSON), "this browser version does not
    /// support `{method}`, which browser sign-in needs; update the browser or set
    /// KORVANE_BROWSER to another installed browser" (error "unknown command"), "browser
    /// rejected the session query: {}" (any other error member, as JSON, with ": " and the
    /// reply's message when it is a string); and `CliError::stopped` from a wait.
    Result<nlohmann::json> command(std::string_view method, const nlohmann::json& params,
                                   const std::optional<std::string>& session_id = std::nullopt);

    [[nodiscard]] int commands_fd() const { return commands_.get(); }
    [[nodiscard]] int replies_fd() const { return replies_.get(); }

  private:
    Result<void> send(std::string_view message);
    // The next whole message, from the buffer or read for it.
    Result<std::string> next_message();

    util::UniqueFd commands_;
    util::UniqueFd replies_;
    SignInWaits waits_;
    std::string buffer_;
    std::uint64_t next_id_ = 0;
};

/// The error of a reply that names an error, or nothing for a good reply. Shared by both
/// protocols, whose error replies read alike.
std::optional<CliError> reply_error(const nlohmann::json& reply, std::string_view method);

/// The id of a protocol message when it is a non-negative integer.
std::optional<std::uint64_t> message_id(const nlohmann::json& message);

/// Parses a message as UTF-8 JSON; the error is the reader's text, which never quotes the
/// message (it may hold cookies): "browser returned invalid session data: {}".
Result<nlohmann::json> parse_message(std::string_view text);

}  // namespace korvane::browser
