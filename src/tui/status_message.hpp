#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace korvane::tui {

/// How a status line reads: information, success or failure (in this order).
enum class StatusTone : std::uint8_t { Neutral, Success, Error };

/// The terminal UI's status-line message. Its text never holds a control character: the
/// constructors replace each one by a space, so the text can be drawn as it is.
struct StatusMessage {
    std::string text;
    StatusTone tone = StatusTone::Neutral;

    /// A message of the given tone whose text is the terminal-safe form of `raw`.
    static StatusMessage make(std::string_view raw, StatusTone tone) {
        return StatusMessage{util::terminal_safe(raw), tone};
    }
    static StatusMessage info(std::string_view raw) { return make(raw, StatusTone::Neutral); }
    static StatusMessage success(std::string_view raw) { return make(raw, StatusTone::Success); }
    static StatusMessage error(std::string_view raw) { return make(raw, StatusTone::Error); }

    friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

}  // namespace korvane::tui
