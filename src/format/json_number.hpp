#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Numbers that a user writes and neither a 64-bit integer nor a double holds: a reference of 24
// digits, a decimal with more digits than a double keeps. Read into a double they would reach the
// platform as another number, so they are held as the text they were written as, and every
// writer writes that text.

namespace korvane::format {

/// A value that stands for the number `text` (in JSON number syntax) as written. It is held as
/// a binary value of its own subtype, which no JSON text reads as, so it cannot be taken for
/// anything a reader gave.
nlohmann::json written_number(std::string_view text);

/// The text of a value made by `written_number`; none for any other value.
std::optional<std::string_view> written_number_text(const nlohmann::json& value);

/// Whether the number written as `text` must be kept as written: an integer (no fraction, no
/// exponent) that a reader had to turn into a double, because it does not fit 64 bits, or any
/// number whose double, as nlohmann writes it, is another value. `text` is a number in JSON or
/// YAML syntax (a sign, leading zeros and a bare "." allowed); `value` is what it was read as.
bool must_keep_written(std::string_view text, double value);

/// Whether two numbers written as `a` and `b` (JSON or YAML syntax, as for `must_keep_written`)
/// are the same number of the same kind: both integers (no fraction, no exponent) or both not,
/// with the same value however written ("1e400" and "1.0E+400"). False where either is no
/// number.
bool same_number(std::string_view a, std::string_view b);

/// nlohmann's compact text of `value` (`dump(-1)`, invalid UTF-8 replaced), byte for byte, with
/// each written number as its text.
std::string compact_dump(const nlohmann::json& value);

}  // namespace korvane::format
