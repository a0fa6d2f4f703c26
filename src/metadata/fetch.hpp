#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/transport.hpp"
#include "metadata/build.hpp"
#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "vocab/resolve_kind.hpp"

namespace korvane::metadata {

/// What one metadata query may hold before its read ends: far more rows than a real table has
/// (the largest have about 110,000 choices), and page bodies of far more bytes than theirs.
struct MetadataLimits {
    std::uint64_t rows = 1'000'000;
    std::uint64_t bytes = std::uint64_t{256} << 20;
};

/// Every row of `query` about `table`, page after page with display value "false" from offset 0.
/// Errors: those of the query's pages (a page read again among them); Unexpected "the metadata of
/// table '{table}' is too large to hold: its {query table} rows so far number more than {rows}"
/// (or "... take more than {bytes}", as "256 MiB"), once the rows or the page bodies read pass
/// `limits`.
Result<std::vector<nlohmann::json>> read_metadata_rows(const api::ApiClient& client,
                                                       std::string_view table,
                                                       const MetadataQuery& query,
                                                       const util::Wait& wait = {},
                                                       const MetadataLimits& limits = {});

/// Reads the table's dictionary (`sys_dictionary`) and choices (`sys_choice`), every page of
/// each, builds the metadata (fetched at the time of the client's clock, the run's), stores it
/// in the profile's cache (under the cache directory `env` names) and returns it.
/// Errors: the table and profile name rules (in that order), then those of the two queries
/// (`read_metadata_rows`) and of the cache store; nothing is cached when a query fails.
Result<TableMetadata> fetch_table_metadata(const api::ApiClient& client,
                                           const util::Environment& env, std::string_view profile,
                                           std::string_view table, const util::Wait& wait = {});

/// The one `sys_user` or `sys_user_group` record that `text` names (user name, e-mail, name,
/// group name, sys_id, or "@me" for the signed-in user).
/// Errors: the input refusals of `plan_reference` before any request; NotFound "{kind} reference
/// '{}'"; Conflict "{n} records matched '{}'; ..."; and those of the request.
Result<nlohmann::json> resolve_reference(const api::ApiClient& client, ResolveKind kind,
                                         std::string_view text, const util::Wait& wait = {});

}  // namespace korvane::metadata
