#include "tui/workflow.hpp"

#include <fmt/format.h>

#include "api/rules.hpp"
#include "field/field.hpp"
#include "incident/actions.hpp"
#include "incident/patches.hpp"
#include "tui/cancel.hpp"
#include "tui/loads.hpp"
#include "tui/text_shape.hpp"
#include "vocab/resolve_kind.hpp"

namespace korvane::tui::workflow {

using actions::ActionKind;
using actions::FieldKey;
using nlohmann::json;
using state::LedgerState;
using state::LoadOutcome;
using state::StatusMessage;

namespace {

struct Prepared {
    json update = json::object();
    std::vector<actions::ReviewRow> rows;
};

// The workspace names which record lacked its sys_id; the command's text does not.
CliError missing_sys_id(ResolveKind kind) {
    return CliError::unexpected(
        fmt::format("resolved {} has no usable sys_id", resolve_kind_name(kind)));
}

Result<Prepared> prepare(const util::Environment& env, LedgerState& s,
                         const config::ResolvedProfile& profile, const api::ApiClient& client,
                         const actions::ActionForm& form, const util::Wait& wait) {
    switch (form.kind) {
        case ActionKind::WorkNote: {
            auto patch = TRY(incident::work_note_patch(form.value(FieldKey::WorkNote)));
            auto rows = actions::work_note_rows(patch);
            return Prepared{std::move(patch), std::move(rows)};
        }
        case ActionKind::Assign: {
            // A blank field is no target at all, as an option left out is for the command.
            auto plan = TRY(incident::plan_assignment(
                client, tui::non_empty(form.value(FieldKey::Assignee)),
                tui::non_empty(form.value(FieldKey::AssignmentGroup)), wait, missing_sys_id));
            auto rows = actions::assignment_rows(plan);
            return Prepared{std::move(plan.patch), std::move(rows)};
        }
        case ActionKind::Resolve: {
            const std::string_view code = form.value(FieldKey::ResolutionCode);
            const std::string_view notes = form.value(FieldKey::ResolutionNotes);
            TRY(incident::require_resolution_text(code, notes));
            if (!s.incident_metadata) {
                // The cached copy when there is one, else a fresh fetch; kept for the rest of
                // the run and for the recheck before the write.
                s.incident_metadata =
                    TRY(incident::resolution_metadata(client, env, profile.name, false, wait));
            }
            auto plan =
                TRY(incident::plan_resolution(client, *s.incident_metadata, form.target.sys_id,
                                              code, notes, std::nullopt, json::object(), wait));
            auto rows = actions::resolution_rows(plan, *s.incident_metadata);
            return Prepared{std::move(plan.changes), std::move(rows)};
        }
    }
    return Prepared{};
}

// How the write itself ended.
enum class Written : std::uint8_t {
    Sent,
    // Cancelled on its way: the platform may or may not have received the update.
    Uncertain,
    // Refused or failed; the status says why.
    Failed,
};

// What the status line says of the write, before the refresh adds its part.
struct WriteReport {
    bool uncertain = false;
    std::string success;
    // `success`, or for an uncertain write the text that says the outcome is unknown.
    std::string base;
};

// The write guard, then the target's sys_id, which goes into a URL path. False once the status
// says why nothing is written.
bool may_write(LedgerState& s, const config::ResolvedProfile& profile,
               const actions::IncidentTarget& target) {
    if (auto writable = profile.ensure_writable(); !writable) {
        s.status = StatusMessage::error(writable.error().display());
        return false;
    }
    if (!api::client::is_sys_id(target.sys_id)) {
        s.status = StatusMessage::error("This incident has no usable sys_id.");
        return false;
    }
    return true;
}

// A resolution is checked again against the incident as it is now. False once the status says
// why it is not applied.
Result<bool> recheck_before_resolving(LedgerState& s, const api::ApiClient& client,
                                      const actions::ReviewState& review, kit::KeyInput& input,
                                      const Redraw& redraw) {
    if (review.kind != ActionKind::Resolve) return true;
    auto checked =
        incident::recheck_resolution(client, s.incident_metadata ? &*s.incident_metadata : nullptr,
                                     review.target.sys_id, review.update, input.cancel_wait());
    if (!checked) {
        if (cancel::ends_workspace(checked.error())) return fail(std::move(checked.error()));
        if (cancel::is_cancelled(checked.error())) {
            s.status = StatusMessage::info("Cancelled. The resolution was not applied.");
        } else {
            s.status = StatusMessage::error(
                fmt::format("Could not apply resolution after rechecking the incident: {}",
                            checked.error().display()));
        }
        return false;
    }
    s.status = StatusMessage::info(
        fmt::format("Applying {}\u2026 Esc cancels.", actions::action_title(review.kind)));
    TRY(redraw());
    return true;
}

Result<Written> send_update(LedgerState& s, const api::ApiClient& client,
                            const actions::ReviewState& review, kit::KeyInput& input) {
    auto written =
        incident::apply_update(client, review.target.sys_id, review.update, input.cancel_wait());
    if (written) return Written::Sent;
    if (cancel::ends_workspace(written.error())) return fail(std::move(written.error()));
    if (cancel::is_cancelled(written.error())) return Written::Uncertain;
    s.status = StatusMessage::error(fmt::format("Could not apply {}: {}",
                                                actions::lowercase_title(review.kind),
                                                written.error().display()));
    return Written::Failed;
}

WriteReport write_report(const actions::ReviewState& review, bool uncertain) {
    WriteReport report{uncertain, actions::success_message(review.kind, review.target.title), {}};
    report.base = report.success;
    if (uncertain) {
        report.base = fmt::format(
            "Cancelled while applying {}. Korvane may or may not have received the update before "
            "the connection was cancelled, so the outcome is unknown.",
            actions::lowercase_title(review.kind));
    }
    return report;
}

// Back to the ledger, read again. False once the status says the refresh did not finish.
Result<bool> refresh_ledger(LedgerState& s, const api::ApiClient& client, const WriteReport& report,
                            kit::KeyInput& input, const Redraw& redraw) {
    s.overlay = state::overlay::Ledger{};
    s.begin_loading();
    TRY(redraw());
    const LoadOutcome refreshed = TRY(state::reload_ledger(s, client, input.cancel_wait()));
    if (refreshed == LoadOutcome::Cancelled) {
        s.status = StatusMessage::info(
            report.uncertain
                ? fmt::format("{} The ledger refresh was also cancelled; press r to reload.",
                              report.base)
                : fmt::format("{} The ledger refresh was cancelled; press r to reload.",
                              report.base));
        return false;
    }
    if (refreshed == LoadOutcome::Failed) {
        s.status = StatusMessage::error(
            report.uncertain
                ? fmt::format("{} The ledger refresh also failed; press r to retry.", report.base)
                : fmt::format("{} The ledger refresh failed; press r to retry.", report.base));
        return false;
    }
    return true;
}

// The incident's position among the visible rows.
std::optional<std::size_t> visible_position(const LedgerState& s, std::string_view sys_id) {
    const auto visible = s.visible_indices();
    for (std::size_t i = 0; i < visible.size(); ++i) {
        auto id = field::record_sys_id(s.records[visible[i]]);
        if (id && *id == sys_id) return i;
    }
    return std::nullopt;
}

// Selects the incident in the refreshed ledger. True when the user goes back to its sheet;
// otherwise the status says where the user is left.
bool select_incident(LedgerState& s, const actions::IncidentTarget& target,
                     const WriteReport& report) {
    const std::string reflects =
        fmt::format("{} The ledger below reflects the current state.", report.base);
    const std::optional<std::size_t> found = visible_position(s, target.sys_id);
    if (!found) {
        s.select(std::nullopt);
        s.status = report.uncertain
                       ? StatusMessage::info(reflects)
                       : StatusMessage::success(fmt::format(
                             "{} It no longer matches this ledger view.", report.success));
        return false;
    }
    s.select(*found);
    if (report.uncertain) {
        s.status = StatusMessage::info(reflects);
        return false;
    }
    if (!target.from_sheet()) {
        s.status = StatusMessage::success(report.success);
        return false;
    }
    return true;
}

// The sheet the action started from, read again, with the tab it showed.
Result<void> reload_sheet(LedgerState& s, const api::ApiClient& client,
                          const actions::IncidentTarget& target, const std::string& success,
                          kit::KeyInput& input, const Redraw& redraw) {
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
                            const actions::ActionForm& form, kit::KeyInput& input) {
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
                         kit::KeyInput& input, const Redraw& redraw) {
    // Copied before the review closes, so that the refresh can find the incident again.
    const actions::IncidentTarget target = review.target;
    if (!may_write(s, profile, target)) return {};
    if (!TRY(recheck_before_resolving(s, client, review, input, redraw))) return {};
    const Written written = TRY(send_update(s, client, review, input));
    if (written == Written::Failed) return {};
    const WriteReport report = write_report(review, written == Written::Uncertain);
    if (!TRY(refresh_ledger(s, client, report, input, redraw))) return {};
    if (!select_incident(s, target, report)) return {};
    return reload_sheet(s, client, target, report.success, input, redraw);
}

}  // namespace korvane::tui::workflow
