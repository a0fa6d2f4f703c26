#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// A field as the platform sends it: a plain JSON value, or, when display values are asked for
// with "all" (and for references without them), an object `{value, display_value[, link]}`
// whose `value` is the stored raw value and whose `display_value` is what a person reads. Every
// reader of such a field says which of the two it wants here, so that they cannot drift apart.

namespace korvane::field {

/// Which member of a field object a reader takes.
enum class Prefer : std::uint8_t {
    /// `value`, else `display_value`: the raw value, for identifiers, comparisons and copies.
    Value,
    /// `display_value`, else `value`: the text a person reads.
    Display,
    /// `value` alone.
    ValueOnly,
    /// `display_value` alone.
    DisplayOnly,
};

/// Whether a member that is not a string is taken.
enum class Members : std::uint8_t {
    /// Any member present counts, null, numbers, booleans, arrays and objects included.
    Any,
    /// A member that is not a string is passed over as if it were absent, so the other member
    /// of `Prefer::Value` or `Prefer::Display` is looked at.
    Strings,
};

/// The member of the object `field` that `prefer` and `members` pick; none when `field` is not
/// an object or has no such member. The pointer points into `field`.
const nlohmann::json* member(const nlohmann::json& field, Prefer prefer, Members members);

/// A field's text: a string field itself, else the string member of an object that `prefer`
/// picks (`Members::Strings`); none for null, numbers, booleans, arrays and objects without
/// one. An empty string is a text like any other. The view points into `field`.
std::optional<std::string_view> text(const nlohmann::json& field, Prefer prefer);

/// The `sys_id` that tells a record apart: the `text` of its `sys_id` member with
/// `Prefer::Value`, since the identifier is the raw value; none when `record` is not an object
/// or that member has no text. Every reader of a record's identifier (paging's repeat stop,
/// the fast page reader, the workspace, the incident steps) takes this one. The view points
/// into `record`.
std::optional<std::string_view> record_sys_id(const nlohmann::json& record);

}  // namespace korvane::field
