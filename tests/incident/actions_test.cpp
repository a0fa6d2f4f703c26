/*
 * Runs the incident write steps directly against a fake instance and checks both what they return
 * and which HTTP requests they sent, in order. A plan step looks records up and yields a patch, a
 * recheck reads the incident once more, and apply_update sends the patch. The fixture's request
 * log is the shared state behind most checks, so tests clear it between steps to count only the
 * requests of the step at hand.
 */
#include "incident/actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "support/fake_instance.hpp"
#include "support/temp_dir.hpp"
#include "util/environment.hpp"

// The write steps on their own, against the fake instance: no command, no session, no output.

namespace korvane::incident {
namespace {

using nlohmann::json;

// Googletest builds a new fixture for each test, so the instance, the cache directory and the
// client are not shared between tests.
class ActionSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        auto client = api::ApiClient::create(fake_.base_url(), std::string_view("admin"), "pw",
                                             AuthMethod::Basic, std::nullopt, clock_);
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // client_ without checking it.
        ASSERT_TRUE(client) << client.error().display();
        client_.emplace(std::move(*client));
        // The log starts empty for the test body, whatever creating the client may have sent.
        fake_.clear_log();
    }

    // "METHOD path" of each logged request.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const json& r : fake_.requests()) {
            out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        }
        return out;
    }
    // Turns the logged list of name and value pairs into an object for lookup by name. A repeated
    // name keeps its last value, and an index past the log throws.
    json query_of(std::size_t index) const {
        json query = json::object();
        const auto requests = fake_.requests();
        for (const json& pair : requests.at(index)["query"]) query[pair[0]] = pair[1];
        return query;
    }
    // Sends a lookup of its own and then clears the log, so check earlier requests before calling
    // it. The sys_id is a plain string here, while the records in a plan hold an object with a
    // "value" member.
    std::string sys_id_of(std::string_view number) {
        auto found = find_incident(*client_, number);
        EXPECT_TRUE(found) << found.error().display();
        fake_.clear_log();
        return (*found)["sys_id"].get<std::string>();
    }

    testing::FakeInstance fake_{testing::FakeInstanceOptions{.incidents = 12}};
    testing::TempDir cache_;
    // Has to be declared after cache_, whose path it reads during construction. The new directory
    // also means that no metadata is cached when a test starts.
    const util::Environment env_{{"KORVANE_CACHE_DIR", cache_.path().native()}};
    util::SystemClock clock_;
    // Empty until SetUp, because creation can fail. Being the last member, it is destroyed before
    // the instance and the clock it was made with.
    std::optional<api::ApiClient> client_;
};

TEST_F(ActionSteps, AnAssignmentLooksUpTheUserThenTheGroupAndAppliesExactlyThatPatch) {
    // The spaces around the group name are deliberate: the query checked below is name=Network, so
    // the step has to trim it.
    auto plan = plan_assignment(*client_, std::string_view("@me"), std::string_view(" Network "));
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/now/table/sys_user",
                                                "GET /api/now/table/sys_user_group"}));
    EXPECT_EQ(query_of(0)["sysparm_query"], "sys_id=javascript:gs.getUserID()");
    EXPECT_EQ(query_of(1)["sysparm_query"], "name=Network");
    ASSERT_TRUE(plan->user && plan->group);
    EXPECT_EQ(plan->patch, (json{{"assigned_to", (*plan->user)["sys_id"]["value"]},
                                 {"assignment_group", (*plan->group)["sys_id"]["value"]}}));

    const std::string sys_id = sys_id_of("INC0010001");
    auto applied = apply_update(*client_, sys_id, plan->patch);
    ASSERT_TRUE(applied) << applied.error().display();
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "PATCH");
    EXPECT_EQ(requests[0]["path"], "/api/now/table/incident/" + sys_id);
    // Compared as parsed JSON, so the order of keys in the body does not matter.
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()), plan->patch);
}

TEST_F(ActionSteps, AnAssignmentStopsAtTheFirstFailure) {
    // A group of only spaces counts as no group, which leaves nothing to assign. The step refuses
    // before it sends a request.
    auto neither = plan_assignment(*client_, std::nullopt, std::string_view("  "));
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().display(), "provide an assignee, assignment group, or both");
    EXPECT_EQ(sent(), std::vector<std::string>{});

    auto unknown =
        plan_assignment(*client_, std::string_view("nobody.at.all"), std::string_view("Network"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), CliError::Kind::NotFound);
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/now/table/sys_user"})
        << "the group is not looked up after the user failed";

    auto group_only = plan_assignment(*client_, std::nullopt, std::string_view("Network"));
    ASSERT_TRUE(group_only) << group_only.error().display();
    EXPECT_FALSE(group_only->user);
    EXPECT_EQ(group_only->patch.size(), 1u);
    EXPECT_TRUE(group_only->patch.contains("assignment_group"));
}

TEST_F(ActionSteps, ARecordFoundWithoutASysIdEndsTheAssignmentAsTheCallerWordsIt) {
    // A record that is found, with a name, but has no sys_id to put in the patch.
    const json nameless{{"result", json::array({json{{"name", "Ghost"}}})}};
    auto ghost_at = [&](std::string_view table) {
        // Needed between cases: the first two script sys_user, and the third needs that table to
        // answer normally so that the lookup gets as far as the group.
        fake_.reset();
        fake_.script(json{{"path", "/api/now/table/" + std::string(table)}, {"json", nameless}});
        fake_.clear_log();
    };
    const MissingSysId named = [](ResolveKind kind) {
        return CliError::unexpected(fmt::format("no sys_id for the {}", resolve_kind_name(kind)));
    };
    struct Case {
        const char* name;
        std::string_view ghost_table;
        MissingSysId missing;
        std::vector<std::string> sent;
        CliError error;
    };
    // A null callback selects the step's built-in error, otherwise the callback words it from the
    // kind of record. The group case expects two requests because its user lookup succeeds first.
    const std::vector<Case> cases = {
        {"the user, in the record step's words",
         "sys_user",
         nullptr,
         {"GET /api/now/table/sys_user"},
         CliError::unexpected("Korvane response omitted sys_id")},
        {"the user, in the caller's words",
         "sys_user",
         named,
         {"GET /api/now/table/sys_user"},
         CliError::unexpected("no sys_id for the user")},
        {"the group, in the caller's words",
         "sys_user_group",
         named,
         {"GET /api/now/table/sys_user", "GET /api/now/table/sys_user_group"},
         CliError::unexpected("no sys_id for the group")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ghost_at(c.ghost_table);
        auto plan = plan_assignment(*client_, std::string_view("@me"), std::string_view("Network"),
                                    {}, c.missing);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), c.error);
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(ActionSteps, AResolutionIsPreparedCheckedAppliedAndThenRefused) {
    auto metadata = resolution_metadata(*client_, env_, "default", false);
    ASSERT_TRUE(metadata) << metadata.error().display();
    EXPECT_EQ(sent().size(), 2u) << "nothing cached yet: the dictionary and the choices are read";
    fake_.clear_log();
    ASSERT_TRUE(resolution_metadata(*client_, env_, "default", false));
    EXPECT_EQ(sent(), std::vector<std::string>{}) << "the cached copy is used";

    // The code " fixed " comes back as "Fixed", so it is matched without regard to case or outer
    // spaces. The extra field is merged into the same set of changes as the code, the notes and
    // the state.
    auto plan = plan_resolution(*client_, *metadata, "INC0010001", " fixed ", "Restarted",
                                std::nullopt, json{{"u_extra", "kept"}});
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->resolved_state, "6");
    EXPECT_EQ(plan->resolved_code, "Fixed");
    EXPECT_EQ(plan->notes, "Restarted");
    EXPECT_EQ(plan->changes, (json{{"close_code", "Fixed"},
                                   {"close_notes", "Restarted"},
                                   {"state", "6"},
                                   {"u_extra", "kept"}}));
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/now/table/incident"});
    EXPECT_EQ(query_of(0)["sysparm_fields"], "sys_id,number,state");
    EXPECT_EQ(query_of(0)["sysparm_display_value"], "all");

    const std::string sys_id = plan->incident["sys_id"]["value"].get<std::string>();
    fake_.clear_log();
    // The recheck reads the incident by sys_id and writes nothing. It has to run before the
    // update, since afterwards the incident is resolved and the same call is refused, as shown
    // below.
    ASSERT_TRUE(recheck_resolution(*client_, &*metadata, sys_id, plan->changes));
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/now/table/incident/" + sys_id});
    ASSERT_TRUE(apply_update(*client_, sys_id, plan->changes));

    // Resolved now: both the preparation and the recheck refuse, and nothing is written.
    fake_.clear_log();
    // The sys_id stands in for the number used earlier: the step accepts either one to find the
    // incident.
    auto again = plan_resolution(*client_, *metadata, sys_id, "Fixed", "n", std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "conflict: incident is already resolved");
    auto rechecked = recheck_resolution(*client_, &*metadata, sys_id, plan->changes);
    ASSERT_FALSE(rechecked);
    EXPECT_EQ(rechecked.error(), again.error());
    for (const auto& request : sent()) EXPECT_TRUE(request.starts_with("GET ")) << request;
}

TEST_F(ActionSteps, TheRecheckNeedsItsMetadataAndAState) {
    const json update = {{"close_code", "Fixed"}};
    // This update has no state either, yet the error is about the metadata, so that is checked
    // first.
    EXPECT_EQ(recheck_resolution(*client_, nullptr, std::string(32, 'a'), update).error(),
              CliError::unexpected("resolution metadata is no longer available"));
    const metadata::TableMetadata empty{};
    EXPECT_EQ(recheck_resolution(*client_, &empty, std::string(32, 'a'), update).error(),
              CliError::unexpected("resolution state is missing"));
    // A state given as the number 6 counts as missing, as the step wants a string. None of these
    // three calls reaches the instance.
    EXPECT_EQ(recheck_resolution(*client_, &empty, std::string(32, 'a'), json{{"state", 6}})
                  .error()
                  .display(),
              "resolution state is missing");
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(ActionSteps, TheCallersWaitCanAbandonAStep) {
    fake_.script(json{{"path", "/api/now/table/sys_user"}, {"delay_ms", 5000}});
    const auto start = std::chrono::steady_clock::now();
    const util::Wait wait{.deadline = start + std::chrono::milliseconds(60)};
    auto plan = plan_assignment(*client_, std::string_view("beth"), std::nullopt, wait);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().stop(), util::Stop::time_limit());
    // The reply is held back for 5000 ms and the deadline is 60 ms. Ending within 2 seconds shows
    // the request was abandoned, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace korvane::incident
