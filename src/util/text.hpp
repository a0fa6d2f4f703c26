#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "format/utf8.hpp"

// Text helpers shared by every layer. All texts are UTF-8 byte strings; "characters" are Unicode
// scalar values.

namespace korvane::util {

// The UTF-8 primitives belong to the writers' vocabulary below this folder.
using format::append_utf8;
using format::is_valid_utf8;
using format::next_char;
using format::next_char_lossy;
using format::utf8_lossy;

/// True for the 25 code points of Unicode's White_Space property.
bool is_unicode_whitespace(char32_t c);

/// The text without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

/// The non-empty pieces of the text between runs of Unicode White_Space.
std::vector<std::string_view> split_whitespace(std::string_view text);

/// Number of scalar values in well-formed UTF-8 text.
std::size_t char_count(std::string_view text);

/// The first `n` scalar values of the text (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t n);

/// ASCII-only lower casing (other bytes unchanged), and comparison that ignores ASCII case.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

using format::is_control;

/// Whether the text may be sent as an HTTP header value: tabs and bytes from 0x80 up are allowed,
/// no other control byte (CR, LF, ESC, DEL, ...).
bool is_header_value_safe(std::string_view text);

/// Appends the text with every control character (U+0000 to U+001F, U+007F to U+009F) replaced
/// by a space. Invalid UTF-8 is decoded lossily first, so nothing raw reaches a terminal.
void push_terminal_safe(std::string_view text, std::string& out);
std::string terminal_safe(std::string_view text);
/// What `terminal_safe` gives, without a copy when there is nothing to change: the text itself
/// when it is well-formed and holds no control character, else the safe copy made in `storage`.
std::string_view terminal_safe_view(std::string_view text, std::string& storage);

/// Display columns of one scalar value on a terminal (0 for combining and zero-width, 2 for wide).
int char_width(char32_t c);
/// Display columns of a well-formed UTF-8 text.
std::size_t display_width(std::string_view text);

}  // namespace korvane::util
