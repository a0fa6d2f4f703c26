#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as every writer of the program reads and writes it. All texts are byte strings;
// "characters" are Unicode scalar values.

namespace korvane::format {

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The bytes decoded as UTF-8 with each invalid sequence replaced by U+FFFD (maximal subparts,
/// as the Unicode standard recommends and most decoders do).
std::string utf8_lossy(std::string_view bytes);

/// The length of the well-formed sequence that starts at `pos` (1 to 4), or 0 when none starts
/// there; `bad` is then the length of the maximal invalid subpart that `utf8_lossy` replaces.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& bad);

/// Decodes the scalar value at `pos` (which must start a well-formed sequence) and advances `pos`.
char32_t next_char(std::string_view text, std::size_t& pos);

/// Decodes the scalar value at `pos` as `utf8_lossy` would give it and advances `pos`: U+FFFD
/// and past one maximal invalid subpart when no well-formed sequence starts there. For reading a
/// long text only as far as needed, without decoding all of it first.
char32_t next_char_lossy(std::string_view text, std::size_t& pos);

/// Writes the UTF-8 encoding of `c` to `bytes` (room for 4) and returns its length.
std::size_t encode_utf8(char32_t c, char* bytes);

/// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

/// True for U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace korvane::format
