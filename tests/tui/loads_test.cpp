/*
 * Drives the three loads directly: a test queues a scripted answer, calls reload_ledger,
 * load_complete_record or load_incident_tab, then checks the returned outcome, the fields left in
 * LedgerState and the requests the transport recorded. Most states come from loaded_state, so a
 * page is already in place and a test can tell data that was replaced, kept or dropped. The order
 * matters: an answer has to be queued before the load that takes it, and some tests run several
 * loads on one state to show that a later load clears what an earlier one left.
 */
#include "tui/loads.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "tui/workspace_fixture.hpp"

// The three loads against a scripted transport: the exact requests, what each outcome leaves in
// the state, and the texts.

namespace korvane::tui::state {
namespace {

using namespace korvane::tui::testing;
using Query = std::vector<std::pair<std::string, std::string>>;

// Default-made and passed to each load here; the cancels and stops in these tests come from the
// scripted answers instead.
const util::Wait kNoWait{};

// A page of 25 is asked for as 26 rows. The extra row is never kept; its presence alone says that
// another page exists.
TEST(LedgerLoad, AsksForOnePagePlusOneWithTheIndexFieldsAndKeepsAPage) {
    ScriptedClient c;
    auto s = LedgerState("work", "https://acme.example.com", false, options("incident", 25));
    s.offset = 50;
    c.answer(200, list_body(incidents(26)));
    EXPECT_EQ(reload_ledger(s, c.client, kNoWait), LoadOutcome::Loaded);

    // An assertion, because the next line indexes the first request and must not run on an empty
    // list.
    ASSERT_EQ(c.transport->requests.size(), 1u);
    const auto url = split_url(c.transport->requests[0].url);
    EXPECT_EQ(url.path, "https://acme.example.com/api/now/table/incident");
    // Query is a vector of pairs, so this compares the order of the parameters as well as their
    // names and values.
    EXPECT_EQ(
        url.query,
        (Query{{"sysparm_limit", "26"},
               {"sysparm_offset", "50"},
               {"sysparm_display_value", "all"},
               {"sysparm_exclude_reference_link", "true"},
               {"sysparm_no_count", "true"},
               {"sysparm_query",
                "active=true^assigned_to=javascript:gs.getUserID()^ORassignment_group="
                "javascript:getMyGroups()^ORDERBYDESCsys_updated_on"},
               {"sysparm_fields",
                "sys_id,number,short_description,state,priority,assigned_to,sys_updated_on"}}));
    // 26 rows came back: 25 are kept and the 26th only turns has_more on.
    EXPECT_EQ(s.records.size(), 25u);
    EXPECT_TRUE(s.has_more);
    // The load notes which view its page belongs to. The cancel test below depends on that note to
    // decide whether an old page may stay.
    EXPECT_EQ(s.loaded_view, s.view_key());
    EXPECT_EQ(s.table_view.selected, 0u);
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.status, StatusMessage::success("Loaded 25 records"));

    // Exactly a page: nothing more to fetch.
    c.answer(200, list_body(incidents(25)));
    // The same state is loaded again, so has_more has to go from true back to false: a load must
    // write the flag both ways, not only set it.
    reload_ledger(s, c.client, kNoWait);
    EXPECT_EQ(s.records.size(), 25u);
    EXPECT_FALSE(s.has_more);
}

// Only the absence of two names is checked, so parameters common to all tables can change without
// touching this test. The one-row answer also pins the singular "1 record" in the status.
TEST(LedgerLoad, OtherTablesAskForEveryFieldAndNoQuery) {
    ScriptedClient c;
    auto s = LedgerState("work", "https://acme.example.com", false, options("cmdb_ci", 5));
    // The inner braces hold one pair that starts with a string, which the JSON library reads as an
    // object, so the list has one record with a single field.
    c.answer(200, list_body({json{{"name", "db01"}}}));
    reload_ledger(s, c.client, kNoWait);
    const auto url = split_url(c.transport->requests.at(0).url);
    for (const auto& [name, value] : url.query) {
        EXPECT_NE(name, "sysparm_fields");
        EXPECT_NE(name, "sysparm_query");
    }
    EXPECT_EQ(s.status, StatusMessage::success("Loaded 1 record"));
}

// Each case starts from a page of three records, so a failed load has to clear data that was
// really there. An empty page counts as a success with an info message, not as a failure.
TEST(LedgerLoad, OutcomesAndTheirStatuses) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        LoadOutcome outcome;
        StatusMessage message;
        // Expected session_rejected. Of these cases only the 401 sets it, and its message then
        // offers signing in again instead of a retry.
        bool rejected;
    };
    const std::vector<Case> cases = {
        {"empty page", 200, list_body({}), LoadOutcome::Loaded,
         StatusMessage::info("No records match this view. Press / to change the query."), false},
        {"401", 401,
         R"({"error":{"message":"User Not Authenticated","detail":"x"},"status":"failure"})",
         LoadOutcome::Failed,
         StatusMessage::error("authentication failed: User Not Authenticated: x. Press Enter or a "
                              "to sign in again."),
         true},
        {"500 with a control character", 500,
         R"({"error":{"message":"boom\u001b[2J","detail":"x"},"status":"failure"})",
         LoadOutcome::Failed,
         StatusMessage::error("Korvane API error (500): boom [2J: x. Press r to retry."), false},
    };
    // A new client and state for each case, so no flag or request carries over from the case
    // before.
    for (const auto& k : cases) {
        ScriptedClient c;
        auto s = loaded_state(incidents(3));
        c.answer(k.status, k.body);
        EXPECT_EQ(reload_ledger(s, c.client, kNoWait), k.outcome) << k.name;
        EXPECT_EQ(s.status, k.message) << k.name;
        EXPECT_EQ(s.session_rejected, k.rejected) << k.name;
        EXPECT_EQ(s.load_failed, k.outcome == LoadOutcome::Failed) << k.name;
        // A failure still records the view it was for, with no rows and no selection. A cancel of
        // a changed view differs: it leaves loaded_view unset.
        if (k.outcome == LoadOutcome::Failed) {
            EXPECT_TRUE(s.records.empty()) << k.name;
            EXPECT_FALSE(s.table_view.selected) << k.name;
            EXPECT_EQ(s.loaded_view, s.view_key()) << k.name;
        }
    }
}

// Two cancels on one state. In the first the view is unchanged, so its 25 records stay; in the
// second the offset has moved, so the rows on hand belong to another page and are dropped.
TEST(LedgerLoad, ACancelKeepsThePageOnlyWhenItBelongsToTheViewAskedFor) {
    ScriptedClient c;
    auto s = loaded_state(incidents(25));
    // Set so that the later check that has_more is false shows a real change.
    s.has_more = true;
    c.answer_cancelled();
    EXPECT_EQ(reload_ledger(s, c.client, kNoWait), LoadOutcome::Cancelled);
    EXPECT_EQ(s.records.size(), 25u);
    EXPECT_EQ(s.status, StatusMessage::info("Cancelled. Press r to retry."));

    // The offset moved before the reload, as n does: the old page is not this view's.
    s.offset += 25;
    // Set by hand to a value that a cancel must not touch; left at false, the check below could
    // not tell "kept" from "reset".
    s.load_failed = true;
    c.answer_cancelled();
    // The moved offset changes the view key, so loaded_view no longer matches. Records, selection,
    // has_more and loaded_view go together; keeping one of them would describe a page that is no
    // longer there.
    EXPECT_EQ(reload_ledger(s, c.client, kNoWait), LoadOutcome::Cancelled);
    EXPECT_TRUE(s.records.empty());
    EXPECT_FALSE(s.loaded_view);
    EXPECT_FALSE(s.has_more);
    EXPECT_FALSE(s.table_view.selected);
    EXPECT_TRUE(s.load_failed) << "a cancel leaves the last finished load's flags";
    EXPECT_FALSE(s.loading);
}

// Row 6 does not exist in a page of five, so the selection moves to the last row, index 4, rather
// than back to the top or to nothing.
TEST(LedgerLoad, TheSelectionIsClampedToTheNewPage) {
    ScriptedClient c;
    auto s = loaded_state(incidents(10));
    s.select(6);
    c.answer(200, list_body(incidents(5)));
    reload_ledger(s, c.client, kNoWait);
    EXPECT_EQ(s.table_view.selected, 4u);
}

// Success, failure and cancel run in turn on one state, so each has to undo the one before: the
// failure drops the complete record, and the cancel drops the stored failure.
TEST(CompleteRecordLoad, ReadsEveryFieldOfTheSelectionOrSaysWhy) {
    ScriptedClient c;
    auto s = loaded_state(incidents(2));
    // A single record comes as an object under "result", not as the list that list_body builds.
    c.answer(200, json{{"result", {{"sys_id", sys_id(1)}, {"number", "INC0000001"}}}}.dump());
    EXPECT_EQ(load_complete_record(s, c.client, kNoWait), LoadOutcome::Loaded);
    const auto url = split_url(c.transport->requests.at(0).url);
    EXPECT_EQ(url.path, "https://acme.example.com/api/now/table/incident/" + sys_id(1));
    EXPECT_TRUE(s.has_complete_record());
    EXPECT_EQ(s.status, StatusMessage::success("Complete record loaded."));

    // This body has no detail, so the error text ends after "down" with no second colon.
    c.answer(503, R"({"error":{"message":"down"},"status":"failure"})");
    EXPECT_EQ(load_complete_record(s, c.client, kNoWait), LoadOutcome::Failed);
    EXPECT_FALSE(s.complete_record);
    // The stored failure ends at the reason. The status repeats it and adds what the screen still
    // shows.
    EXPECT_EQ(s.complete_failure,
              "Could not load the complete record: Korvane API error (503): down");
    EXPECT_EQ(s.status.text,
              "Could not load the complete record: Korvane API error (503): down. Showing index "
              "fields only.");

    // After a cancel there is neither a complete record nor a failure to show, only the info
    // status.
    c.answer_cancelled();
    EXPECT_EQ(load_complete_record(s, c.client, kNoWait), LoadOutcome::Cancelled);
    EXPECT_FALSE(s.complete_failure);
    EXPECT_EQ(s.status, StatusMessage::info("Cancelled. The complete record was not loaded."));
    EXPECT_FALSE(s.loading_record);

    // A sys_id that could change the path is never sent.
    auto hostile = loaded_state({json{{"sys_id", "../../sys_user/x"}, {"number", "INC1"}}});
    // The client has served three loads by now, so the test compares the count before and after
    // instead of expecting zero.
    const std::size_t before = c.transport->requests.size();
    // No answer is queued: the sys_id is refused before a request is made, and the unchanged count
    // below proves it.
    EXPECT_EQ(load_complete_record(hostile, c.client, kNoWait), LoadOutcome::Failed);
    EXPECT_EQ(hostile.status, StatusMessage::error("This record has no usable sys_id."));
    EXPECT_EQ(c.transport->requests.size(), before);
}

// Tabs keep at most 100 items, so the limit sent is 101, the same one-extra-row rule as for the
// ledger. No answers are queued and the outcomes are not looked at; only the recorded request
// counts.
TEST(TabLoad, EachTabSendsItsRequest) {
    struct Case {
        std::uint8_t tab;
        std::string path;
        Query query;
    };
    // The id of the first fixture incident, which is the selected one, so it must turn up in each
    // tab's filter.
    const std::string id = sys_id(1);
    const std::vector<Case> cases = {
        {kActivityTab,
         "https://acme.example.com/api/now/table/sys_journal_field",
         {{"sysparm_limit", "101"},
          {"sysparm_offset", "0"},
          {"sysparm_display_value", "all"},
          {"sysparm_exclude_reference_link", "true"},
          {"sysparm_no_count", "true"},
          {"sysparm_query", "name=incident^element_id=" + id +
                                "^elementINcomments,work_notes^ORDERBYDESCsys_created_on"},
          {"sysparm_fields", "element,value,sys_created_by,sys_created_on,sys_id"}}},
        {kSlasTab,
         "https://acme.example.com/api/now/table/task_sla",
         {{"sysparm_limit", "101"},
          {"sysparm_offset", "0"},
          {"sysparm_display_value", "all"},
          {"sysparm_exclude_reference_link", "true"},
          {"sysparm_no_count", "true"},
          {"sysparm_query", "task=" + id + "^ORDERBYDESCsys_created_on"},
          {"sysparm_fields",
           "sla,stage,has_breached,percentage,business_percentage,start_time,planned_end_time,"
           "end_time,duration,pause_duration,sys_id"}}},
    };
    for (const auto& k : cases) {
        ScriptedClient c;
        auto s = loaded_state(incidents(1));
        load_incident_tab(s, c.client, k.tab, kNoWait);
        ASSERT_EQ(c.transport->requests.size(), 1u);
        const auto url = split_url(c.transport->requests[0].url);
        EXPECT_EQ(url.path, k.path);
        EXPECT_EQ(url.query, k.query);
    }
    // Files come from the attachment endpoint, which gets only limit, offset and query; the
    // display, link, count and field parameters of the two tabs above must not be sent to it.
    ScriptedClient c;
    auto s = loaded_state(incidents(1));
    load_incident_tab(s, c.client, kFilesTab, kNoWait);
    const auto url = split_url(c.transport->requests.at(0).url);
    EXPECT_EQ(url.path, "https://acme.example.com/api/now/attachment");
    EXPECT_EQ(url.query, (Query{{"sysparm_limit", "101"},
                                {"sysparm_offset", "0"},
                                {"sysparm_query", "table_name=incident^table_sys_id=" + id +
                                                      "^ORDERBYDESCsys_created_on"}}));
}

// The pair 101 and 100 marks the edge: 101 rows keep 100 and report more, exactly 100 keep all and
// report none. The counts 1 and 0 pin the singular and plural nouns.
TEST(TabLoad, KeepsAHundredItemsAndCountsThem) {
    struct Case {
        std::uint8_t tab;
        int count;
        StatusMessage status;
        std::size_t kept;
        bool more;
    };
    const std::vector<Case> cases = {
        {kActivityTab, 101,
         StatusMessage::success("Loaded the latest 100 activity entries; more are available."), 100,
         true},
        {kActivityTab, 100, StatusMessage::success("Loaded 100 activity entries."), 100, false},
        {kActivityTab, 1, StatusMessage::success("Loaded 1 activity entry."), 1, false},
        {kSlasTab, 1, StatusMessage::success("Loaded 1 SLA."), 1, false},
        {kSlasTab, 0, StatusMessage::success("Loaded 0 SLAs."), 0, false},
    };
    for (const auto& k : cases) {
        ScriptedClient c;
        auto s = loaded_state(incidents(1));
        // Parentheses are needed here: with braces this would be a list of two JSON values, the
        // number and the object, instead of count copies.
        std::vector<json> rows(static_cast<std::size_t>(k.count), json{{"sys_id", "x"}});
        c.answer(200, list_body(rows));
        EXPECT_EQ(load_incident_tab(s, c.client, k.tab, kNoWait), LoadOutcome::Loaded);
        EXPECT_EQ(s.status, k.status) << k.count;
        // Picks between two tabs only, so a case for the files tab would need its own branch here,
        // or it would be checked against the SLA tab.
        const auto& tab = k.tab == kActivityTab ? s.activity : s.slas;
        EXPECT_EQ(tab.phase, TabPhase::Loaded);
        EXPECT_EQ(tab.items.size(), k.kept);
        EXPECT_EQ(tab.more, k.more);
    }
}

// Three endings, each on another tab: a cancel returns to NotLoaded, a server error is kept as the
// tab's failure, and a record without a sys_id fails with its own text.
TEST(TabLoad, FailuresAndCancelsLeaveTheirTabStates) {
    ScriptedClient c;
    auto s = loaded_state(incidents(1));
    // Put in the loading phase first, so the cancel has to bring it back to NotLoaded rather than
    // leave it as it was.
    s.attachments.phase = TabPhase::Loading;
    c.answer_cancelled();
    EXPECT_EQ(load_incident_tab(s, c.client, kFilesTab, kNoWait), LoadOutcome::Cancelled);
    EXPECT_EQ(s.attachments.phase, TabPhase::NotLoaded);
    EXPECT_EQ(s.status, StatusMessage::info("Cancelled. Attachments were not loaded."));

    // For a tab the status is exactly the stored failure, without a retry hint added.
    c.answer(500, R"({"error":{"message":"no"},"status":"failure"})");
    EXPECT_EQ(load_incident_tab(s, c.client, kSlasTab, kNoWait), LoadOutcome::Failed);
    EXPECT_EQ(s.slas.phase, TabPhase::Failed);
    EXPECT_EQ(s.slas.failure, "Could not load incident SLAs: Korvane API error (500): no");
    EXPECT_EQ(s.status, StatusMessage::error(s.slas.failure));

    // This record has no sys_id at all, unlike the unusable one in the record test, and no answer
    // is queued for it.
    auto none = loaded_state({json{{"number", "INC1"}}});
    EXPECT_EQ(load_incident_tab(none, c.client, kActivityTab, kNoWait), LoadOutcome::Failed);
    EXPECT_EQ(none.activity.failure, "This incident has no usable sys_id.");
}

// A stop by signal must not be taken for the user's cancel. It comes back as the error of the
// Result, not as LoadOutcome::Cancelled, so the caller learns of it.
TEST(Loads, AStopOtherThanTheCancelKeyIsHandedUpAndShowsNoCancel) {
    using Load = std::function<Result<LoadOutcome>(LedgerState&, const api::ApiClient&)>;
    // The lambdas give the loads one signature, since the tab load also takes a tab number. They
    // need no capture because kNoWait lives at namespace scope.
    const std::vector<std::pair<const char*, Load>> loads = {
        {"ledger", [](auto& s, auto& client) { return reload_ledger(s, client, kNoWait); }},
        {"record", [](auto& s, auto& client) { return load_complete_record(s, client, kNoWait); }},
        {"activity",
         [](auto& s, auto& client) { return load_incident_tab(s, client, kActivityTab, kNoWait); }},
        {"files",
         [](auto& s, auto& client) { return load_incident_tab(s, client, kFilesTab, kNoWait); }},
        {"slas",
         [](auto& s, auto& client) { return load_incident_tab(s, client, kSlasTab, kNoWait); }},
    };
    for (const auto& [name, load] : loads) {
        ScriptedClient c;
        auto s = loaded_state(incidents(3));
        // Placed straight into the answer queue, because answer_cancelled would script the other
        // kind of stop.
        c.transport->answers.emplace_back(util::Stop::by_signal(SIGTERM));
        const auto outcome = load(s, c.client);
        ASSERT_FALSE(outcome) << name;
        EXPECT_EQ(outcome.error(), CliError::stopped(util::Stop::by_signal(SIGTERM))) << name;
        // The page on hand survives the stop, in the full ledger reload too.
        EXPECT_EQ(s.records.size(), 3u) << name;
        EXPECT_EQ(s.status.text.find("Cancelled"), std::string::npos) << name;
        // One request in all: a stopped load does not try again.
        EXPECT_EQ(c.transport->requests.size(), 1u) << name;
    }
}

}  // namespace
}  // namespace korvane::tui::state
