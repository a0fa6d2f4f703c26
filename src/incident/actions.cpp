/*
 * Turns references and values given for an incident into patches, checks them, and sends them
 * through the API client. Planning resolves names to records and gathers the changes without
 * updating the incident; only `apply_update` does that. `recheck_resolution` repeats the lifecycle
 * check on a newly read record, so it has to run before the update is sent to be of use. The first
 * failing step ends a function with its error, and no partial plan is returned.
 */
#include "incident/actions.hpp"

#include <utility>
#include <vector>

#include "api/table_api.hpp"
#include "incident/lifecycle.hpp"
#include "incident/patches.hpp"
#include "metadata/cache.hpp"
#include "metadata/fetch.hpp"
#include "record/fields.hpp"

namespace korvane::incident {

using nlohmann::json;

namespace {

// The fields the lifecycle check reads.
std::vector<std::string> lifecycle_fields() { return {"sys_id", "number", "state"}; }

// The record `text` names and its sys_id.
Result<std::pair<json, std::string>> resolve_with_sys_id(const api::ApiClient& client,
                                                         ResolveKind kind, std::string_view text,
                                                         const util::Wait& wait,
                                                         MissingSysId missing = nullptr) {
    auto found = TRY(metadata::resolve_reference(client, kind, text, wait));
    auto sys_id = record::record_sys_id(found);
    // `missing` words the error only for a record that was found but gave no sys_id; a failed
    // lookup has already returned its own error above.
    if (!sys_id) return fail(missing != nullptr ? missing(kind) : std::move(sys_id).error());
    return std::pair{std::move(found), std::move(*sys_id)};
}

}  // namespace

Result<json> find_incident(const api::ApiClient& client, std::string_view reference,
                           const util::Wait& wait) {
    return api::client::find_record(client, kIncidentTable, reference,
                                    std::vector<std::string>{"sys_id"}, DisplayValue::False, wait);
}

Result<std::optional<std::string>> resolve_reference_sys_id(const std::optional<std::string>& text,
                                                            ResolveKind kind,
                                                            const api::ApiClient& client,
                                                            const util::Wait& wait) {
    // No text is a success with an empty result, and no request is made; text that cannot be
    // resolved is an error instead.
    if (!text) return std::nullopt;
    return TRY(resolve_with_sys_id(client, kind, *text, wait)).second;
}

Result<AssignmentPlan> plan_assignment(const api::ApiClient& client,
                                       std::optional<std::string_view> assignee,
                                       std::optional<std::string_view> group,
                                       const util::Wait& wait, MissingSysId missing) {
    // Comes before the lookups, so that refused arguments cost no request.
    TRY(require_assignment_target(assignee, group));
    AssignmentPlan plan;
    if (assignee) {
        auto [user, sys_id] =
            TRY(resolve_with_sys_id(client, ResolveKind::User, *assignee, wait, missing));
        // The patch takes only the sys_id, while the plan keeps the whole record. A key is set
        // only for an argument that was given: with just a group, the patch holds
        // `assignment_group` and no `assigned_to`, which leaves the assignee out of the update.
        plan.patch["assigned_to"] = std::move(sys_id);
        plan.user = std::move(user);
    }
    if (group) {
        auto [found, sys_id] =
            TRY(resolve_with_sys_id(client, ResolveKind::Group, *group, wait, missing));
        plan.patch["assignment_group"] = std::move(sys_id);
        plan.group = std::move(found);
    }
    return plan;
}

Result<metadata::TableMetadata> resolution_metadata(const api::ApiClient& client,
                                                    const util::Environment& env,
                                                    std::string_view profile, bool refresh,
                                                    const util::Wait& wait) {
    // `refresh` skips reading the cache altogether. Otherwise an empty cache result leads on to
    // the fetch, but an error while loading it is returned and not covered up by fetching.
    if (!refresh) {
        auto cached = TRY(metadata::load_cached(env, profile, kIncidentTable));
        if (cached) return std::move(*cached);
    }
    return metadata::fetch_table_metadata(client, env, profile, kIncidentTable, wait);
}

Result<ResolutionPlan> plan_resolution(const api::ApiClient& client,
                                       const metadata::TableMetadata& metadata,
                                       std::string_view reference, std::string_view code,
                                       std::string_view notes,
                                       std::optional<std::string_view> requested_state,
                                       json extra_fields, const util::Wait& wait) {
    // Built before the incident is looked up, so a code or state refused here ends the call before
    // that request.
    auto patch = TRY(resolution_patch(metadata, code, notes, requested_state));
    ResolutionPlan plan;
    // Taken from the patch and not from `requested_state`, which may be empty. Both keys must hold
    // strings, because `get` throws on any other type, including the null that `[]` inserts for a
    // missing key.
    plan.resolved_state = patch["state"].get<std::string>();
    plan.resolved_code = patch["close_code"].get<std::string>();
    plan.notes = std::string(notes);
    plan.changes = std::move(extra_fields);
    // The patch is merged last, so it wins over an extra field of the same name: extra fields
    // {"state": "a", "x": "b"} with a patch state of "c" give state "c" and keep "x". Swapping the
    // two would let an extra field bypass the state that is checked below.
    plan.changes.update(patch);
    plan.incident = TRY(api::client::find_record(client, kIncidentTable, reference,
                                                 lifecycle_fields(), DisplayValue::All, wait));
    // Needs both the incident just read and the state from the patch, so it stays last; a plan is
    // returned only once this check has passed.
    TRY(check_resolvable(plan.incident, plan.resolved_state, metadata));
    return plan;
}

Result<void> recheck_resolution(const api::ApiClient& client,
                                const metadata::TableMetadata* metadata, std::string_view sys_id,
                                const json& update, const util::Wait& wait) {
    if (metadata == nullptr) {
        return fail(CliError::unexpected("resolution metadata is no longer available"));
    }
    // A value that is not an object gets the end iterator, so it is refused by the same test as an
    // object without a state. A state that is not a string, such as the number 6, is refused too,
    // since `get` below would throw on it.
    auto state = update.is_object() ? update.find("state") : update.end();
    if (state == update.end() || !state->is_string()) {
        return fail(CliError::unexpected("resolution state is missing"));
    }
    // Reads the record again by its sys_id, because its state may have changed since the plan was
    // made; the check then uses the current state and not the one in the plan.
    auto incident = TRY(api::client::get_record(client, kIncidentTable, sys_id, lifecycle_fields(),
                                                DisplayValue::All, wait));
    return check_resolvable(incident, state->get<std::string>(), *metadata);
}

// Sends `update` as it is, with no lifecycle check of its own; a caller that resolves an incident
// has to run that check first.
Result<json> apply_update(const api::ApiClient& client, std::string_view sys_id, const json& update,
                          const util::Wait& wait) {
    return api::client::update_record(client, kIncidentTable, sys_id, update, wait);
}

}  // namespace korvane::incident
