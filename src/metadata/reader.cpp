/*
 * Decodes metadata JSON in two passes: the text becomes a tree of nodes, then `read_table` walks
 * that tree from the top and fills plain structs. Records go through `read_record`, which checks
 * the shape and hands each value back by its index, while lists go through `read_sequence`. Each
 * step returns either a value or an error text, and `TRY` passes the first error straight up, so a
 * half-filled table never reaches the caller.
 */
#include "metadata/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "util/cli_error.hpp"
#include "util/json_reader.hpp"

namespace korvane::metadata {
namespace {

using nlohmann::json;

using Node = util::JsonNode;

// Holds the decoded value, or the finished message that `read_table_metadata` returns unchanged.
template <typename T>
using Decoded = std::expected<T, std::string>;

// Formatting 3.0 with "{}" gives "3", which would read like an integer in a message, so ".0" is
// added. "1.5" and "1e+30" already show what they are, and the "n" in the search set leaves "inf"
// and "nan" alone.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// What was found, in the words of the reader's errors.
std::string found(const Node& node) {
    switch (node.type) {
        case Node::Type::Null:
            return "null";
        case Node::Type::Boolean:
            return fmt::format("boolean `{}`", node.boolean);
        case Node::Type::Integer:
            return fmt::format("integer `{}`", node.integer);
        case Node::Type::Unsigned:
            return fmt::format("integer `{}`", node.unsigned_integer);
        case Node::Type::Float:
            return fmt::format("floating point `{}`", float_text(node.floating));
        case Node::Type::String:
            // Dumping through JSON quotes the text and escapes its control characters. The
            // `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler
            // would throw while an error is being reported.
            return "string " + json(node.text).dump(-1, ' ', false, json::error_handler_t::replace);
        case Node::Type::Array:
            return "sequence";
        case Node::Type::Object:
            return "map";
    }
    return "value";
}

// Returns a bare `std::unexpected`, which converts to a `Decoded` of any type, so all the readers
// can share it.
std::unexpected<std::string> invalid_type(const Node& node, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", found(node), expected));
}

Decoded<std::string> read_string(const Node& node) {
    if (node.type != Node::Type::String) return invalid_type(node, "a string");
    return node.text;
}

// Null is a success that holds no string, unlike in `read_string`, where it is a type error. A
// missing member never gets here: the target then keeps its default.
Decoded<std::optional<std::string>> read_optional_string(const Node& node) {
    if (node.type == Node::Type::Null) return std::nullopt;
    auto text = TRY(read_string(node));
    return std::optional<std::string>(std::move(text));
}

Decoded<bool> read_bool(const Node& node) {
    if (node.type != Node::Type::Boolean) return invalid_type(node, "a boolean");
    return node.boolean;
}

// A non-negative number is accepted from either integer node type. A negative one has the right
// type but a bad value, so -1 gives "invalid value: integer `-1`, expected u64", while 1.0 is a
// floating point node and gives "invalid type".
Decoded<std::uint64_t> read_u64(const Node& node) {
    if (node.type == Node::Type::Unsigned) return node.unsigned_integer;
    if (node.type == Node::Type::Integer) {
        if (node.integer >= 0) return static_cast<std::uint64_t>(node.integer);
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected u64", node.integer));
    }
    return invalid_type(node, "u64");
}

Decoded<std::int64_t> read_i64(const Node& node) {
    if (node.type == Node::Type::Integer) return node.integer;
    if (node.type == Node::Type::Unsigned) {
        // The comparison is made unsigned, before the cast: 9223372036854775807 passes, and
        // 9223372036854775808 is refused instead of turning negative.
        if (node.unsigned_integer <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(node.unsigned_integer);
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected i64", node.unsigned_integer));
    }
    return invalid_type(node, "i64");
}

// Walks a record given as an object or as an array of its member values, handing each member's
// value to `member(index, node)`. `optional[i]` marks members that may be missing from an object.
template <std::size_t N, typename Member>
Decoded<void> read_record(const Node& node, std::string_view name,
                          const std::array<std::string_view, N>& fields,
                          const std::array<bool, N>& optional, Member&& member) {
    // In the array form the position is the member's index. Elements are decoded before the length
    // is checked, so a wrong type among the first N is reported ahead of a wrong length, and `min`
    // keeps an overlong array from passing an index that `member` doesn't know. `optional` has no
    // effect here: five values for a six-member record fail with "invalid length 5", so an absent
    // `reference` must be written as null.
    if (node.type == Node::Type::Array) {
        const std::size_t count = node.elements.size();
        for (std::size_t i = 0; i < std::min(count, N); ++i) {
            if (auto ok = member(i, node.elements[i]); !ok) return ok;
        }
        if (count != N)
            return std::unexpected(
                fmt::format("invalid length {}, expected {} with {} elements", count, name, N));
        return {};
    }
    if (node.type != Node::Type::Object) return invalid_type(node, name);
    std::array<bool, N> seen{};
    for (const util::JsonMember& field : node.members) {
        auto it = std::find(fields.begin(), fields.end(), field.name);
        // Skipped before the duplicate check, so an unknown member may even be repeated.
        if (it == fields.end()) continue;
        const auto i = static_cast<std::size_t>(it - fields.begin());
        // Tested before `member` runs, so a second value never overwrites the first.
        if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", fields[i]));
        seen[i] = true;
        if (auto ok = member(i, field.value); !ok) return ok;
    }
    // Runs after the walk, so a wrong type or a duplicate is reported before a missing member. Of
    // several missing ones, the first in `fields` order is named, whatever the order in the text.
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !optional[i])
            return std::unexpected(fmt::format("missing field `{}`", fields[i]));
    }
    return {};
}

// Moves a decoded value into its member, or returns the error and leaves the member as it was.
// This lets each case of the record callbacks be a single line whatever the member's type.
template <typename T>
Decoded<void> assign(T& target, Decoded<T> value) {
    target = TRY(std::move(value));
    return {};
}

Decoded<FieldMetadata> read_field(const Node& node) {
    // The position in this list ties three things together: the flag in `kOptional`, the case in
    // the switch below, and the place in the array form. Moving or adding a name means changing
    // the flags and the cases with it, and moving one also changes which arrays are accepted.
    static constexpr std::array<std::string_view, 6> kFields = {
        "name", "label", "internal_type", "reference", "mandatory", "read_only"};
    static constexpr std::array<bool, 6> kOptional = {false, false, false, true, false, false};
    FieldMetadata field;
    TRY(read_record(node, "struct FieldMetadata", kFields, kOptional,
                    [&](std::size_t i, const Node& value) -> Decoded<void> {
                        switch (i) {
                            case 0:
                                return assign(field.name, read_string(value));
                            case 1:
                                return assign(field.label, read_string(value));
                            case 2:
                                return assign(field.internal_type, read_string(value));
                            case 3:
                                return assign(field.reference, read_optional_string(value));
                            case 4:
                                return assign(field.mandatory, read_bool(value));
                            default:
                                return assign(field.read_only, read_bool(value));
                        }
                    }));
    return field;
}

Decoded<ChoiceMetadata> read_choice(const Node& node) {
    static constexpr std::array<std::string_view, 3> kFields = {"value", "label", "sequence"};
    static constexpr std::array<bool, 3> kOptional = {false, false, false};
    ChoiceMetadata choice;
    TRY(read_record(node, "struct ChoiceMetadata", kFields, kOptional,
                    [&](std::size_t i, const Node& value) -> Decoded<void> {
                        switch (i) {
                            case 0:
                                return assign(choice.value, read_string(value));
                            case 1:
                                return assign(choice.label, read_string(value));
                            // Stands for index 2, the last one, since `read_record` passes no
                            // index of N or above. A fourth member would need its own case, or it
                            // would land in `sequence`.
                            default:
                                return assign(choice.sequence, read_i64(value));
                        }
                    }));
    return choice;
}

// The first element that fails ends the read and drops the items gathered so far. Its message
// passes through unchanged, without the element's position.
template <typename T, typename Read>
Decoded<std::vector<T>> read_sequence(const Node& node, Read&& read) {
    if (node.type != Node::Type::Array) return invalid_type(node, "a sequence");
    std::vector<T> items;
    items.reserve(node.elements.size());
    for (const Node& child : node.elements) {
        auto item = TRY(read(child));
        items.push_back(std::move(item));
    }
    return items;
}

// A map, not a record: a key given twice keeps its last value.
Decoded<std::map<std::string, std::vector<ChoiceMetadata>>> read_choices(const Node& node) {
    if (node.type != Node::Type::Object) return invalid_type(node, "a map");
    std::map<std::string, std::vector<ChoiceMetadata>> choices;
    // Each member is decoded even when a later one of the same name replaces it, so a malformed
    // earlier value still fails the whole read.
    for (const util::JsonMember& choice : node.members) {
        choices[choice.name] = TRY(read_sequence<ChoiceMetadata>(choice.value, read_choice));
    }
    return choices;
}

// Fields and choices keep the order they have in the text. Nothing is sorted here, so the order
// promised by `TableMetadata` has to come from whoever wrote the text.
Decoded<TableMetadata> read_table(const Node& node) {
    static constexpr std::array<std::string_view, 4> kFields = {"table", "fetched_at", "fields",
                                                                "choices"};
    static constexpr std::array<bool, 4> kOptional = {false, false, false, false};
    TableMetadata metadata;
    TRY(read_record(node, "struct TableMetadata", kFields, kOptional,
                    [&](std::size_t i, const Node& value) -> Decoded<void> {
                        switch (i) {
                            case 0:
                                return assign(metadata.table, read_string(value));
                            case 1:
                                return assign(metadata.fetched_at, read_u64(value));
                            case 2:
                                return assign(metadata.fields,
                                              read_sequence<FieldMetadata>(value, read_field));
                            default:
                                return assign(metadata.choices, read_choices(value));
                        }
                    }));
    return metadata;
}

}  // namespace

std::expected<TableMetadata, std::string> read_table_metadata(std::string_view text) {
    // A cache file holds no secret: its reader's errors may quote it.
    auto root = util::read_json_tree(text, {.errors = util::JsonErrorText::Unprefixed,
                                            .byte_order_mark = util::ByteOrderMark::Skip});
    if (!root) return std::unexpected(std::move(root.error().message));
    // The decoded strings are copies, so the result doesn't depend on the tree, which ends with
    // this call.
    return read_table(*root);
}

}  // namespace korvane::metadata
