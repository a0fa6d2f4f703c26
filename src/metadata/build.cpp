/*
 * Names the rows that make up a table's metadata, turns them into one `TableMetadata` and renders
 * that for output. The queries ask for the members that the row converters read back through
 * `row_text`, so the two must change together. `build_table_metadata` drops unusable rows and
 * sorts the rest, and the output functions walk fields and choices in the order it left. Nothing
 * here reports an error: a text that is missing or cannot be read costs the row or gives a
 * default.
 */
#include "metadata/build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "field/field.hpp"

namespace korvane::metadata {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Only the exact texts "1" and "true" set a flag. A missing member, "True" or a JSON boolean gives
// false, because `row_text` yields text alone.
bool flag_text(const json& row, std::string_view name) {
    const auto text = row_text(row, name);
    return text && (*text == "1" || *text == "true");
}

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<std::int64_t> parse_sequence(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches a lone sign as well as an empty text; without this both would parse as 0.
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that the minimum value parses too.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests for overflow before it can happen. With `value` at -922337203685477580, digit 8
        // passes and gives exactly the minimum, while digit 9 makes the bound -922337203685477579
        // and is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The text 9223372036854775808 gets this far as the minimum value, whose negation does not
        // fit in 64 bits.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

MetadataQuery dictionary_query(std::string_view table) {
    // The name goes into the query as it stands, and a `^` in it would begin another condition, so
    // callers check it first.
    return {"sys_dictionary",
            fmt::format("name={}^elementISNOTEMPTY^active=true", table),
            {"element", "column_label", "internal_type", "reference", "mandatory", "read_only"}};
}

MetadataQuery choice_query(std::string_view table) {
    // Choice rows are filtered on `inactive`, the reverse of the dictionary's `active`, hence the
    // test for false.
    return {"sys_choice",
            fmt::format("name={}^elementISNOTEMPTY^inactive=false", table),
            {"element", "value", "label", "sequence"}};
}

std::optional<std::string_view> row_text(const json& row, std::string_view name) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(name);
    if (it == row.end()) return std::nullopt;
    return field::text(*it, field::Prefer::Value);
}

namespace {

std::optional<FieldMetadata> field_from_dictionary_row(const json& row) {
    const auto element = row_text(row, "element");
    if (!element) return std::nullopt;
    FieldMetadata field;
    field.name = *element;
    // The fallbacks apply to a missing text only; a label that is present but empty stays empty.
    field.label = row_text(row, "column_label").value_or(*element);
    field.internal_type = row_text(row, "internal_type").value_or("string");
    // An empty reference text means no reference, so that the outputs show null and not "".
    if (auto reference = row_text(row, "reference"); reference && !reference->empty())
        field.reference = std::string(*reference);
    field.mandatory = flag_text(row, "mandatory");
    field.read_only = flag_text(row, "read_only");
    return field;
}

std::optional<std::pair<std::string, ChoiceMetadata>> choice_from_row(const json& row) {
    const auto element = row_text(row, "element");
    const auto value = row_text(row, "value");
    const auto label = row_text(row, "label");
    // A choice needs all three texts to be present, but an empty one is accepted.
    if (!element || !value || !label) return std::nullopt;
    std::int64_t sequence = 0;
    // A sequence that is missing or no number, such as "1,000", becomes 0 and does not cost the
    // choice its place in the list.
    if (auto text = row_text(row, "sequence")) sequence = parse_sequence(*text).value_or(0);
    return std::pair{std::string(*element),
                     ChoiceMetadata{std::string(*value), std::string(*label), sequence}};
}

}  // namespace

TableMetadata build_table_metadata(std::string table, std::span<const json> dictionary,
                                   std::span<const json> choices, std::uint64_t fetched_at) {
    TableMetadata metadata;
    metadata.table = std::move(table);
    metadata.fetched_at = fetched_at;
    for (const json& row : dictionary)
        if (auto field = field_from_dictionary_row(row))
            metadata.fields.push_back(std::move(*field));
    // Two rows for the same element both stay, next to each other; nothing merges them.
    std::stable_sort(
        metadata.fields.begin(), metadata.fields.end(),
        [](const FieldMetadata& a, const FieldMetadata& b) { return a.name < b.name; });
    // Choices are grouped by element without a look at the fields, so those of an element that has
    // no dictionary row are kept but show up in no schema row.
    for (const json& row : choices) {
        if (auto choice = choice_from_row(row))
            metadata.choices[std::move(choice->first)].push_back(std::move(choice->second));
    }
    for (auto& [name, list] : metadata.choices) {
        std::stable_sort(list.begin(), list.end(),
                         [](const ChoiceMetadata& a, const ChoiceMetadata& b) {
                             // Compares numbers, not texts: sequences 10, 2, 10 end as 2, 10, 10,
                             // with the two tens in the order they arrived.
                             return a.sequence < b.sequence;
                         });
    }
    return metadata;
}

std::vector<json> schema_rows(const TableMetadata& metadata) {
    std::vector<json> rows;
    rows.reserve(metadata.fields.size());
    for (const FieldMetadata& field : metadata.fields) {
        auto it = metadata.choices.find(field.name);
        rows.push_back(json{
            {"field", field.name},
            {"label", field.label},
            {"type", field.internal_type},
            {"reference", field.reference ? json(*field.reference) : json(nullptr)},
            {"mandatory", field.mandatory},
            {"read_only", field.read_only},
            {"choices", it == metadata.choices.end() ? 0 : it->second.size()},
        });
    }
    return rows;
}

namespace {

// Builds both JSON forms. With `ordered_json` the order of the assignments below becomes the
// member order of the cache file, so moving one changes that file; with `json` the members are
// sorted by name whatever the order here.
template <typename Json>
Json metadata_value(const TableMetadata& metadata) {
    Json fields = Json::array();
    for (const FieldMetadata& field : metadata.fields) {
        Json entry = Json::object();
        entry["name"] = field.name;
        entry["label"] = field.label;
        entry["internal_type"] = field.internal_type;
        entry["reference"] = field.reference ? Json(*field.reference) : Json(nullptr);
        entry["mandatory"] = field.mandatory;
        entry["read_only"] = field.read_only;
        fields.push_back(std::move(entry));
    }
    // Starts as an object so that a table without choices gives {} and not null.
    Json choices = Json::object();
    for (const auto& [name, list] : metadata.choices) {
        Json entries = Json::array();
        for (const ChoiceMetadata& choice : list) {
            Json entry = Json::object();
            entry["value"] = choice.value;
            entry["label"] = choice.label;
            entry["sequence"] = choice.sequence;
            entries.push_back(std::move(entry));
        }
        choices[name] = std::move(entries);
    }
    Json value = Json::object();
    value["table"] = metadata.table;
    value["fetched_at"] = metadata.fetched_at;
    value["fields"] = std::move(fields);
    value["choices"] = std::move(choices);
    return value;
}

}  // namespace

json serialize_value(const TableMetadata& metadata) { return metadata_value<json>(metadata); }

ordered_json cache_value(const TableMetadata& metadata) {
    return metadata_value<ordered_json>(metadata);
}

}  // namespace korvane::metadata
