#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_fixture.hpp"
#include "cli/shell_harness.hpp"

// PowerShell does not run here, so the script is checked for its structure: that its strings and
// brackets close where PowerShell would close them, and that the completer's tables hold every
// command path with the right candidates.

namespace korvane::cli {
namespace {

constexpr std::string_view kSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::size_t single_quote_at(std::string_view text, std::size_t i) {
    for (auto q : kSingleQuotes) {
        if (text.substr(i).starts_with(q)) return q.size();
    }
    return 0;
}

// Scans PowerShell text from `start` the way its tokenizer delimits strings and comments, and
// returns the offset just past the bracket that closes the first one opened (or past the end
// when `start` opens none). Sets `error` on an unterminated string or a mismatched bracket.
std::size_t scan(std::string_view text, std::size_t start, std::string& error) {
    std::string stack;
    std::size_t i = start;
    while (i < text.size()) {
        char c = text[i];
        if (std::size_t q = single_quote_at(text, i)) {
            i += q;
            for (;;) {
                if (i >= text.size()) {
                    error = "unterminated single-quoted string";
                    return i;
                }
                if (std::size_t end = single_quote_at(text, i)) {
                    i += end;
                    // Any single quote doubles any single quote.
                    if (std::size_t again = single_quote_at(text, i)) {
                        i += again;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            continue;
        }
        if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    error = "unterminated double-quoted string";
                    return i;
                }
                if (text[i] == '`') {
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    if (i < text.size() && text[i] == '"') {
                        ++i;
                        continue;
                    }
                    break;
                } else {
                    ++i;
                }
            }
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '{' || c == '(' || c == '[') stack.push_back(c);
        if (c == '}' || c == ')' || c == ']') {
            char open = c == '}' ? '{' : c == ')' ? '(' : '[';
            if (stack.empty() || stack.back() != open) {
                error = "mismatched '" + std::string(1, c) + "' at offset " + std::to_string(i);
                return i;
            }
            stack.pop_back();
            if (stack.empty()) return i + 1;
        }
        ++i;
    }
    if (!stack.empty()) error = "unclosed '" + stack + "'";
    return i;
}

std::string ps_literal(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t q = single_quote_at(text, i)) {
            out += text.substr(i, q);
            out += text.substr(i, q);
            i += q;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out + "'";
}

class PowerShellCompletion : public ::testing::Test {
  protected:
    // The `{...}` block that opens at or after `marker`, or "".
    std::string_view block(std::string_view text, std::string_view marker) const {
        std::size_t from = text.find(marker);
        if (from == std::string::npos) return "";
        std::size_t open = text.find('{', from);
        if (open == std::string::npos) return "";
        std::string error;
        std::size_t end = scan(text, open, error);
        return error.empty() ? text.substr(open, end - open) : "";
    }

    // The body of the `label {...}` case inside the block that `section` opens, or "".
    std::string case_body(std::string_view section, std::string_view label) const {
        std::string_view outer = block(script_, section);
        std::size_t at = outer.find(std::string(label) + " {");
        if (at == std::string::npos) return "";
        return std::string(block(outer.substr(at), std::string(label) + " {"));
    }

    std::string script_ = harness::script_for(ShellKind::PowerShell, fixture::hostile_root());
};

constexpr std::string_view kOptionsSection = "$wordToComplete.StartsWith('-')) {";
constexpr std::string_view kArgumentsSection = "return $results\n    }\n    switch";
constexpr std::string_view kDescendSection = "$descend = {";

TEST_F(PowerShellCompletion, StringsAndBracketsClose) {
    std::string error;
    std::size_t end = scan(script_, script_.find("-ScriptBlock {") + 13, error);
    EXPECT_EQ(error, "");
    // The script block closes at the very end: nothing was swallowed by a string.
    EXPECT_EQ(script_.substr(end), "\n");

    // A help text with every kind of single quote comes out with each of them doubled.
    EXPECT_NE(script_.find(ps_literal(fixture::kHostileText)), std::string::npos);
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
                EXPECT_EQ(script_.find("& $add " + ps_literal(hidden)), std::string::npos);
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
    EXPECT_EQ(script_.find("& $add '--json'"), std::string::npos);
    // `-v` and `-V` are different options only under case-sensitive matching.
    std::size_t switches = 0;
    for (std::size_t at = script_.find("switch "); at != std::string::npos;
         at = script_.find("switch ", at + 1)) {
        ++switches;
        EXPECT_EQ(script_.compare(at, 29, "switch -CaseSensitive -Exact "), 0);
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
