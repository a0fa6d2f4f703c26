#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_fixture.hpp"
#include "cli/shell_harness.hpp"

namespace korvane::cli {
namespace {

std::string elvish_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

// The `edit:` module exists only in an interactive elvish, so the driver is the rc file of one
// running under `script` (a pseudo-terminal). It evaluates the generated script, calls the
// completer registered in edit:completion:arg-completer with the words of each line, keeps what
// the editor's prefix matcher would keep and writes the result to a file.
std::string driver(const std::filesystem::path& script, const std::filesystem::path& out,
                   const std::vector<harness::Case>& cases) {
    std::string lines;
    for (const auto& c : cases) lines += " " + elvish_literal(c.line);
    return "use str\n"
           "try {\n"
           "    eval (slurp < " +
           elvish_literal(script.string()) +
           ")\n"
           "    var complete = $edit:completion:arg-completer[korvane]\n"
           "    for line [" +
           lines +
           "] {\n"
           "        var words = [(str:split ' ' $line)]\n"
           "        echo '@@case'\n"
           "        for c [($complete $@words)] {\n"
           "            if (str:has-prefix $c[stem] $words[-1]) {\n"
           "                echo 'hit:'$c[stem]\n"
           "                echo 'display:'(to-string $c[display])\n"
           "            }\n"
           "        }\n"
           "    }\n"
           "} catch e {\n"
           "    echo '@@error' (to-string $e)\n"
           "} > " +
           elvish_literal(out.string()) +
           "\n"
           "exit\n";
}

// Display texts are styled; only their characters count here.
std::string without_sgr(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && text[i] != 'm') ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

struct Candidate {
    std::string stem;
    std::string display;
};

class ElvishCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        script_ =
            ws_.put("korvane.elv", harness::script_for(ShellKind::Elvish, fixture::hostile_root()));
    }

    std::vector<std::vector<Candidate>> complete_all(const std::vector<harness::Case>& cases) {
        auto out_file = ws_.root / "completions.out";
        auto rc = ws_.put("rc.elv", driver(script_, out_file, cases));
        auto env = ws_.env();
        env.emplace_back("SHELL", "/bin/sh");  // `script` runs its command with $SHELL
        auto result = harness::run(
            {"script", "-qec", "elvish -rc " + harness::sh_quote(rc.string()), "/dev/null"},
            ws_.files, env);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string text = testing::read_file(out_file);
        EXPECT_EQ(text.find("@@error"), std::string::npos) << text;
        std::vector<std::vector<Candidate>> all;
        for (const auto& block : harness::blocks(text, "@@case")) {
            auto& candidates = all.emplace_back();
            for (const auto& line : block) {
                if (line.starts_with("hit:")) {
                    std::string stem = line.substr(4);
                    // Directories come back with their separator.
                    if (stem.size() > 1 && stem.ends_with('/')) stem.pop_back();
                    candidates.push_back({stem, ""});
                } else if (line.starts_with("display:") && !candidates.empty()) {
                    candidates.back().display = without_sgr(line.substr(8));
                }
            }
        }
        return all;
    }

    harness::Workspace ws_;
    std::filesystem::path script_;
};

TEST_F(ElvishCompletion, ScriptCompiles) {
    // Outside the interactive shell `edit:` is unknown; naming it as a module lets the compiler
    // check everything else (syntax and every variable).
    auto checked = ws_.put("checked.elv", "use edit\n" + testing::read_file(script_));
    auto result = harness::run({"elvish", "-norc", "-compileonly", checked}, ws_.files, ws_.env());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

TEST_F(ElvishCompletion, CompletesTheTree) {
    auto cases = harness::common_cases();
    cases.push_back({"korvane incidents list --display-value=t", {"--display-value=true"}});
    cases.push_back(
        {"korvane init --method=b", {"--method=basic", "--method=browser", "--method=bearer"}});

    auto got = complete_all(cases);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> stems;
        for (const auto& c : got[i]) stems.push_back(c.stem);
        EXPECT_EQ(harness::check(cases[i], stems), "");
    }
    EXPECT_FALSE(ws_.ran_hostile_text());
}

TEST_F(ElvishCompletion, ShowsHelpTextsVerbatim) {
    auto got = complete_all({{"korvane do", {}}, {"korvane doctor --of", {}}});
    ASSERT_EQ(got.size(), 2u);
    const std::string hostile(fixture::kHostileText);
    ASSERT_EQ(got[0].size(), 1u);
    EXPECT_EQ(got[0][0].display, "doctor (" + hostile + ")");
    ASSERT_EQ(got[1].size(), 1u);
    EXPECT_EQ(got[1][0].display, "--offline (" + hostile + ")");
    EXPECT_FALSE(ws_.ran_hostile_text());
}

}  // namespace
}  // namespace korvane::cli
