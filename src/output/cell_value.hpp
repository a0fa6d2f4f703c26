#pragma once

#include <cstdint>
#include <string_view>

// What a human table takes of a value for its cell, said without a JSON value: the raw page reader
// describes a member straight from the bytes of a page the same way as a decoded value is
// described, and the table makes the cell text from either with one rule (`cell_text`).

namespace korvane::output {

/// A value as a table cell takes it.
struct CellValue {
    enum class Kind : std::uint8_t {
        Null,
        True,
        False,
        /// A string, or the string member a field object shows (`field::text` with
        /// `field::Prefer::Display`); `text` is its decoded text.
        Text,
        /// Any other value: `text` is its compact JSON as `format::compact_dump` writes it
        /// (a number's own text).
        Json,
    };

    Kind kind = Kind::Null;
    /// Empty for null and the booleans.
    std::string_view text;

    friend bool operator==(const CellValue&, const CellValue&) = default;
};

/// One member of a record object: its name and its value as a cell takes it.
struct NamedCell {
    std::string_view name;
    CellValue value;

    friend bool operator==(const NamedCell&, const NamedCell&) = default;
};

}  // namespace korvane::output
