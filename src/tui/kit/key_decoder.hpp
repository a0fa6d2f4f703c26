#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tui/kit/keys.hpp"

// Turning the bytes a terminal sends into key events.

namespace korvane::tui::kit {

/// Decodes terminal input into key events, from bytes handed over as they arrive: a sequence or
/// a UTF-8 character split across reads is put together again.
///
/// It understands printable text and UTF-8, the control bytes (Ctrl+letter; Enter, Tab,
/// Backspace), Alt as an Esc prefix, SS3 sequences, CSI sequences with xterm modifiers, the
/// modifyOtherKeys form `CSI 27;m;code~` and the `CSI code;m:kind u` form (so Shift+Enter is told
/// apart from Enter, and repeats and releases are reported where the terminal sends them).
/// Anything else (replies, focus and mouse reports, invalid bytes) is dropped.
///
/// An Esc byte may be the Esc key or the start of a sequence. It never reads the terminal
/// itself: the caller reads, feeds and asks, passing the time; bytes that cannot be decoded yet
/// wait until `deadline()`, and once the caller asks at or after it, a lone Esc is reported as
/// the Esc key (Esc followed by '[' or 'O' as Alt with that key) and any other unfinished
/// sequence is dropped.
class KeyDecoder {
  public:
    using Clock = std::chrono::steady_clock;
    /// Long enough for a sequence split by a slow link, short enough not to delay Esc.
    static constexpr std::chrono::milliseconds kEscapeTimeout{30};

    explicit KeyDecoder(std::chrono::milliseconds escape_timeout = kEscapeTimeout)
        : timeout_(escape_timeout) {}

    /// Adds bytes read from the terminal at time `now`.
    void feed(std::string_view bytes, Clock::time_point now);
    /// The next decoded key, if any is complete at time `now`.
    std::optional<KeyEvent> next(Clock::time_point now);
    /// Once `next` has returned none: when the bytes still waiting will be decided on, if any
    /// are waiting (the caller's longest wait for more input before it asks again).
    [[nodiscard]] std::optional<Clock::time_point> deadline() const;

  private:
    std::string bytes_;
    std::size_t pos_ = 0;
    Clock::time_point last_feed_{};
    std::chrono::milliseconds timeout_;
};

}  // namespace korvane::tui::kit
