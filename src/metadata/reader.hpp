#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "metadata/table_metadata.hpp"

namespace korvane::metadata {

/// Reads a `TableMetadata` from JSON text by the record reading rules: members by exact name in
/// any order, unknown members skipped, a member given twice refused ("duplicate field `{}`"), a
/// required member missing refused ("missing field `{}`"), wrong types refused ("invalid type:
/// {}, expected {}"), and each record also accepted as an array of its member values in
/// declaration order ("invalid length {}, expected struct {} with {} elements"). `reference` may
/// be missing or null. The error is the reader's text.
std::expected<TableMetadata, std::string> read_table_metadata(std::string_view text);

}  // namespace korvane::metadata
