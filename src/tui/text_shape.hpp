#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// How the platform's text is shaped for a terminal: made safe, trimmed, cut and wrapped to a
// width. None of them fails, reads the environment or keeps state.

namespace korvane::tui {

/// "…": the mark of cut text.
inline constexpr std::string_view kEllipsis = "\u2026";

/// The text trimmed of Unicode white space (a view into `text`), or none when nothing is left.
std::optional<std::string_view> non_empty(std::string_view text);

/// The text itself when it is well-formed UTF-8, else its lossy decoding (U+FFFD for each bad
/// sequence) made in `storage`: what a walk character by character needs.
std::string_view well_formed(std::string_view text, std::string& storage);

/// The text cut to `limit` characters at its end with "…" (a limit of 0 gives "…" for any
/// non-empty text).
std::string truncate_end(std::string_view text, std::size_t limit);
/// The text cut to `limit` characters at its start with "…".
std::string truncate_start(std::string_view text, std::size_t limit);

/// The instance URL without its leading "https://" or "http://" and its trailing "/".
std::string instance_label(std::string_view url);

}  // namespace korvane::tui
