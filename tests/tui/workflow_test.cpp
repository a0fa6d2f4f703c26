/*
 * Runs prepare_review on filled-in forms and checks what it leaves in the ledger state. Replies
 * are queued on the scripted transport before the call, and the requests it recorded are read back
 * afterwards. A form that passes ends in a Review overlay with the update and the rows to show;
 * one that fails ends in the ActionForm overlay with an error status. Both outcomes count as a
 * successful return, so the tests look at the state to tell them apart.
 */
#include "tui/workflow.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "incident/incident_metadata.hpp"
#include "tui/workspace_fixture.hpp"
#include "util/unique_fd.hpp"

// Preparing a review without a terminal: a pipe stands in for the keyboard and a scripted
// transport for the platform. What the review shows, the update it holds, the requests it took,
// and the form it goes back to when a step fails.

namespace korvane::tui::workflow {
namespace {

using actions::ActionKind;
using actions::ReviewRow;
using nlohmann::json;
using state::StatusMessage;
using testing::ScriptedClient;

// Two different ids, so a user and a group that were mixed up would show in the update. Both must
// stay above the records that use them, since constants in one file are initialised from top to
// bottom.
const std::string kUser = testing::sys_id(0xa1);
const std::string kGroup = testing::sys_id(0xb2);

json pair(const std::string& value) { return json{{"display_value", value}, {"value", value}}; }

// Lookups read a list, so the single row is wrapped in an array.
std::string rows_body(const json& row) { return json{{"result", json::array({row})}}.dump(); }

const json kBruno{
    {"sys_id", pair(kUser)}, {"user_name", pair("bruno.castro")}, {"name", pair("Bruno Castro")}};
const json kNetwork{{"sys_id", pair(kGroup)}, {"name", pair("Network")}};

class PrepareReview : public ::testing::Test {
  protected:
    PrepareReview() {
        int fds[2];
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(::pipe(fds), 0);
        read_end_.reset(fds[0]);
        // The write end is held open for the whole test. If it were closed, the reader would see
        // end of input instead of a keyboard on which no key is pressed.
        write_end_.reset(fds[1]);
        profile_.name = "work";
    }

    actions::ActionForm form(ActionKind kind, std::vector<std::string> values) const {
        actions::ActionForm f = actions::new_action_form(
            kind, {testing::sys_id(1), "INC0000001", actions::kFromLedger});
        // Values fill the fields from the front, in the form's own order: assignee then group, or
        // code then notes. There must not be more values than fields.
        for (std::size_t i = 0; i < values.size(); ++i) f.fields[i].value = values[i];
        return f;
    }

    void prepare(const actions::ActionForm& f) {
        kit::KeyInput input(read_end_.get(), waiter_, nullptr);
        auto done = prepare_review(env_, s_, profile_, c_.client, f, input);
        // A rejected form is not an error here. This ASSERT leaves only prepare(), so the test
        // goes on to its own checks.
        ASSERT_TRUE(done) << done.error().display();
    }

    // The table (or table and record) of each request, in order.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : c_.transport->requests) {
            const std::string path = testing::split_url(r.url).path;
            // Keeps what follows "/table/", which is 7 characters long, so a request for users
            // becomes "GET sys_user". Each URL is expected to contain that part; the query string
            // is already split off.
            out.push_back(r.method + " " + path.substr(path.find("/table/") + 7));
        }
        return out;
    }

    const actions::ReviewState* review() const {
        // Null when another overlay is showing. The pointer leads into s_.overlay, so it holds
        // only until the overlay is replaced.
        const auto* shown = std::get_if<state::overlay::Review>(&s_.overlay);
        return shown == nullptr ? nullptr : &shown->review;
    }

    // Members are built in the order declared, and the waiter is given the clock, so the clock
    // must come first.
    util::SystemClock clock_;
    util::Waiter waiter_{clock_};
    util::UniqueFd read_end_;
    util::UniqueFd write_end_;
    const util::Environment env_;
    config::ResolvedProfile profile_;
    ScriptedClient c_;
    state::LedgerState s_ = testing::loaded_state(testing::incidents(1));
};

TEST_F(PrepareReview, AnAssignmentShowsWhatWasFoundAndSendsTheirSysIds) {
    struct Case {
        const char* name;
        std::string assignee;
        std::string group;
        std::vector<json> found;
        std::vector<std::string> paths;
        json update;
        std::vector<ReviewRow> rows;
    };
    // The blanks around the first user name and the all-blank user are deliberate: a name is still
    // found by its trimmed text, and a blank one causes no user lookup.
    const std::vector<Case> cases = {
        {"user only",
         " bruno.castro ",
         "",
         {kBruno},
         {"GET sys_user"},
         json{{"assigned_to", kUser}},
         {{"ASSIGNEE", "Bruno Castro"}}},
        {"a blank user is no user",
         "   ",
         "Network",
         {kNetwork},
         {"GET sys_user_group"},
         json{{"assignment_group", kGroup}},
         {{"ASSIGNMENT GROUP", "Network"}}},
        {"both, the user first",
         "bruno.castro",
         "Network",
         {kBruno, kNetwork},
         {"GET sys_user", "GET sys_user_group"},
         json{{"assigned_to", kUser}, {"assignment_group", kGroup}},
         {{"ASSIGNEE", "Bruno Castro"}, {"ASSIGNMENT GROUP", "Network"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share one transport and one state, so old requests are dropped to keep the
        // paths of this case alone.
        c_.transport->requests.clear();
        // Replies are queued in the order of the lookups, the user before the group. The other way
        // round, the group's record would answer the user lookup.
        for (const json& row : k.found) c_.answer(200, rows_body(row));
        prepare(form(ActionKind::Assign, {k.assignee, k.group}));
        EXPECT_EQ(paths(), k.paths);
        ASSERT_NE(review(), nullptr) << s_.status.text;
        // The update carries sys_ids while the rows carry names, so the reader sees "Bruno Castro"
        // and the platform gets the id.
        EXPECT_EQ(review()->update, k.update);
        EXPECT_EQ(review()->rows, k.rows);
        EXPECT_EQ(s_.status,
                  StatusMessage::info("Review the exact Korvane update before applying."));
    }
}

TEST_F(PrepareReview, AFailedStepGoesBackToTheFormWithItsText) {
    // A record that is found but has no sys_id, so the lookup succeeds and the step after it
    // fails.
    const json ghost{{"name", pair("Ghost")}};
    struct Case {
        const char* name;
        ActionKind kind;
        std::vector<std::string> values;
        std::vector<json> found;
        std::vector<std::string> paths;
        std::string text;
    };
    // The paths show where each case stops. A ghost user ends the work before the group is looked
    // up, and blank input is refused without any request. With both resolution fields blank, the
    // error names the notes, so they are checked before the code.
    const std::vector<Case> cases = {
        {"no target",
         ActionKind::Assign,
         {" ", ""},
         {},
         {},
         "provide an assignee, assignment group, or both"},
        {"a user without a sys_id",
         ActionKind::Assign,
         {"ghost", "Network"},
         {ghost},
         {"GET sys_user"},
         "resolved user has no usable sys_id"},
        {"a group without a sys_id",
         ActionKind::Assign,
         {"bruno.castro", "Network"},
         {kBruno, ghost},
         {"GET sys_user", "GET sys_user_group"},
         "resolved group has no usable sys_id"},
        {"a blank note", ActionKind::WorkNote, {" \n "}, {}, {}, "work note cannot be empty"},
        {"notes before the code",
         ActionKind::Resolve,
         {"", ""},
         {},
         {},
         "resolution notes cannot be empty"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c_.transport->requests.clear();
        for (const json& row : k.found) c_.answer(200, rows_body(row));
        const actions::ActionForm typed = form(k.kind, k.values);
        prepare(typed);
        EXPECT_EQ(paths(), k.paths);
        EXPECT_EQ(s_.status, StatusMessage::error(k.text));
        // The form comes back exactly as typed, blanks included, so the user can correct it
        // without entering it again.
        EXPECT_EQ(s_.overlay, state::Overlay(state::overlay::ActionForm{typed}));
    }
}

TEST_F(PrepareReview, AResolutionShowsTheConfiguredLabelsOfWhatItSends) {
    // Each pair is a stored value and its label. Having them in the state beforehand is what
    // limits this test to a single request.
    s_.incident_metadata = incident::testing::incident_metadata(
        {{"2", "In Progress"}, {"6", "Resolved"}}, {{"solved_remote", "Solved remotely"}});
    const json incident{{"sys_id", pair(testing::sys_id(1))},
                        {"number", pair("INC0000001")},
                        {"state", json{{"display_value", "In Progress"}, {"value", "2"}}}};
    // A read of one record returns an object under "result", not the array that the lookups get.
    c_.answer(200, json{{"result", incident}}.dump());
    // The code is typed in lower case and as a label; it is matched to "Solved remotely" and sent
    // as solved_remote.
    prepare(form(ActionKind::Resolve, {"solved remotely", "Reset the session"}));
    EXPECT_EQ(paths(), std::vector<std::string>{"GET incident/" + testing::sys_id(1)})
        << "the metadata the workspace holds is not fetched again";
    ASSERT_NE(review(), nullptr) << s_.status.text;
    // The state is sent as "6", the value the metadata pairs with "Resolved", while the rows below
    // show the labels.
    EXPECT_EQ(review()->update, (json{{"close_code", "solved_remote"},
                                      {"close_notes", "Reset the session"},
                                      {"state", "6"}}));
    EXPECT_EQ(review()->rows, (std::vector<ReviewRow>{{"STATE", "Resolved"},
                                                      {"RESOLUTION CODE", "Solved remotely"},
                                                      {"RESOLUTION NOTES", "Reset the session"}}));
}

}  // namespace
}  // namespace korvane::tui::workflow
