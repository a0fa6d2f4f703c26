#include "tui/workflow.hpp"

#include <fmt/format.h>

#include "api/rules.hpp"
#include "incident/actions.hpp"
#include "incident/patches.hpp"
#include "metadata/fetch.hpp"
#include "output/display.hpp"
#include "tui/loads.hpp"

namespace korvane::tui::workflow {

using actions::ActionKind;
using nlohmann::json;
using state::LedgerState;
using state::LoadOutcome;
using state::StatusMessage;

namespace {

struct Prepared {
    json update = json::object();
    std::vector<actions::ReviewRow> rows;
};

// The one user or group the text names, and its sys_id.
Result<std::pair<json, std::string>> lookup(const api::ApiClient& client, ResolveKind kind,
                                            std::string_view text, std::string_view what,
                                            const util::Wait& wait) {
    auto found = TRY(metadata::resolve_reference(client, kind, text, wait));
    auto sys_id = output::record_sys_id(found);
    if (!sys_id) {
        return fail(CliError::unexpected(fmt::format("resolved {} has no usable sys_id", what)));
    }
    return std::pair{found, std::string(*sys_id)};
}

std::string value_of(const actions::ActionForm& form, std::size_t i) {
    return i < form.fields.size() ? form.fields[i].value : std::string();
}

std::optional<std::string> non_blank(const std::string& text) {
    auto v = output::non_empty(text);
    if (!v) return std::nullopt;
    return std::string(*v);
}

Result<Prepared> prepare(const util::Environment& env, LedgerState& s,
                         const config::ResolvedProfile& profile, const api::ApiClient& client,
                         const actions::ActionForm& form, const util::Wait& wait) {
    Prepared out;
    const std::string first = value_of(form, 0);
    const std::string second = value_of(form, 1);
    switch (form.kind) {
        case ActionKind::WorkNote: {
            out.update = TRY(incident::work_note_patch(first));
            out.rows.push_back({"WORK NOTE", first});
            return out;
        }
        case ActionKind::Assign: {
            const auto assignee = non_blank(first);
            const auto group = non_blank(second);
            TRY(incident::require_assignment_target(assignee, group));
            if (assignee) {
                auto [user, sys_id] =
                    TRY(lookup(client, ResolveKind::User, *assignee, "user", wait));
                out.update["assigned_to"] = sys_id;
                out.rows.push_back({"ASSIGNEE", output::record_title(user)});
            }
            if (group) {
                auto [found, sys_id] =
                    TRY(lookup(client, ResolveKind::Group, *group, "group", wait));
                out.update["assignment_group"] = sys_id;
                out.rows.push_back({"ASSIGNMENT GROUP", output::record_title(found)});
            }
            return out;
        }
        case ActionKind::Resolve: {
            TRY(incident::require_resolution_text(first, second));
            if (!s.incident_metadata) {
                // The cached copy when there is one, else a fresh fetch; kept for the rest of
                // the run and for the recheck before the write.
                s.incident_metadata =
                    TRY(incident::resolution_metadata(client, env, profile.name, false, wait));
            }
            const metadata::TableMetadata& metadata = *s.incident_metadata;
            auto plan = TRY(incident::plan_resolution(client, metadata, form.target.sys_id, first,
                                                      second, std::nullopt, json::object(), wait));
            out.update = std::move(plan.changes);
            const std::string state = out.update.value("state", "");
            const std::string code = out.update.value("close_code", "");
            out.rows.push_back(
                {"STATE", std::string(metadata.choice_label("state", state).value_or(state))});
            out.rows.push_back(
                {"RESOLUTION CODE",
                 std::string(metadata.choice_label("close_code", code).value_or(code))});
            out.rows.push_back({"RESOLUTION NOTES", second});
            return out;
        }
    }
    return out;
}

}  // namespace

std::string_view preparing_text(ActionKind kind) {
    switch (kind) {
        case ActionKind::WorkNote:
            return "Preparing work note\u2026";
        case ActionKind::Assign:
            return "Resolving assignment references\u2026";
        case ActionKind::Resolve:
            return "Validating the incident lifecycle\u2026";
    }
    return "";
}

Result<void> prepare_review(const util::Environment& env, LedgerState& s,
                            const config::ResolvedProfile& profile, const api::ApiClient& client,
                            const actions::ActionForm& form, cancel::KeyInput& input) {
    // The target's sys_id goes into a URL path and a query below.
    if (!api::client::is_sys_id(form.target.sys_id)) {
        s.status = StatusMessage::error("This incident has no usable sys_id.");
        s.overlay = state::overlay::ActionForm{form};
        return {};
    }
    auto prepared = prepare(env, s, profile, client, form, input.cancel_wait());
    if (!prepared) {
        if (cancel::ends_workspace(prepared.error())) return fail(std::move(prepared.error()));
        s.status = cancel::is_cancelled(prepared.error())
                       ? StatusMessage::info("Cancelled.")
                       : StatusMessage::error(prepared.error().display());
        s.overlay = state::overlay::ActionForm{form};
        return {};
    }
    actions::ReviewState review{form.target,
                                form.kind,
                                form.fields,
                                form.field_index,
                                std::move(prepared->update),
                                std::move(prepared->rows)};
    s.overlay = state::overlay::Review{std::move(review)};
    s.review_scroll = 0;
    s.status = StatusMessage::info("Review the exact Korvane update before applying.");
    return {};
}

Result<void> apply_write(LedgerState& s, const config::ResolvedProfile& profile,
                         const api::ApiClient& client, const actions::ReviewState& review,
                         cancel::KeyInput& input, const Redraw& redraw) {
    // Copied before the review closes, so that the refresh can find the incident again.
    const actions::IncidentTarget target = review.target;
    const std::string lower = actions::lowercase_title(review.kind);

    if (auto writable = profile.ensure_writable(); !writable) {
        s.status = StatusMessage::error(writable.error().display());
        return {};
    }
    if (!api::client::is_sys_id(target.sys_id)) {
        s.status = StatusMessage::error("This incident has no usable sys_id.");
        return {};
    }
    if (review.kind == ActionKind::Resolve) {
        auto checked = incident::recheck_resolution(
            client, s.incident_metadata ? &*s.incident_metadata : nullptr, target.sys_id,
            review.update, input.cancel_wait());
        if (!checked) {
            if (cancel::ends_workspace(checked.error())) return fail(std::move(checked.error()));
            if (cancel::is_cancelled(checked.error())) {
                s.status = StatusMessage::info("Cancelled. The resolution was not applied.");
            } else {
                s.status = StatusMessage::error(
                    fmt::format("Could not apply resolution after rechecking the incident: {}",
                                checked.error().display()));
            }
            return {};
        }
        s.status = StatusMessage::info(
            fmt::format("Applying {}\u2026 Esc cancels.", actions::action_title(review.kind)));
        TRY(redraw());
    }

    auto written =
        incident::apply_update(client, target.sys_id, review.update, input.cancel_wait());
    bool write_cancelled = false;
    if (!written) {
        if (cancel::ends_workspace(written.error())) return fail(std::move(written.error()));
        if (!cancel::is_cancelled(written.error())) {
            s.status = StatusMessage::error(
                fmt::format("Could not apply {}: {}", lower, written.error().display()));
            return {};
        }
        write_cancelled = true;
    }
    const std::string success = actions::success_message(review.kind, target.title);
    const std::string uncertain = fmt::format(
        "Cancelled while applying {}. Korvane may or may not have received the update before the "
        "connection was cancelled, so the outcome is unknown.",
        lower);
    const std::string base = write_cancelled ? uncertain : success;

    s.overlay = state::overlay::Ledger{};
    s.begin_loading();
    TRY(redraw());
    const LoadOutcome refreshed = TRY(state::reload_ledger(s, client, input.cancel_wait()));
    if (refreshed == LoadOutcome::Cancelled) {
        s.status = StatusMessage::info(
            write_cancelled
                ? fmt::format("{} The ledger refresh was also cancelled; press r to reload.", base)
                : fmt::format("{} The ledger refresh was cancelled; press r to reload.", base));
        return {};
    }
    if (refreshed == LoadOutcome::Failed) {
        s.status = StatusMessage::error(
            write_cancelled
                ? fmt::format("{} The ledger refresh also failed; press r to retry.", base)
                : fmt::format("{} The ledger refresh failed; press r to retry.", base));
        return {};
    }

    const std::string reflects =
        fmt::format("{} The ledger below reflects the current state.", base);
    const auto visible = s.visible_indices();
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        auto id = output::record_sys_id(s.records[visible[i]]);
        if (id && *id == target.sys_id) {
            found = i;
            break;
        }
    }
    if (!found) {
        s.select(std::nullopt);
        s.status = write_cancelled ? StatusMessage::info(reflects)
                                   : StatusMessage::success(fmt::format(
                                         "{} It no longer matches this ledger view.", success));
        return {};
    }
    s.select(*found);
    if (write_cancelled) {
        s.status = StatusMessage::info(reflects);
        return {};
    }
    if (!target.from_sheet()) {
        s.status = StatusMessage::success(success);
        return {};
    }

    s.overlay = state::overlay::Sheet{};
    s.loading_record = true;
    s.status = StatusMessage::info("Reading the complete record sheet\u2026 Esc cancels.");
    TRY(redraw());
    LoadOutcome outcome = TRY(state::load_complete_record(s, client, input.cancel_wait()));
    const std::optional<std::string> failure = s.complete_failure;
    if (target.return_tab >= state::kActivityTab && target.return_tab <= state::kSlasTab &&
        outcome != LoadOutcome::Cancelled) {
        s.switch_tab(target.return_tab, true);
        TRY(redraw());
        outcome = TRY(state::load_incident_tab(s, client, target.return_tab, input.cancel_wait()));
    }
    if (failure) {
        s.status = StatusMessage::error(
            fmt::format("{} {}. Showing index fields only.", success, *failure));
    } else if (outcome == LoadOutcome::Cancelled) {
        s.status = StatusMessage::info(fmt::format(
            "{} The incident reload was cancelled, so it may be out of date.", success));
    } else if (s.status.tone == state::StatusTone::Error) {
        s.status = StatusMessage::error(fmt::format("{} {}", success, s.status.text));
    } else {
        s.status = StatusMessage::success(success);
    }
    return {};
}

}  // namespace korvane::tui::workflow
