/*
 * Tests the bash completion script by running it in a real bash. The fixture writes the script
 * into a workspace, and complete_all sources it there, passes in the words of each case and
 * returns one candidate list per case. Results are paired with cases by index, so the word lists
 * must keep the order of the cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_fixture.hpp"
#include "cli/shell_harness.hpp"
#include "support/temp_dir.hpp"

namespace korvane::cli {
namespace {

using harness::Case;

// The words bash hands a completion function for a typed line: COMP_WORDBREAKS (which holds '=')
// splits "--name=value" into "--name", "=", "value".
std::vector<std::string> comp_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            words.push_back(word);
            word.clear();
        } else if (c == '=') {
            // With "--method=b" this adds "--method", then "=", and leaves "b" in word to be added
            // after the loop.
            if (!word.empty()) words.push_back(word);
            words.emplace_back("=");
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // A trailing space yields an empty last word to complete: "korvane " gives "korvane" and "". A
    // line ending in '=' adds nothing, so "=" stays last. Testing words.empty() first keeps back()
    // from being called on an empty line.
    if (!word.empty() || words.empty() || line.back() == ' ') words.push_back(word);
    return words;
}

// Runs every case in one bash that has sourced the script, calling the completion function the
// way `complete -F` does; returns the candidates of each case.
std::vector<std::vector<std::string>> complete_all(
    const std::vector<std::vector<std::string>>& cases, const harness::Workspace& ws) {
    // The last argument is the word being completed, so four words give COMP_CWORD 3. COMPREPLY is
    // cleared per case so that earlier candidates cannot leak in. Exit status 3 means the script
    // could not be sourced.
    std::string driver =
        "source \"$1\" || exit 3\n"
        "__case() {\n"
        "    COMP_WORDS=(\"$@\")\n"
        "    COMP_CWORD=$(($# - 1))\n"
        "    COMP_LINE=\"$*\"\n"
        "    COMP_POINT=${#COMP_LINE}\n"
        "    COMPREPLY=()\n"
        "    _korvane korvane \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "    echo @@case\n"
        "    printf '%s\\n' \"${COMPREPLY[@]}\"\n"
        "}\n";
    for (const auto& words : cases) {
        driver += "__case";
        // Quoting has to preserve an empty last word as an argument, because the driver derives
        // the cursor position from $#.
        for (const auto& w : words) driver += " " + harness::sh_quote(w);
        driver += "\n";
    }
    auto result = harness::run(
        {"bash", "--norc", "--noprofile", ws.put("driver.bash", driver), ws.root / "korvane.bash"},
        ws.files, ws.env());
    EXPECT_EQ(result.status, 0) << result.err;
    // The exit status is that of the last command, so an error inside the completion function may
    // show only on stderr.
    EXPECT_EQ(result.err, "");
    return harness::blocks(result.out, "@@case");
}

class BashCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        ws_.put("korvane.bash", harness::script_for(ShellKind::Bash, fixture::hostile_root()));
    }
    harness::Workspace ws_;
};

TEST_F(BashCompletion, ScriptPassesTheSyntaxCheck) {
    auto result = harness::run({"bash", "-n", ws_.root / "korvane.bash"}, ws_.files);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST_F(BashCompletion, CompletesTheTree) {
    auto cases = harness::common_cases();
    // COMP_WORDBREAKS splits at '='; the value after it is completed on its own.
    cases.push_back({"korvane incidents list --display-value=", {"false", "true", "all"}});
    cases.push_back({"korvane incidents list --display-value=t", {"true"}});
    cases.push_back({"korvane init --method=b", {"basic", "browser", "bearer"}});
    std::vector<std::vector<std::string>> words;
    for (const auto& c : cases) words.push_back(comp_words(c.line));

    auto got = complete_all(words, ws_);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(harness::check(cases[i], got[i]), "");
    }
    EXPECT_FALSE(ws_.ran_hostile_text());
}

TEST_F(BashCompletion, CompletesJoinedValuesWhenEqualsIsNoWordBreak) {
    // With '=' taken out of COMP_WORDBREAKS the whole "--name=value" is one word.
    std::vector<Case> cases = {
        {"korvane incidents list --display-value=a", {"--display-value=all"}},
        {"korvane init --method=",
         {"--method=basic", "--method=browser", "--method=bearer", "--method=oauth"}},
    };
    // Spelled out by hand, since comp_words would split these at '='.
    std::vector<std::vector<std::string>> words = {
        {"korvane", "incidents", "list", "--display-value=a"},
        {"korvane", "init", "--method="},
    };
    auto got = complete_all(words, ws_);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(harness::check(cases[i], got[i]), "");
    }
}

}  // namespace
}  // namespace korvane::cli
