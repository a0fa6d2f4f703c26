/*
 * Checks how a command is described as JSON for programs that call it. Typed text is looked up in
 * the command tree, which yields the command, the text as typed and a canonical path; the document
 * is then built from that result. The behaviour flags are looked up by path, so the tests first
 * fix the flags for each canonical path, then check that aliases lead to those paths, and last
 * walk the whole document.
 */
#include "commands/schema.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/tree.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;

// Built on the first call and kept until the program ends, so the lookups in these tests share one
// tree that none of them can change.
const cli::Command& tree() {
    static const cli::Command root = cli::build_command();
    return root;
}

// The cases fill this by position, so the order of the four bools matters: swapping two would
// still compile. Mutation is wider than destructive: "korvane auth logout" changes local state but
// is not marked destructive, while "korvane profile remove" is both.
struct BehaviorCase {
    std::string path;
    std::string side_effect;
    std::string network;
    bool mutation;
    bool destructive;
    bool confirmation;
    bool dry_run;
};

// The behaviour of every command that is not plain "none"/"required"/false, plus a few that are.
TEST(SchemaBehavior, CanonicalPathsGiveTheDocumentedFlags) {
    // Neighbouring commands differ in single flags, so none can be inferred from its group:
    // "attachments delete" supports a dry run and "tables delete" does not. The bare "doctor"
    // shows that this path gets the same flags without the root name.
    const std::vector<BehaviorCase> cases = {
        {"korvane", "none", "conditional", false, false, false, false},
        {"korvane init", "local_and_remote", "required", true, false, false, false},
        {"korvane auth", "none", "conditional", false, false, false, false},
        {"korvane auth login", "local_and_remote", "required", true, false, false, false},
        {"korvane auth logout", "local", "none", true, false, false, false},
        {"korvane auth status", "none", "conditional", false, false, false, false},
        {"korvane profile", "none", "none", false, false, false, false},
        {"korvane profile list", "none", "none", false, false, false, false},
        {"korvane profile use", "local", "none", true, false, false, false},
        {"korvane profile remove", "local", "none", true, true, true, false},
        {"korvane tui", "remote", "required", true, false, true, false},
        {"korvane incidents", "none", "required", false, false, false, false},
        {"korvane incidents list", "none", "required", false, false, false, false},
        {"korvane incidents create", "remote", "required", true, false, false, false},
        {"korvane incidents resolve", "remote", "required", true, false, false, true},
        {"korvane incidents edit", "remote", "required", true, false, true, true},
        {"korvane incidents assign", "remote", "required", true, false, false, true},
        {"korvane attachments upload", "remote", "required", true, false, false, true},
        {"korvane attachments download", "local", "required", true, false, false, false},
        {"korvane attachments delete", "remote", "required", true, true, true, true},
        {"korvane tables update", "remote", "required", true, false, false, false},
        {"korvane tables delete", "remote", "required", true, true, true, false},
        {"korvane config", "none", "none", false, false, false, false},
        {"korvane config init", "none", "none", false, false, false, false},
        {"korvane completions", "none", "none", false, false, false, false},
        {"korvane schema", "none", "conditional", false, false, false, false},
        {"korvane doctor", "none", "conditional", false, false, false, false},
        {"doctor", "none", "conditional", false, false, false, false},
        {"korvane choices", "none", "required", false, false, false, false},
    };
    for (const auto& c : cases) {
        // Comparing whole objects also catches a key that is added or missing, not just a wrong
        // value.
        const json want = {{"sideEffect", c.side_effect},
                           {"networkAccess", c.network},
                           {"mutation", c.mutation},
                           {"destructive", c.destructive},
                           {"requiresConfirmation", c.confirmation},
                           {"supportsDryRun", c.dry_run}};
        EXPECT_EQ(schema_behavior(c.path), want) << c.path;
    }
}

TEST(SchemaFind, AliasesAndSpacingReachTheCanonicalCommand) {
    struct Case {
        std::string text;
        std::string name;
        std::string canonical;
    };
    // Words are split on any run of blanks or tabs, the root name in front is optional, and an
    // alias may stand for a group or a command. So "\ttable delete " gives the words table and
    // delete, table leads to tables, and the canonical path is "korvane tables delete".
    const std::vector<Case> cases = {
        {"incidents list", "list", "korvane incidents list"},
        {"korvane incidents list", "list", "korvane incidents list"},
        {"incident resolve", "resolve", "korvane incidents resolve"},
        {"tables  delete", "delete", "korvane tables delete"},
        {"\ttable delete ", "delete", "korvane tables delete"},
        {"setup", "init", "korvane init"},
        {"profiles remove", "remove", "korvane profile remove"},
        {"korvane", "korvane", "korvane"},
    };
    for (const auto& c : cases) {
        auto found = find_schema_command(tree(), c.text);
        ASSERT_TRUE(found) << c.text << ": " << found.error().display();
        EXPECT_EQ(found->command->name, c.name) << c.text;
        EXPECT_EQ(found->path, c.text) << "the path keeps the text as typed";
        EXPECT_EQ(found->canonical_path, c.canonical) << c.text;
    }
}

TEST(SchemaFind, EmptyAndUnknownCommandsFail) {
    // Text of blanks alone counts as empty and gets its own error, not the "not found" one below.
    for (const std::string text : {"", "   ", "\t\n"}) {
        auto found = find_schema_command(tree(), text);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), CliError::invalid_input("--command cannot be empty"));
    }
    // A leftover word fails instead of settling for the command before it, as in "incidents list
    // extra". Only one leading root name is skipped, so the second "korvane" is looked up as a
    // subcommand and is not there.
    for (const std::string text : {"incidents list extra", "nope", "korvane korvane", "help"}) {
        auto found = find_schema_command(tree(), text);
        ASSERT_FALSE(found) << text;
        EXPECT_EQ(found.error(),
                  CliError::not_found("command '" + text +
                                      "'; inspect available commands with `korvane schema`"));
    }
}

// An alias must not make a write look harmless to an agent: the typed path is only a label.
TEST(SchemaDocument, AnAliasDescribesExactlyWhatTheCommandDoes) {
    auto canonical = find_schema_command(tree(), "incidents resolve");
    auto alias = find_schema_command(tree(), "incident   resolve");
    ASSERT_TRUE(canonical && alias);
    json a = schema_document(*canonical);
    json b = schema_document(*alias);
    EXPECT_EQ(b["path"], "incident   resolve");
    EXPECT_TRUE(b["behavior"]["mutation"]);
    EXPECT_EQ(b["argumentGroups"].size(), 1U);
    // The path is the one member allowed to differ, so it is removed from both before the rest is
    // compared.
    a.erase("path");
    b.erase("path");
    EXPECT_EQ(a, b);
}

TEST(SchemaDocument, WholeTreeHasPathsContractAndNoParserAdditions) {
    const json doc = schema_document(schema_root(tree()));
    EXPECT_EQ(doc["schemaVersion"], "1.0");
    EXPECT_EQ(doc["outputContract"]["exitCodes"]["7"], "conflict");
    EXPECT_EQ(doc["outputContract"]["errorEnvelope"]["error"]["remediation"], "string|null");
    EXPECT_EQ(doc["path"], "korvane");

    // A std::function, because the lambda has to call itself by name through its reference
    // capture. The entries are const, and operator[] on a const json requires the key to exist, so
    // each entry must carry a path, arguments, argumentGroups and commands, even if the lists are
    // empty.
    std::function<void(const json&, const std::string&)> walk = [&](const json& entry,
                                                                    const std::string& path) {
        EXPECT_EQ(entry["path"], path);
        // Tested with contains because nested entries are expected to lack this key; only the root
        // may state the version.
        EXPECT_FALSE(entry.contains("schemaVersion") && path != "korvane") << path;
        for (const auto& arg : entry["arguments"]) {
            EXPECT_NE(arg["id"], "help") << path;
            EXPECT_NE(arg["id"], "version") << path;
        }
        // Resolve is the one command expected to have an argument group. Another command that
        // gains one must be added here.
        const bool resolve = path == "korvane incidents resolve";
        EXPECT_EQ(entry["argumentGroups"].size(), resolve ? 1U : 0U) << path;
        for (const auto& child : entry["commands"]) {
            EXPECT_NE(child["name"], "help") << path;
            // The expected path grows from the names on the way down, so a child whose own path
            // used an alias or skipped a level would fail.
            walk(child, path + " " + child["name"].get<std::string>());
        }
    };
    walk(doc, "korvane");
}

}  // namespace
}  // namespace korvane::commands
