#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

/// Whether the text is nothing but Unicode White_Space (an empty text is).
inline bool is_blank(std::string_view text) {
    // Nearly every text asked about starts with a visible character.
    if (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        if (first > 0x20 && first < 0x7F) return false;
    }
    return trim(text).empty();
}

/// Whether the character is printable ASCII (U+0020 to U+007E).
constexpr bool is_printable_ascii(char32_t c) { return c >= 0x20 && c < 0x7F; }

namespace detail {
// Whether none of eight bytes is below 0x20 or above 0x7E: such a byte sets its top bit in one
// of the two words (a borrow or carry from a byte only ever marks one that is itself outside).
constexpr bool printable_ascii_word(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t below = (bytes - 0x20 * kOnes) & ~bytes;
    const std::uint64_t above = (bytes + kOnes) | bytes;
    return ((below | above) & (0x80 * kOnes)) == 0;
}
}  // namespace detail

/// Whether every byte of the text is printable ASCII: it is then terminal-safe as it is, and its
/// display width is its size.
inline bool is_printable_ascii(std::string_view text) {
    // Most texts are; they are looked at eight bytes at a time.
    const char* data = text.data();
    const std::size_t size = text.size();
    auto word_at = [data](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        return word;
    };
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (!is_printable_ascii(static_cast<unsigned char>(data[i]))) return false;
        }
        return true;
    }
    for (std::size_t at = 0; at + 8 < size; at += 8) {
        if (!detail::printable_ascii_word(word_at(at))) return false;
    }
    // The last eight bytes, which may overlap those before.
    return detail::printable_ascii_word(word_at(size - 8));
}

/// Whether the text is printable ASCII with single spaces between words and none at either end
/// (so not empty): collapsing its white space would leave it as it is. A stricter test than
/// `is_printable_ascii`, for texts that are shown with their white space collapsed.
inline bool is_collapsed_printable_ascii(std::string_view text) {
    return !text.empty() && text.front() != ' ' && text.back() != ' ' &&
           text.find("  ") == std::string_view::npos && is_printable_ascii(text);
}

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
