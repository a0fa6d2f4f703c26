#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/table_metadata.hpp"

// Building a table's metadata from its `sys_dictionary` and `sys_choice` rows, and the JSON forms
// of the result. The fetch runs each query with display value "false", from offset 0, over all
// pages, and hands the rows to `build_table_metadata`.

namespace korvane::metadata {

/// One Table API query of the fetch: the table it reads, the encoded query and the fields.
struct MetadataQuery {
    std::string table;
    std::string query;
    std::vector<std::string> fields;

    friend bool operator==(const MetadataQuery&, const MetadataQuery&) = default;
};

/// The dictionary query of a (checked) table name: active entries that name an element.
MetadataQuery dictionary_query(std::string_view table);
/// The choice query of a (checked) table name: active choices that name an element.
MetadataQuery choice_query(std::string_view table);

/// A row member's text: a string member itself, else its `value` (then `display_value`) text
/// when it is an object; none otherwise. The view points into `row`.
std::optional<std::string_view> row_text(const nlohmann::json& row, std::string_view name);

/// The metadata of `table`: fields sorted by name and choices by sequence, both stably so that
/// equal keys keep the platform's row order; rows that yield nothing are dropped.
TableMetadata build_table_metadata(std::string table, std::span<const nlohmann::json> dictionary,
                                   std::span<const nlohmann::json> choices,
                                   std::uint64_t fetched_at);

/// One row per field, in field order: `field`, `label`, `type`, `reference` (null when absent),
/// `mandatory`, `read_only` and `choices` (the number of choices of that field).
std::vector<nlohmann::json> schema_rows(const TableMetadata& metadata);

/// The metadata as a JSON value (members in name order when printed), for machine output.
nlohmann::json serialize_value(const TableMetadata& metadata);

/// The metadata as an ordered JSON value, members in declaration order: the cache file's form.
nlohmann::ordered_json cache_value(const TableMetadata& metadata);

}  // namespace korvane::metadata
