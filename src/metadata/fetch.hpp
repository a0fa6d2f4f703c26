#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "api/client.hpp"
#include "api/transport.hpp"
#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "vocab/resolve_kind.hpp"

namespace korvane::metadata {

/// Reads the table's dictionary (`sys_dictionary`) and choices (`sys_choice`), every page of
/// each, builds the metadata, stores it in the profile's cache (under the cache directory `env`
/// names) and returns it.
/// Errors: the table and profile name rules (in that order), then those of the two queries and of
/// the cache store; nothing is cached when a query fails.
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
