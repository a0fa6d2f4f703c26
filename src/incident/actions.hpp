#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/transport.hpp"
#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "vocab/resolve_kind.hpp"

// The guarded incident writes (work note, assignment, resolution) as steps that both the
// commands and the terminal UI run: each prepares the exact update and checks it against the
// platform, then one request applies it. They print nothing and take the wait from the caller
// (a signal watch for a command, the terminal's cancel keys for the terminal UI), so that the
// same input sends the same requests from both. The read-only guard stays with the caller,
// which knows where in its own sequence it belongs. A stopped wait ends a step with its
// `CliError::stopped`.

namespace korvane::incident {

/// The table every step works on.
inline constexpr std::string_view kIncidentTable = "incident";

/// The incident a reference names (a number, a sys_id or a same-instance record URL), read with
/// the one field `sys_id` and display values false.
/// Errors: those of `api::client::find_record`.
Result<nlohmann::json> find_incident(const api::ApiClient& client, std::string_view reference,
                                     const util::Wait& wait = {});

/// The sys_id of the one user or group that `text` names; none (and no request) without a text.
/// Errors: those of `metadata::resolve_reference` and `record::record_sys_id`, unchanged.
Result<std::optional<std::string>> resolve_reference_sys_id(const std::optional<std::string>& text,
                                                            ResolveKind kind,
                                                            const api::ApiClient& client,
                                                            const util::Wait& wait = {});

/// The error for a user or group that was found without a usable sys_id, for a caller that
/// words it its own way; without one, the error of `record::record_sys_id`.
using MissingSysId = CliError (*)(ResolveKind kind);

/// A prepared assignment: the update and the records it names.
struct AssignmentPlan {
    /// `assigned_to` and / or `assignment_group`, each the sys_id of the record found.
    nlohmann::json patch = nlohmann::json::object();
    /// The user and the group that were found (display values "all"), to show what was chosen.
    std::optional<nlohmann::json> user;
    std::optional<nlohmann::json> group;
};

/// Checks that an assignee or a group is given (`require_assignment_target`), then looks up the
/// user, then the group (a failed user lookup ends the step before the group's), each only when
/// given. The texts are sent as given; the lookup trims them.
/// Errors: those of `require_assignment_target`, `metadata::resolve_reference` and
/// `record::record_sys_id` (that one as `missing` words it, when given).
Result<AssignmentPlan> plan_assignment(const api::ApiClient& client,
                                       std::optional<std::string_view> assignee,
                                       std::optional<std::string_view> group,
                                       const util::Wait& wait = {}, MissingSysId missing = nullptr);

/// The incident table's metadata for a resolution: fetched afresh (and cached) when `refresh`
/// is set, else the profile's cached copy (in the cache directory `env` names), fetched only
/// when nothing is cached.
/// Errors: those of `metadata::load_cached` (a cache that cannot be read fails, it is not
/// fetched around) and `metadata::fetch_table_metadata`.
Result<metadata::TableMetadata> resolution_metadata(const api::ApiClient& client,
                                                    const util::Environment& env,
                                                    std::string_view profile, bool refresh,
                                                    const util::Wait& wait = {});

/// A prepared resolution.
struct ResolutionPlan {
    /// The update: the extra fields with `state`, `close_code` and `close_notes` set on top.
    nlohmann::json changes = nlohmann::json::object();
    /// The state value that resolves (the update's `state`).
    std::string resolved_state;
    /// The resolution code's value (the update's `close_code`) and the notes as given (its
    /// `close_notes`), for showing what will be sent.
    std::string resolved_code;
    std::string notes;
    /// The incident as read for the lifecycle check: `sys_id`, `number`, `state`, display
    /// values "all".
    nlohmann::json incident;
};

/// Builds the resolution (`resolution_patch` of the metadata, code, notes and requested state)
/// over `extra_fields` (an object; the caller keeps the resolution's own fields out of it),
/// reads the incident the reference names and checks that it may be resolved
/// (`check_resolvable`). Nothing is written.
/// Errors: those of `resolution_patch`, `api::client::find_record` and `check_resolvable`.
Result<ResolutionPlan> plan_resolution(const api::ApiClient& client,
                                       const metadata::TableMetadata& metadata,
                                       std::string_view reference, std::string_view code,
                                       std::string_view notes,
                                       std::optional<std::string_view> requested_state,
                                       nlohmann::json extra_fields = nlohmann::json::object(),
                                       const util::Wait& wait = {});

/// The check just before a prepared resolution is sent: the incident is read again (fields
/// `sys_id`, `number`, `state`, display values "all") and must still be resolvable to the
/// update's `state`. Errors: Unexpected "resolution metadata is no longer available" without
/// metadata, "resolution state is missing" when the update has no text `state`; those of
/// `api::client::get_record` and `check_resolvable`.
Result<void> recheck_resolution(const api::ApiClient& client,
                                const metadata::TableMetadata* metadata, std::string_view sys_id,
                                const nlohmann::json& update, const util::Wait& wait = {});

/// Applies a prepared update: PATCH of the incident with exactly `update` as its body. Returns
/// the record the platform sent back.
/// Errors: those of `api::client::update_record`.
Result<nlohmann::json> apply_update(const api::ApiClient& client, std::string_view sys_id,
                                    const nlohmann::json& update, const util::Wait& wait = {});

}  // namespace korvane::incident
