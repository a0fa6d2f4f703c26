/*
 * Checks how a user or group reference typed as text becomes one record or an error. Planning
 * turns the text into either a search or a direct read by id, and picking narrows the rows of a
 * search down to one record. The plan tests compare whole plans and errors and need no rows. The
 * pick test goes through the local resolve, which plans the reference, matches the search against
 * fixture tables on disk and passes the rows to pick_reference_match together with the trimmed
 * reference, which the error messages quote.
 */
#include "metadata/resolve.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvane::metadata {
namespace {

using nlohmann::json;

const std::string kFixtures = KORVANE_TEST_SUPPORT_DIR "/../metadata/fixtures/";

// A stand-in for the platform's side of one search: the rows of a fixture table that match the
// encoded query's "field=value" terms joined by "^OR", at most `limit` of them.
std::vector<json> run_search(const Search& search) {
    // The table name picks the fixture file: a search on sys_user reads sys_user_rows.json, so a
    // new table needs a file named in the same way.
    const json rows = json::parse(testing::read_file(kFixtures + search.table + "_rows.json"));
    std::vector<std::pair<std::string, std::string>> terms;
    std::string_view query = search.query;
    while (true) {
        // With no separator left, find gives npos and substr takes the whole rest, so the last
        // term is stored before the loop ends.
        const auto end = query.find("^OR");
        const std::string_view term = query.substr(0, end);
        const auto eq = term.find('=');
        // Splitting at the first '=' lets a value hold more of them: `name=a=b` gives the field
        // `name` and the value `a=b`.
        terms.emplace_back(term.substr(0, eq), term.substr(eq + 1));
        if (end == std::string_view::npos) break;
        // Three is the length of "^OR", so the view now starts at the next field name.
        query.remove_prefix(end + 3);
    }
    std::vector<json> matched;
    for (const json& row : rows) {
        const bool hit = std::any_of(terms.begin(), terms.end(), [&](const auto& t) {
            // The name is looked up first because operator[] on a const json requires the key to
            // exist. The comparison is exact, case included.
            return row.contains(t.first) && row[t.first]["value"] == t.second;
        });
        // Rows past the limit are dropped without a sign, so the picking step can't tell six
        // matches from eight.
        if (hit && matched.size() < search.limit) matched.push_back(row);
    }
    return matched;
}

Result<json> resolve(ResolveKind kind, std::string_view text) {
    auto plan = plan_reference(kind, text);
    if (!plan) return fail(plan.error());
    const auto* search = std::get_if<Search>(&plan->request);
    // A reference of 32 hex digits plans a ReadById, which has no rows to pick from, so this
    // helper serves only text that leads to a search.
    if (search == nullptr) return fail(CliError::unexpected("direct read"));
    return pick_reference_match(kind, plan->reference, run_search(*search));
}

TEST(ResolvePlan, QueriesFieldsAndLimit) {
    const std::vector<std::string> user_fields = {"sys_id", "user_name", "name", "email"};
    const std::vector<std::string> group_fields = {"sys_id", "name", "description", "active"};
    struct Row {
        ResolveKind kind;
        std::string_view text;
        ResolvePlan want;
    };
    // Each text is trimmed before it is planned. "@me" becomes the script query for users only and
    // only in lower case: "@ME" and a group's "@me" are searched as they stand. The hex ids keep
    // the case they were typed in.
    const Row rows[] = {
        {ResolveKind::User,
         "  beth \t",
         {"beth", Search{"sys_user", "user_name=beth^ORemail=beth^ORname=beth", user_fields, 6}}},
        {ResolveKind::User,
         "@me",
         {"@me", Search{"sys_user", "sys_id=javascript:gs.getUserID()", user_fields, 6}}},
        {ResolveKind::User,
         "@ME",
         {"@ME", Search{"sys_user", "user_name=@ME^ORemail=@ME^ORname=@ME", user_fields, 6}}},
        {ResolveKind::Group, "@me", {"@me", Search{"sys_user_group", "name=@me", group_fields, 6}}},
        {ResolveKind::Group,
         "Service Desk",
         {"Service Desk", Search{"sys_user_group", "name=Service Desk", group_fields, 6}}},
        {ResolveKind::User,
         " 46D44A5EA9FE198101F3E3B1B4E2B3B4 ",
         {"46D44A5EA9FE198101F3E3B1B4E2B3B4",
          ReadById{"sys_user", "46D44A5EA9FE198101F3E3B1B4E2B3B4"}}},
        {ResolveKind::Group,
         "0123456789abcdef0123456789abcdef",
         {"0123456789abcdef0123456789abcdef",
          ReadById{"sys_user_group", "0123456789abcdef0123456789abcdef"}}},
        // 31 or 33 characters, or a non-hex letter: searched like any other text.
        {ResolveKind::Group,
         "0123456789abcdef0123456789abcdeg",
         {"0123456789abcdef0123456789abcdeg",
          Search{"sys_user_group", "name=0123456789abcdef0123456789abcdeg", group_fields, 6}}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(plan_reference(row.kind, row.text), row.want) << row.text;
}

TEST(ResolvePlan, RefusesSeparatorsAndScriptBeforeAnyRequest) {
    const CliError separators = CliError::invalid_input(
        "reference value cannot be empty or contain encoded-query separators");
    const CliError script =
        CliError::invalid_input("reference value cannot start with 'javascript:'");
    // Blankness is judged after trimming, which covers the wide space U+3000 too. The script
    // prefix is also looked for after trimming, in upper or lower case alike.
    const std::pair<std::string_view, CliError> rows[] = {
        {"", separators},
        {" \t\u3000", separators},
        {"beth^ORactive=true", separators},
        {"a\nb", separators},
        {"a\rb", separators},
        {"javascript:gs.getUserID()", script},
        {"  JavaScript:gs.getUserID()", script},
        {"jAvAsCrIpT:x", script},
    };
    // The refusals don't depend on what is being looked up, so each text must give the same error
    // for both kinds.
    for (ResolveKind kind : {ResolveKind::User, ResolveKind::Group}) {
        for (const auto& [text, error] : rows)
            EXPECT_EQ(plan_reference(kind, text), std::unexpected(error)) << text;
    }
    // Not a prefix: an ordinary search.
    EXPECT_TRUE(plan_reference(ResolveKind::User, "my javascript: notes"));
}

TEST(ResolvePick, OneMatchNoneOrSeveral) {
    // The spaces around the name are trimmed, and the row found by its name comes back whole, with
    // each field still an object holding a "value".
    auto beth = resolve(ResolveKind::User, " Beth Anglin ");
    ASSERT_TRUE(beth);
    EXPECT_EQ((*beth)["user_name"]["value"], "beth@example.com");

    // One person's e-mail address is another person's user name.
    EXPECT_EQ(resolve(ResolveKind::User, "beth@example.com"),
              std::unexpected(CliError::conflict(
                  "2 records matched 'beth@example.com'; use an exact user name, email, group "
                  "name, or sys_id")));

    // Eight groups share the name; six are asked for and reported.
    EXPECT_EQ(resolve(ResolveKind::Group, "Service Desk"),
              std::unexpected(CliError::conflict(
                  "6 records matched 'Service Desk'; use an exact user name, email, group name, "
                  "or sys_id")));

    // The message names the kind of record and the trimmed text, so "  ghost " below is reported
    // as 'ghost'.
    EXPECT_EQ(resolve(ResolveKind::Group, "Nobody"),
              std::unexpected(CliError::not_found("group reference 'Nobody'")));
    EXPECT_EQ(resolve(ResolveKind::User, "  ghost "),
              std::unexpected(CliError::not_found("user reference 'ghost'")));
    EXPECT_EQ(CliError::not_found("user reference 'ghost'").display(),
              "not found: user reference 'ghost'");
}

}  // namespace
}  // namespace korvane::metadata
