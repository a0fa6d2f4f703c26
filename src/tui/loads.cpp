/*
 * Runs the requests that fill a LedgerState and turns each result into state changes, a status
 * message and a LoadOutcome. An error for which cancel::ends_workspace holds goes straight back to
 * the caller before any outcome is recorded; what remains is sorted into loaded, cancelled or
 * failed. load_incident_tab hands the overview tab to load_complete_record and sends the list tabs
 * through finish_tab, which holds their common ending. Both the ledger page and the list tabs ask
 * for one row more than they keep, and the presence of that row is what tells them that more
 * exist.
 */
#include "tui/loads.hpp"

#include <fmt/format.h>

#include <string_view>

#include "api/attachment_api.hpp"
#include "api/table_api.hpp"
#include "output/record_list_columns.hpp"
#include "tui/cancel.hpp"
#include "tui/text_shape.hpp"
#include "vocab/incident_list.hpp"

namespace korvane::tui::state {

using nlohmann::json;

namespace {

// Items kept per tab. The requests ask for 101, so a reply of 101 is cut to 100 and marked as
// having more, while a reply of exactly 100 is taken as the whole list.
constexpr std::size_t kTabLimit = 100;

}  // namespace

// A success swaps in the new rows and moves the selection into range, a cancel keeps the old rows
// only if they still belong to the current view, and a failure empties the list. These three share
// the ending that clears `loading`; the early return for a workspace stop skips it.
Result<LoadOutcome> reload_ledger(LedgerState& s, const api::ApiClient& client,
                                  const util::Wait& wait) {
    s.begin_loading();
    api::QueryOptions options;
    options.query = s.query;
    // Only the incident table gets an explicit field list; for other tables `fields` keeps its
    // default.
    if (s.is_incident_table()) {
        options.fields =
            std::vector<std::string>(kIncidentListFields.begin(), kIncidentListFields.end());
    }
    // With a page size of 25 this asks for 26 rows. If 26 come back, has_more is set and the
    // resize below drops the last one; 25 or fewer means this is the last page.
    options.limit = s.page_size + 1;
    options.offset = s.offset;
    options.display_value = DisplayValue::All;
    auto result = api::client::query_records(client, s.table, options, wait);
    // Tested before the outcome is written, so the records and loaded_view are not touched here
    // when the workspace is about to end.
    if (!result && cancel::ends_workspace(result.error())) return fail(std::move(result.error()));
    LoadOutcome outcome = LoadOutcome::Loaded;

    if (result) {
        std::vector<json> rows = std::move(*result);
        s.has_more = rows.size() > s.page_size;
        if (s.has_more) rows.resize(s.page_size);
        s.records = std::move(rows);
        // Ties the rows to the view they were read for. The cancel branch compares this key with
        // the current one, so it has to change whenever `records` is replaced.
        s.loaded_view = s.view_key();
        s.reset_detail();
        // Worked out from the rows just stored, so it must come after the move into `records`.
        s.index_columns = output::index_columns(s.records, s.table);
        const std::size_t visible = s.visible_count();
        // The selection is bounded by the visible count, not by the number of records. Zero is
        // handled first because `visible - 1` is unsigned and would wrap. With 8 visible rows an
        // old selection of 20 becomes 7, and no selection becomes 0.
        if (visible == 0) {
            s.select(std::nullopt);
        } else if (s.table_view.selected) {
            s.select(std::min(*s.table_view.selected, visible - 1));
        } else {
            s.select(0);
        }
        s.sheet_scroll = 0;
        s.load_failed = false;
        s.session_rejected = false;
        // Counts the loaded records, not the visible ones, so the "no records" message speaks of
        // the query and not of an active search.
        const std::size_t n = s.records.size();
        if (n == 0) {
            s.status =
                StatusMessage::info("No records match this view. Press / to change the query.");
        } else if (!s.search) {
            s.status =
                StatusMessage::success(fmt::format("Loaded {} record{}", n, n == 1 ? "" : "s"));
        } else {
            s.status = s.search_summary();
        }
    } else if (cancel::is_cancelled(result.error())) {
        outcome = LoadOutcome::Cancelled;
        // A view that was never loaded counts as a mismatch too. When the keys agree, as after
        // cancelling a plain refresh, this branch leaves the rows, the selection and has_more
        // alone.
        if (!s.loaded_view || *s.loaded_view != s.view_key()) {
            // The page on screen no longer belongs to the view asked for.
            s.records.clear();
            s.loaded_view.reset();
            s.index_columns.clear();
            s.reset_detail();
            s.select(std::nullopt);
            s.has_more = false;
        }
        s.status = StatusMessage::info("Cancelled. Press r to retry.");
    } else {
        outcome = LoadOutcome::Failed;
        const CliError& e = result.error();
        s.records.clear();
        // The failed view is recorded although it has no rows, so cancelling a retry of the same
        // view finds a matching key and does not clear again.
        s.loaded_view = s.view_key();
        s.index_columns.clear();
        s.select(std::nullopt);
        s.has_more = false;
        s.load_failed = true;
        // Separates a rejected session from other failures: it picks the hint in the status here
        // and the sign-in panel when the body is drawn.
        s.session_rejected = e.kind() == CliError::Kind::Auth;
        s.status = StatusMessage::error(e.display() + (s.session_rejected
                                                           ? ". Press Enter or a to sign in again."
                                                           : ". Press r to retry."));
    }
    s.loading = false;
    s.loaded_changed();
    return outcome;
}

// The record and the id it was read for are set together and cleared together, so one is not left
// paired with a stale partner. A missing sys_id is reported as a failure without sending a
// request.
Result<LoadOutcome> load_complete_record(LedgerState& s, const api::ApiClient& client,
                                         const util::Wait& wait) {
    auto sys_id = s.selected_sys_id();
    if (!sys_id) {
        s.status = StatusMessage::error("This record has no usable sys_id.");
        s.loading_record = false;
        return LoadOutcome::Failed;
    }
    s.loading_record = true;
    // Drops the text of an earlier failure before the request, so a retry does not carry the old
    // error through the wait.
    s.complete_failure.reset();
    s.status = StatusMessage::info("Reading the complete record sheet\u2026 Esc cancels.");
    auto result =
        api::client::get_record(client, s.table, *sys_id, std::nullopt, DisplayValue::All, wait);
    if (!result && cancel::ends_workspace(result.error())) return fail(std::move(result.error()));
    LoadOutcome outcome = LoadOutcome::Loaded;
    if (result) {
        s.complete_record = std::move(*result);
        s.complete_record_id = *sys_id;
        s.complete_failure.reset();
        s.status = StatusMessage::success("Complete record loaded.");
    } else if (cancel::is_cancelled(result.error())) {
        outcome = LoadOutcome::Cancelled;
        s.complete_record.reset();
        s.complete_record_id.reset();
        s.complete_failure.reset();
        s.status = StatusMessage::info("Cancelled. The complete record was not loaded.");
    } else {
        outcome = LoadOutcome::Failed;
        s.complete_record.reset();
        s.complete_record_id.reset();
        // The text goes through terminal_safe once, and the status below is built from the stored
        // copy, so the two agree.
        s.complete_failure = util::terminal_safe(
            fmt::format("Could not load the complete record: {}", result.error().display()));
        s.status = StatusMessage::error(
            fmt::format("{}. Showing index fields only.", *s.complete_failure));
    }
    s.loading_record = false;
    s.loaded_changed();
    return outcome;
}

namespace {

// When `more` is set the count is the full kTabLimit, so the plural fits. Otherwise a count of 1
// gives "Loaded 1 SLA." and a count of 0 takes the plural.
StatusMessage tab_loaded_message(std::size_t count, bool more, std::string_view singular,
                                 std::string_view plural) {
    if (more) {
        return StatusMessage::success(
            fmt::format("Loaded the latest {} {}; more are available.", count, plural));
    }
    return StatusMessage::success(
        fmt::format("Loaded {} {}.", count, count == 1 ? singular : plural));
}

// Common ending of the list tabs: it trims the extra item, moves the rest into `tab` and sets the
// status. A cancel resets the tab and a failure stores its text there, so in neither case do
// earlier items stay behind as if current. The text arguments only feed the messages.
template <class Item>
Result<LoadOutcome> finish_tab(LedgerState& s, TabState<Item>& tab,
                               Result<std::vector<Item>> result, std::string_view singular,
                               std::string_view plural, std::string_view cancelled,
                               std::string_view what) {
    if (!result && cancel::ends_workspace(result.error())) return fail(std::move(result.error()));
    s.loaded_changed();
    if (result) {
        std::vector<Item> items = std::move(*result);
        const bool more = items.size() > kTabLimit;
        if (more) items.resize(kTabLimit);
        // Read before the items are moved into the tab, since the status needs the count
        // afterwards.
        const std::size_t count = items.size();
        tab.loaded(std::move(items), more);
        s.status = tab_loaded_message(count, more, singular, plural);
        return LoadOutcome::Loaded;
    }
    if (cancel::is_cancelled(result.error())) {
        tab.reset();
        s.status = StatusMessage::info(cancelled);
        return LoadOutcome::Cancelled;
    }
    std::string text = util::terminal_safe(
        fmt::format("Could not load incident {}: {}", what, result.error().display()));
    tab.failed(text);
    s.status = StatusMessage::error(text);
    return LoadOutcome::Failed;
}

}  // namespace

// Any tab number other than overview, activity or files ends up at the SLA request at the bottom.
Result<LoadOutcome> load_incident_tab(LedgerState& s, const api::ApiClient& client,
                                      std::uint8_t tab, const util::Wait& wait) {
    // Goes first because load_complete_record looks up the sys_id and reports its absence itself.
    if (tab == kOverviewTab) return load_complete_record(s, client, wait);
    auto sys_id = s.selected_sys_id();
    if (!sys_id) {
        const std::string text = "This incident has no usable sys_id.";
        // Without an id there is nothing to filter on. The failure is stored in the requested tab
        // as well as in the status, and the other tabs keep what they hold.
        if (tab == kActivityTab) s.activity.failed(text);
        if (tab == kFilesTab) s.attachments.failed(text);
        if (tab == kSlasTab) s.slas.failed(text);
        s.loaded_changed();
        s.status = StatusMessage::error(text);
        return LoadOutcome::Failed;
    }
    api::QueryOptions options;
    options.limit = kTabLimit + 1;
    options.offset = 0;
    options.display_value = DisplayValue::All;
    if (tab == kActivityTab) {
        // Newest entries come first, so cutting the reply to 100 items drops the oldest, as the
        // "latest" in the message says. The filter admits journal rows of the comments and
        // work_notes fields only.
        options.query = fmt::format(
            "name=incident^element_id={}^elementINcomments,work_notes^ORDERBYDESCsys_created_on",
            *sys_id);
        options.fields = std::vector<std::string>{"element", "value", "sys_created_by",
                                                  "sys_created_on", "sys_id"};
        return finish_tab(s, s.activity,
                          api::client::query_records(client, "sys_journal_field", options, wait),
                          "activity entry", "activity entries",
                          "Cancelled. Activity was not loaded.", "activity");
    }
    if (tab == kFilesTab) {
        // Attachments have their own call, so `options` plays no part here and the limit of 101 is
        // passed directly.
        return finish_tab(
            s, s.attachments,
            api::client::list_attachments(client, "incident", *sys_id, kTabLimit + 1, false, wait),
            "attachment", "attachments", "Cancelled. Attachments were not loaded.", "attachments");
    }
    options.query = fmt::format("task={}^ORDERBYDESCsys_created_on", *sys_id);
    options.fields = std::vector<std::string>{"sla",
                                              "stage",
                                              "has_breached",
                                              "percentage",
                                              "business_percentage",
                                              "start_time",
                                              "planned_end_time",
                                              "end_time",
                                              "duration",
                                              "pause_duration",
                                              "sys_id"};
    return finish_tab(s, s.slas, api::client::query_records(client, "task_sla", options, wait),
                      "SLA", "SLAs", "Cancelled. SLAs were not loaded.", "SLAs");
}

}  // namespace korvane::tui::state
