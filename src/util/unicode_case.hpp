#pragma once

#include <string>
#include <string_view>

// Full Unicode case mapping (the one-to-many mappings such as "ß" -> "SS" included), which
// utf8proc alone does not offer: it maps one scalar value to one.

namespace korvane::util {

/// The text upper-cased by the full Unicode mapping. Invalid UTF-8 is decoded lossily first.
std::string unicode_upper(std::string_view text);

/// The text lower-cased by the full Unicode mapping, with the final-sigma rule (a capital sigma
/// that ends a word becomes "ς"). Invalid UTF-8 is decoded lossily first.
std::string unicode_lower(std::string_view text);

}  // namespace korvane::util
