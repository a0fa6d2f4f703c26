#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/command_fixture.hpp"
#include "cli/shell_harness.hpp"
#include "support/powershell_parser.hpp"

// PowerShell does not run here, so the script is checked through the tree-sitter PowerShell
// grammar: that it parses, that the hostile help texts stay inside string literals, and that the
// completer's tables (found through the parsed blocks) hold every command path with the right
// candidates.

namespace korvane::cli {
namespace {

// The ids and names of the fixture are plain words, so quoting them is only wrapping them.
std::string ps_literal(std::string_view word) { return "'" + std::string(word) + "'"; }

class PowerShellCompletion : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        script_ =
            new std::string(harness::script_for(ShellKind::PowerShell, fixture::hostile_root()));
        tree_ = new korvane::testing::PowerShellTree(korvane::testing::parse_powershell(*script_));
    }
    static void TearDownTestSuite() {
        delete tree_;
        delete script_;
    }

    // The text of the `{...}` block that opens first at or after `from`, as the parser delimits
    // it; "" when there is none.
    static std::string_view block_from(std::size_t from) {
        if (from == std::string::npos) return "";
        const std::size_t open = script_->find('{', from);
        if (open == std::string::npos) return "";
        const auto end = tree_->block_end(open);
        return end ? std::string_view(*script_).substr(open, *end - open) : "";
    }
    static std::string_view block(std::string_view marker) {
        return block_from(script_->find(marker));
    }

    // The body of the `label {...}` case inside the block that `section` opens, or "".
    static std::string case_body(std::string_view section, std::string_view label) {
        const std::string_view outer = block(section);
        const std::size_t at = outer.find(std::string(label) + " {");
        if (outer.empty() || at == std::string::npos) return "";
        return std::string(
            block_from(static_cast<std::size_t>(outer.data() - script_->data()) + at));
    }

    static inline std::string* script_ = nullptr;
    static inline korvane::testing::PowerShellTree* tree_ = nullptr;
};

constexpr std::string_view kOptionsSection = "$wordToComplete.StartsWith('-')) {";
constexpr std::string_view kArgumentsSection = "return $results\n    }\n    switch";
constexpr std::string_view kDescendSection = "$descend = {";

TEST_F(PowerShellCompletion, ParsesAndKeepsHostileTextsInsideLiterals) {
    EXPECT_FALSE(tree_->has_error()) << tree_->describe_errors();
    // The completer's script block closes at the very end: nothing was swallowed by a string.
    const std::size_t open = script_->find("-ScriptBlock {") + 13;
    ASSERT_EQ(block_from(open).size() + open, script_->size() - 1);

    // A help text with every kind of quote and expansion comes out as the value of single-quoted
    // literals, unchanged; every piece of it that could run lies inside one of them.
    const auto values = tree_->verbatim_values();
    EXPECT_NE(std::find(values.begin(), values.end(), fixture::kHostileText), values.end());
    std::size_t payloads = 0;
    for (std::size_t at = script_->find("touch PWNED"); at != std::string::npos;
         at = script_->find("touch PWNED", at + 1)) {
        ++payloads;
        bool inside = false;
        for (const auto& literal : tree_->strings()) {
            inside = inside || (literal.at("kind") == "verbatim_string_characters" &&
                                literal.at("start").get<std::size_t>() < at &&
                                at < literal.at("end").get<std::size_t>());
        }
        EXPECT_TRUE(inside) << "offset " << at;
    }
    EXPECT_GT(payloads, 0u);
    EXPECT_EQ(tree_->commands_named("touch").size(), 0u);
    // The script calls nothing but the completer's registration and its own helper blocks.
    const auto names = tree_->command_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Register-ArgumentCompleter", "$add", "$files", "$descend",
                                     "$takesValue"}));
}

TEST_F(PowerShellCompletion, EveryCommandPathIsReachableAndOffered) {
    // Walk the fixture tree: each name and alias descends to its own id, and the parent offers
    // the name and the visible aliases but never a hidden alias.
    struct Item {
        const Command* cmd;
        std::string id;
    };
    Command root = fixture::hostile_root();
    std::vector<Item> todo = {{&root, "korvane"}};
    std::size_t paths = 0;
    while (!todo.empty()) {
        Item item = todo.back();
        todo.pop_back();
        std::string descend = case_body(kDescendSection, ps_literal(item.id));
        std::string offers = case_body(kArgumentsSection, ps_literal(item.id));
        for (const auto& sub : item.cmd->subcommands) {
            std::string id = item.id + "__" + sub.name;
            ++paths;
            std::vector<std::string> names = {sub.name};
            names.insert(names.end(), sub.visible_aliases.begin(), sub.visible_aliases.end());
            for (const auto& name : names) {
                EXPECT_NE(descend.find(ps_literal(name) + " { return " + ps_literal(id) + " }"),
                          std::string::npos)
                    << id << " via " << name;
                EXPECT_NE(offers.find("& $add " + ps_literal(name) + " $value"), std::string::npos)
                    << id << " offers " << name;
            }
            for (const auto& hidden : sub.hidden_aliases) {
                EXPECT_NE(descend.find(ps_literal(hidden) + " { return " + ps_literal(id) + " }"),
                          std::string::npos);
                EXPECT_EQ(script_->find("& $add " + ps_literal(hidden)), std::string::npos);
            }
            todo.push_back({&sub, id});
        }
    }
    EXPECT_EQ(paths, 42u);
    EXPECT_NE(case_body(kArgumentsSection, "'korvane'").find("& $add 'help' $value"),
              std::string::npos);
}

TEST_F(PowerShellCompletion, OffersOptionsAndValuesWhereTheyApply) {
    std::string root = case_body(kOptionsSection, "'korvane'");
    std::string list = case_body(kOptionsSection, "'korvane__incidents__list'");
    for (auto opt : {"'--instance'", "'--username'", "'-V'", "'--version'", "'-v'", "'-h'"}) {
        EXPECT_NE(root.find(std::string("& $add ") + opt), std::string::npos) << opt;
    }
    for (auto opt : {"'--display-value'", "'--profile'", "'-o'", "'-v'", "'--help'"}) {
        EXPECT_NE(list.find(std::string("& $add ") + opt), std::string::npos) << opt;
    }
    for (auto opt : {"'--instance'", "'--username'", "'--version'"}) {
        EXPECT_EQ(list.find(std::string("& $add ") + opt), std::string::npos) << opt;
    }
    EXPECT_EQ(script_->find("& $add '--json'"), std::string::npos);
    // `-v` and `-V` are different options only under case-sensitive matching.
    std::size_t switches = 0;
    for (std::size_t at = script_->find("switch "); at != std::string::npos;
         at = script_->find("switch ", at + 1)) {
        ++switches;
        EXPECT_EQ(script_->compare(at, 29, "switch -CaseSensitive -Exact "), 0);
    }
    EXPECT_GT(switches, 0u);

    std::string methods = case_body("$opt -ne ''", "'korvane__init --method'");
    EXPECT_EQ(methods,
              "{\n"
              "                & $add 'basic' $value 'basic'\n"
              "                & $add 'browser' $value 'browser'\n"
              "                & $add 'bearer' $value 'bearer'\n"
              "                & $add 'oauth' $value 'oauth'\n"
              "            }");
    EXPECT_NE(case_body(kArgumentsSection, "'korvane__attachments__upload'")
                  .find("if ($pos -eq 2) {\n                & $files"),
              std::string::npos);
    EXPECT_NE(
        case_body("$opt -ne ''", "'korvane__incidents__resolve --notes-file'").find("& $files"),
        std::string::npos);
    // Free text offers nothing.
    EXPECT_EQ(case_body("$opt -ne ''", "'korvane__tables__create --data'"), "");
}

}  // namespace
}  // namespace korvane::cli
