#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 (RFC 4648) for every place the program writes or reads it.

namespace korvane::util {

/// The characters for the values 62 and 63: "+" and "/", or "-" and "_" for texts that go into
/// URLs (RFC 4648 section 5). The other 62 are the same in both.
enum class Base64Alphabet { Standard, UrlSafe };

/// Whether the last group is filled up to four characters with "=".
enum class Base64Padding { Padded, Unpadded };

/// The bytes as Base64, without line breaks. Unpadded, the text ends with the last character
/// that carries bits: a final one or two bytes take two or three characters.
std::string base64_encode(std::span<const unsigned char> bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Padded);
std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Padded);

/// The bytes of padded standard Base64, or none unless the text is exactly what an encoder
/// writes: a multiple of four characters of the standard alphabet, "=" only as the last one or
/// two characters of the last group, and the bits left over after the last byte zero. No white
/// space, line breaks or other characters are skipped. The empty text gives no bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace korvane::util
