#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "browser/sign_in_wait.hpp"
#include "util/cli_error.hpp"
#include "util/wait.hpp"

// WebDriver BiDi over a WebSocket on the loopback address: one command in flight at a time,
// each a text frame of compact JSON {id, method, params}.

namespace korvane::browser {

class BidiChannel {
  public:
    /// Opens "ws://127.0.0.1:{port}/session" (the client's default handshake, no extra
    /// headers). None when the connection or the handshake fails, or has not finished by
    /// `deadline`, so that the caller may try again; the error is `CliError::stopped` from a
    /// wait. Every wait goes through `waits`, whose waiter and stop source must outlive the
    /// channel.
    static Result<std::optional<BidiChannel>> connect(
        std::uint16_t port, const SignInWaits& waits,
        std::optional<util::SteadyTime> deadline = std::nullopt);

    BidiChannel(BidiChannel&&) noexcept;
    BidiChannel& operator=(BidiChannel&&) noexcept;
    ~BidiChannel();

    /// Sends one command (ids count from 1) and waits for the text frame whose `id` is that
    /// number, with no time-out of its own; other frames and messages are skipped.
    /// Errors (all Unexpected): "failed to query browser session: {}" (send), "browser closed
    /// its sign-in channel" (end of stream, close frame), "browser session channel failed: {}"
    /// (read), "browser returned invalid session data: {}" (not JSON), the unsupported-command
    /// and "browser rejected the session query: {}" texts of `reply_error`; and
    /// `CliError::stopped` from a wait.
    Result<nlohmann::json> command(std::string_view method, const nlohmann::json& params);

  private:
    struct Impl;
    explicit BidiChannel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::browser
