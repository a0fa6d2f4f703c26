/*
 * Turns JSON text into a `Value` tree, reads typed scalars and records out of such a tree, and
 * words the failures. parse_json gets a node tree from the JSON reader and moves it into `Value`s
 * through from_node. read_record then matches members or positions against a RecordShape and hands
 * the matches to the caller's FieldReader, which can call the scalar readers. Failures come back
 * as ReadError values, and the first one met ends the read. to_json goes on from the tree to
 * nlohmann JSON. No state is kept between calls.
 */
#include "config/reading.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/cli_error.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace korvane::config::reading {
namespace {

// Escapes a text the way error texts quote it: printable characters as they are, quotes and
// backslashes escaped, control characters as escapes, so that nothing raw reaches a terminal.
std::string debug_quoted(std::string_view text) {
    // Decoding first lets the loop class whole code points, so a multi-byte character is judged
    // once and not byte by byte.
    std::string out = "\"";
    const std::string decoded = util::utf8_lossy(text);
    std::size_t pos = 0;
    while (pos < decoded.size()) {
        const char32_t c = util::next_char(decoded, pos);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (util::is_control(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    util::append_utf8(out, c);
                }
        }
    }
    out += '"';
    return out;
}

// fmt drops the fraction of a whole number, so 2.0 gives `2` and would read like an integer in an
// error; `.0` is put back. Text that already has a point, an exponent (`1e+20`) or the letters of
// `nan` and `inf` is left alone.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
    return text;
}

// For a value of an acceptable kind whose content does not fit, such as an integer out of range; a
// wrong kind goes through invalid_type. `found` is inserted as given, so the caller words it
// completely.
ReadError invalid_value(std::string found, std::string_view expected,
                        std::optional<SourceSpan> span) {
    return {fmt::format("invalid value: {}, expected {}", found, expected), span};
}

ReadError invalid_length(std::size_t n, std::string_view expected, std::optional<SourceSpan> span) {
    return {fmt::format("invalid length {}, expected {}", n, expected), span};
}

// The expected side of a length error for an array that is too short. One takes the singular and
// zero the plural: `with 1 element`, `with 0 elements`.
std::string with_elements(std::string_view expecting, std::size_t n) {
    return fmt::format("{} with {} element{}", expecting, n, n == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t n) {
    return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}

// Scalars are described with their content, strings in full, while dates and containers are only
// named by kind. Text that may be secret therefore has to go through describe_kind instead.
std::string describe(const Value& value) {
    switch (value.type) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Boolean:
            return fmt::format("boolean `{}`", value.boolean);
        case Value::Type::Integer:
            return fmt::format("integer `{}`", value.integer);
        case Value::Type::Unsigned:
            return fmt::format("integer `{}`", value.unsigned_integer);
        case Value::Type::Float:
            return fmt::format("floating point `{}`", float_text(value.floating));
        case Value::Type::String:
            return "string " + debug_quoted(value.text);
        case Value::Type::DateTime:
            return "datetime";
        case Value::Type::Array:
            return "sequence";
        case Value::Type::Object:
            return "map";
    }
    // Every enumerator returns above, so this is reached only if `type` holds some other number.
    return "value";
}

std::string describe_kind(const Value& value) {
    switch (value.type) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Boolean:
            return "boolean";
        case Value::Type::Integer:
        case Value::Type::Unsigned:
            return "integer";
        case Value::Type::Float:
            return "floating point";
        case Value::Type::String:
            return "string";
        case Value::Type::DateTime:
            return "datetime";
        case Value::Type::Array:
            return "sequence";
        case Value::Type::Object:
            return "map";
    }
    return "value";
}

}  // namespace

ReadError invalid_type(const Value& found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(found), expected), found.span};
}

// Built on describe_kind, so a string holding abc appears as `string` and not as `string "abc"`.
// The final true sets `sensitive`; the span is still passed on for locating the error.
ReadError invalid_type_sensitive(const Value& found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe_kind(found), expected),
            found.span, true};
}

ReadError missing_field(std::string_view name, std::optional<SourceSpan> span) {
    return {fmt::format("missing field `{}`", name), span};
}

ReadError duplicate_field(std::string_view name, std::optional<SourceSpan> span) {
    return {fmt::format("duplicate field `{}`", name), span};
}

ReadError unknown_variant(std::string_view found, std::span<const std::string_view> variants,
                          std::optional<SourceSpan> span) {
    // Joins the variants as `a`, `b` and adds `one of` only when there are several. An empty list
    // gets its own words, as the sentence would otherwise stop after `expected`.
    std::string expected;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", variants[i]);
    }
    if (variants.size() > 1) expected = "one of " + expected;
    if (variants.empty()) expected = "no variants";
    // The found text is quoted back between backquotes: keep it printable.
    return {fmt::format("unknown variant `{}`, expected {}", util::terminal_safe(found), expected),
            span};
}

ReadResult<std::string> read_string(const Value& value) {
    // A DateTime also keeps its content in `text` but is not a String, so it is refused here as
    // `datetime`.
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.text;
}

ReadResult<std::optional<std::string>> read_optional_string(const Value& value) {
    // Tested first because read_string refuses null; a wrong type still fails with read_string's
    // own error.
    if (value.is_null()) return std::optional<std::string>{};
    auto text = TRY(read_string(value));
    return std::optional<std::string>(std::move(text));
}

ReadResult<bool> read_bool(const Value& value) {
    if (value.type != Value::Type::Boolean)
        return std::unexpected(invalid_type(value, "a boolean"));
    return value.boolean;
}

ReadResult<std::int64_t> read_i64(const Value& value) {
    if (value.type == Value::Type::Integer) return value.integer;
    // from_node uses Unsigned only above INT64_MAX, so such a number is a proper integer that is
    // too large: an invalid value, not an invalid type.
    if (value.type == Value::Type::Unsigned) {
        return std::unexpected(
            invalid_value(fmt::format("integer `{}`", value.unsigned_integer), "i64", value.span));
    }
    return std::unexpected(invalid_type(value, "i64"));
}

ReadResult<std::uint64_t> read_u64(const Value& value) {
    if (value.type == Value::Type::Unsigned) return value.unsigned_integer;
    if (value.type == Value::Type::Integer) {
        // The sign has to be tested before the cast, which would turn -1 into
        // 18446744073709551615.
        if (value.integer < 0) {
            return std::unexpected(
                invalid_value(fmt::format("integer `{}`", value.integer), "u64", value.span));
        }
        return static_cast<std::uint64_t>(value.integer);
    }
    return std::unexpected(invalid_type(value, "u64"));
}

ReadResult<void> read_record_elements(std::span<const Value> elements, const RecordShape& shape,
                                      const FieldReader& read_field,
                                      std::optional<SourceSpan> whole) {
    const std::size_t count = shape.fields.size();
    // Without an array_minimum all positions are needed, and a minimum above the field count is
    // cut down to it. With 3 fields and a minimum of 1, an array of 2 is read as fields 0 and 1
    // and then the loop stops quietly; an empty array fails at field 0. The `required` flags play
    // no part in the array form.
    const std::size_t minimum = std::min(shape.array_minimum.value_or(count), count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= elements.size()) {
            if (i < minimum) {
                // The message names the full field count, not the minimum. Elements that are
                // present have been read by now, so a bad one among them is reported before the
                // missing length.
                return std::unexpected(
                    invalid_length(elements.size(), with_elements(shape.expecting, count), whole));
            }
            break;
        }
        if (auto read = read_field(i, elements[i]); !read) return read;
    }
    // Checked after the loop, so an error in a known position wins over surplus elements.
    if (elements.size() > count) {
        return std::unexpected(invalid_length(elements.size(), elements_in_sequence(count), whole));
    }
    return {};
}

ReadResult<void> read_record(const Value& value, const RecordShape& shape,
                             const FieldReader& read_field) {
    if (value.is_array()) {
        return read_record_elements(value.elements, shape, read_field, value.span);
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, shape.expecting));

    // One flag per field of the shape, used both to refuse a second occurrence and to find what is
    // missing at the end.
    std::vector<bool> seen(shape.fields.size(), false);
    for (const Member& member : value.members) {
        // The position in the shape is what read_field receives, the same index that the array
        // form passes, so one callback serves both forms.
        std::size_t index = 0;
        while (index < shape.fields.size() && shape.fields[index].name != member.name) ++index;
        // Unknown names are skipped before the duplicate check, so repeating one is no error.
        if (index == shape.fields.size()) continue;
        // The first occurrence has already gone to read_field when the second is refused, so a
        // caller should discard what it collected once the read fails.
        if (seen[index]) {
            return std::unexpected(duplicate_field(shape.fields[index].name, member.value.span));
        }
        // Presence is what counts: a member holding null is marked as seen, and read_field decides
        // whether null will do.
        seen[index] = true;
        if (auto read = read_field(index, member.value); !read) return read;
    }
    // Runs only after the members have been read without error, so a bad or repeated member is
    // reported ahead of a missing one. The error points at the whole object, as an absent member
    // has no place of its own.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i]) {
            return std::unexpected(missing_field(shape.fields[i].name, value.span));
        }
    }
    return {};
}

namespace {

// The reader's tree as a `Value`, whose integers are signed unless only the unsigned range holds
// them, as TOML's are.
Value from_node(util::JsonNode&& node) {
    // A new Value is already Null, which leaves that case nothing to do. `span` stays empty for
    // the whole tree.
    Value v;
    switch (node.type) {
        case util::JsonNode::Type::Null:
            break;
        case util::JsonNode::Type::Boolean:
            v.type = Value::Type::Boolean;
            v.boolean = node.boolean;
            break;
        case util::JsonNode::Type::Integer:
            v.type = Value::Type::Integer;
            v.integer = node.integer;
            break;
        case util::JsonNode::Type::Unsigned:
            // 9223372036854775807 still becomes an Integer and 9223372036854775808 stays Unsigned.
            // read_i64 relies on this split when it refuses each Unsigned as too large.
            if (node.unsigned_integer <= static_cast<std::uint64_t>(INT64_MAX)) {
                v.type = Value::Type::Integer;
                v.integer = static_cast<std::int64_t>(node.unsigned_integer);
            } else {
                v.type = Value::Type::Unsigned;
                v.unsigned_integer = node.unsigned_integer;
            }
            break;
        case util::JsonNode::Type::Float:
            v.type = Value::Type::Float;
            v.floating = node.floating;
            break;
        case util::JsonNode::Type::String:
            v.type = Value::Type::String;
            v.text = std::move(node.text);
            break;
        case util::JsonNode::Type::Array:
            v.type = Value::Type::Array;
            v.elements.reserve(node.elements.size());
            // Recurses once per nesting level and moves the children out, so the node tree is
            // spent afterwards.
            for (auto& element : node.elements) v.elements.push_back(from_node(std::move(element)));
            break;
        case util::JsonNode::Type::Object:
            v.type = Value::Type::Object;
            v.members.reserve(node.members.size());
            for (auto& member : node.members) {
                v.members.push_back(
                    Member{std::move(member.name), from_node(std::move(member.value))});
            }
            break;
    }
    return v;
}

}  // namespace

ReadResult<Value> parse_json(std::string_view text) {
    // The text may be a secret (the stored credential, a browser's cookies): errors quote none
    // of it.
    auto node = util::read_json_tree(text, {.errors = util::JsonErrorText::Unquoted,
                                            .byte_order_mark = util::ByteOrderMark::Skip});
    // No span is set, so any position the user sees has to be in the message itself.
    if (!node) return std::unexpected(ReadError{std::move(node.error().message), {}});
    return from_node(std::move(*node));
}

nlohmann::json to_json(const Value& value) {
    switch (value.type) {
        case Value::Type::Null:
            return nullptr;
        case Value::Type::Boolean:
            return value.boolean;
        case Value::Type::Integer:
            return value.integer;
        case Value::Type::Unsigned:
            return value.unsigned_integer;
        case Value::Type::Float:
            return value.floating;
        case Value::Type::String:
        case Value::Type::DateTime:
            return value.text;
        case Value::Type::Array: {
            // Created explicitly as an array, because a default nlohmann value is null and an
            // empty array would come out as null; the object case does the same.
            nlohmann::json out = nlohmann::json::array();
            for (const auto& element : value.elements) out.push_back(to_json(element));
            return out;
        }
        case Value::Type::Object: {
            nlohmann::json out = nlohmann::json::object();
            // Assigning by name lets a later duplicate replace the earlier one: `a` given as 1 and
            // then 2 ends as 2. nlohmann's default object sorts its keys, so document order is
            // lost here.
            for (const auto& member : value.members) out[member.name] = to_json(member.value);
            return out;
        }
    }
    return nullptr;
}

}  // namespace korvane::config::reading
