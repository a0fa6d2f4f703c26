/*
 * Tests the fish completion script by asking a real fish for its candidates. The fixture writes
 * the script into a workspace, and complete_all runs a small driver that sources it and queries
 * one line after another. The output is parsed into text and description pairs, grouped per line
 * in the order the lines were given, which is how the tests match results to cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_fixture.hpp"
#include "cli/shell_harness.hpp"

namespace korvane::cli {
namespace {

// `complete -C LINE` asks fish's own completion engine what it would offer for LINE, conditions,
// option parsing and file completion included.
constexpr std::string_view kDriver = R"fish(source $argv[1]; or exit 3
for line in $argv[2..-1]
    echo @@case
    complete -C $line
end
)fish";

// One line of fish output, split at its first tab; description is empty when the line has no tab.
struct Candidate {
    std::string text;
    std::string description;
};

class FishCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        script_ =
            ws_.put("korvane.fish", harness::script_for(ShellKind::Fish, fixture::hostile_root()));
    }

    std::vector<std::vector<Candidate>> complete_all(const std::vector<harness::Case>& cases) {
        // fish puts what follows the driver file into $argv, counting from 1: the script is
        // $argv[1] and the typed lines start at $argv[2]. Each line is an argument of its own, so
        // its spaces, trailing ones included, stay part of it.
        std::vector<std::string> argv = {"fish", "--no-config",
                                         ws_.put("driver.fish", std::string(kDriver)), script_};
        for (const auto& c : cases) argv.push_back(c.line);
        auto result = harness::run(argv, ws_.files, ws_.env());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::vector<std::vector<Candidate>> out;
        // The driver prints the marker before each query, so a line without candidates still has
        // its place in the output.
        for (const auto& block : harness::blocks(result.out, "@@case")) {
            auto& candidates = out.emplace_back();
            for (const auto& line : block) {
                auto tab = line.find('\t');
                // Without a tab, find returns npos and substr(0, npos) takes the whole line as the
                // text.
                Candidate c{line.substr(0, tab),
                            tab == std::string::npos ? "" : line.substr(tab + 1)};
                // Directories come back with their separator.
                if (c.text.size() > 1 && c.text.ends_with('/')) c.text.pop_back();
                // The size test above leaves a lone "/" as it is instead of emptying the text.
                candidates.push_back(std::move(c));
            }
        }
        return out;
    }

    harness::Workspace ws_;
    std::filesystem::path script_;
};

TEST_F(FishCompletion, ScriptPassesTheSyntaxCheck) {
    auto result =
        harness::run({"fish", "--no-config", "--no-execute", script_}, ws_.files, ws_.env());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST_F(FishCompletion, CompletesTheTree) {
    auto cases = harness::common_cases();
    // fish completes a joined value as the whole word.
    cases.push_back({"korvane incidents list --display-value=t", {"--display-value=true"}});
    cases.push_back(
        {"korvane init --method=b", {"--method=basic", "--method=browser", "--method=bearer"}});

    auto got = complete_all(cases);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> texts;
        for (const auto& c : got[i]) texts.push_back(c.text);
        EXPECT_EQ(harness::check(cases[i], texts), "");
    }
    EXPECT_FALSE(ws_.ran_hostile_text());
}

TEST_F(FishCompletion, ShowsHelpTextsVerbatim) {
    // The expected lists stay empty because complete_all reads only the line of a case; the
    // expectations are in want, in the same order.
    auto got = complete_all(
        {{"korvane do", {}}, {"korvane doctor --of", {}}, {"korvane completions b", {}}});
    ASSERT_EQ(got.size(), 3u);
    const std::string hostile(fixture::kHostileText);
    const std::string want[] = {"doctor", "--offline", "bash"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each prefix must match exactly one candidate, which also makes the [0] accesses below
        // valid.
        ASSERT_EQ(got[i].size(), 1u);
        EXPECT_EQ(got[i][0].text, want[i]);
        EXPECT_EQ(got[i][0].description, hostile);
    }
    EXPECT_FALSE(ws_.ran_hostile_text());
}

}  // namespace
}  // namespace korvane::cli
