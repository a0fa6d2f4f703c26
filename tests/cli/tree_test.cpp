/*
 * Compares the command tree returned by build_command() with what the command line is expected to
 * be: names and their order, aliases, options, groups and constraints. Each test builds its own
 * tree and reads it through the helpers at the top, so the tests share no state. The root and the
 * top level are held against literal tables. A recursive walk then applies general naming rules to
 * the commands below, with maps keyed by command path for the exceptions. The last two tests look
 * closely at single commands, where arguments must match between two commands or exclude each
 * other.
 */
#include "cli/tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

// Keeps declaration order, so a comparison with the result fails on reordered arguments as well as
// on missing ones.
std::vector<std::string> arg_ids(const Command& c) {
    std::vector<std::string> ids;
    for (const auto& a : c.args) ids.push_back(a.id);
    return ids;
}

// Lists direct children only, in declaration order; deeper levels need a call on the child.
std::vector<std::string> sub_names(const Command& c) {
    std::vector<std::string> names;
    for (const auto& s : c.subcommands) names.push_back(s.name);
    return names;
}

// Turns a failed lookup into an exception that carries the name, which gtest reports as a failure
// of the running test. The result refers into the tree, so the root has to stay alive as long as
// it is used.
const Command& sub(const Command& c, std::string_view name) {
    const Command* s = c.find_subcommand(name);
    if (s == nullptr) throw std::runtime_error("no subcommand " + std::string(name));
    return *s;
}

// Visits a command before its children and extends the path by a space and the name at each level,
// giving "korvane", then "korvane incidents", then "korvane incidents list". A visitor that
// returns early ends only its own visit; the children are still walked.
void walk(const Command& c, const std::string& path,
          const std::function<void(const Command&, const std::string&)>& visit) {
    visit(c, path);
    for (const auto& s : c.subcommands) walk(s, path + " " + s.name, visit);
}

TEST(Tree, RootDeclaresVersionTextsAndTheEightOptions) {
    const Command root = build_command();
    EXPECT_EQ(root.name, "korvane");
    EXPECT_EQ(root.version, "0.5.3");
    EXPECT_EQ(root.about, "Fast, safe, human-friendly Korvane operations from the terminal");
    EXPECT_EQ(root.after_help,
              "Get started:\n"
              "  korvane init                    Configure and sign in\n"
              "  korvane doctor                  Check configuration and instance access\n"
              "  korvane incidents mine          See what needs your attention\n"
              "  korvane schema --command 'incidents list'\n"
              "                                      Inspect one command for automation");
    EXPECT_TRUE(root.subcommand_required);
    EXPECT_TRUE(root.help_without_args);

    // The same list is expected twice, as the order of the root's arguments and as the members of
    // its one group. A new root option therefore needs an entry here and another in the table
    // below.
    const std::vector<std::string> ids = {"instance", "username", "profile", "output",
                                          "json",     "quiet",    "verbose", "no_color"};
    EXPECT_EQ(arg_ids(root), ids);
    ASSERT_EQ(root.groups.size(), 1u);
    EXPECT_EQ(root.groups[0].id, "Cli");
    EXPECT_EQ(root.groups[0].args, ids);

    struct Want {
        std::optional<char> short_flag;
        bool global, hidden, takes_value;
        std::optional<std::string> env;
        std::vector<std::string> defaults;
    };
    // The entries are filled by position: short flag, global, hidden, takes a value, environment
    // variable, defaults. An empty pair of braces means no value or an empty list. For "output"
    // this reads as -o, global, visible, taking a value, without a variable, and "auto" by
    // default.
    const std::map<std::string, Want> want = {
        {"instance", {{}, false, false, true, "KORVANE_INSTANCE", {}}},
        {"username", {{}, false, false, true, "KORVANE_USERNAME", {}}},
        {"profile", {{}, true, false, true, "KORVANE_PROFILE", {}}},
        {"output", {'o', true, false, true, {}, {"auto"}}},
        {"json", {{}, true, true, false, {}, {}}},
        {"quiet", {{}, true, false, false, {}, {}}},
        {"verbose", {'v', true, false, false, "KORVANE_VERBOSE", {}}},
        {"no_color", {{}, true, false, false, {}, {}}},
    };
    for (const auto& a : root.args) {
        SCOPED_TRACE(a.id);
        // at() throws for an id that has no row, so an option missing from the table cannot pass
        // unnoticed.
        const Want& w = want.at(a.id);
        EXPECT_EQ(a.short_flag, w.short_flag);
        EXPECT_EQ(a.global, w.global);
        EXPECT_EQ(a.hidden, w.hidden);
        EXPECT_EQ(a.takes_value(), w.takes_value);
        EXPECT_EQ(a.env, w.env);
        EXPECT_EQ(a.default_values, w.defaults);
    }
    EXPECT_EQ(root.find_arg("verbose")->conflicts_with, std::vector<std::string>{"quiet"});
}

TEST(Tree, TopLevelCommandsComeInDispatchOrderWithTheirAliases) {
    const Command root = build_command();
    EXPECT_EQ(sub_names(root),
              (std::vector<std::string>{"init", "auth", "profile", "tui", "incidents",
                                        "attachments", "tables", "config", "doctor", "schema",
                                        "choices", "resolve", "completions"}));
    // The first list of a pair holds the visible aliases and the second the hidden ones: "setup"
    // works for init but is hidden, while "profiles" is shown. A command without an entry must
    // have neither kind.
    const std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>
        aliases = {{"init", {{}, {"setup"}}},
                   {"profile", {{"profiles"}, {}}},
                   {"incidents", {{"incident"}, {}}},
                   {"attachments", {{"attachment"}, {}}},
                   {"tables", {{"table"}, {}}}};
    const std::vector<std::string> groups = {"auth",        "profile", "incidents",
                                             "attachments", "tables",  "config"};
    for (const auto& c : root.subcommands) {
        SCOPED_TRACE(c.name);
        auto it = aliases.find(c.name);
        EXPECT_EQ(c.visible_aliases,
                  it == aliases.end() ? std::vector<std::string>{} : it->second.first);
        EXPECT_EQ(c.hidden_aliases,
                  it == aliases.end() ? std::vector<std::string>{} : it->second.second);
        // Both flags have to agree with membership in the list: "auth" needs a subcommand and
        // shows help when it gets none, while "init" must have both flags off.
        const bool is_group = std::find(groups.begin(), groups.end(), c.name) != groups.end();
        EXPECT_EQ(c.subcommand_required, is_group);
        EXPECT_EQ(c.help_without_args, is_group);
        // Among these commands none may carry a version; the root alone is expected to have one.
        EXPECT_FALSE(c.version);
    }
    EXPECT_EQ(sub_names(sub(root, "auth")),
              (std::vector<std::string>{"login", "logout", "status"}));
    EXPECT_EQ(sub_names(sub(root, "profile")), (std::vector<std::string>{"list", "use", "remove"}));
    EXPECT_EQ(sub_names(sub(root, "incidents")),
              (std::vector<std::string>{"list", "mine", "show", "create", "update", "resolve",
                                        "edit", "note", "assign", "open", "watch"}));
    EXPECT_EQ(sub_names(sub(root, "attachments")),
              (std::vector<std::string>{"list", "upload", "download", "delete"}));
    EXPECT_EQ(sub_names(sub(root, "tables")),
              (std::vector<std::string>{"list", "get", "create", "update", "delete"}));
    EXPECT_EQ(sub_names(sub(root, "config")), (std::vector<std::string>{"show", "init", "path"}));
}

// The naming conventions hold everywhere except where a declaration names another flag or value
// name; every argument set is wrapped in a group named after its payload that constrains nothing.
TEST(Tree, EveryCommandFollowsTheNamingAndGroupConventions) {
    // Keys are the command path, a slash and the argument id. The value replaces the long flag
    // otherwise derived from the id, so the id "fields" of "incidents create" is typed as --field.
    const std::map<std::string, std::string> long_exceptions = {
        {"korvane incidents assign/assignee", "to"},  {"korvane incidents create/fields", "field"},
        {"korvane incidents update/fields", "field"}, {"korvane incidents resolve/fields", "field"},
        {"korvane tables create/fields", "field"},    {"korvane tables update/fields", "field"},
    };
    // Without its entry here, legacy_profile would be expected to show the value name
    // LEGACY_PROFILE, and notes_file NOTES_FILE.
    const std::map<std::string, std::string> value_name_exceptions = {
        {"korvane init/legacy_profile", "PROFILE"},
        {"korvane auth login/legacy_profile", "PROFILE"},
        {"korvane auth logout/legacy_profile", "PROFILE"},
        {"korvane incidents resolve/notes_file", "PATH"},
    };
    const std::map<std::string, std::string> payload_group = {
        {"korvane init", "Init"},
        {"korvane auth login", "Login"},
        {"korvane auth logout", "Logout"},
        {"korvane auth status", "Status"},
        {"korvane profile use", "Use"},
        {"korvane profile remove", "Remove"},
        {"korvane tui", "Tui"},
        {"korvane doctor", "Doctor"},
        {"korvane schema", "Schema"},
        {"korvane choices", "Choices"},
        {"korvane resolve", "Resolve"},
        {"korvane completions", "Completions"},
    };
    const Command root = build_command();
    // Counts the commands that reach the argument checks, so a walk that skips some of them fails
    // at the end instead of passing with less checked.
    int leaves_with_args = 0;
    walk(root, "korvane", [&](const Command& c, const std::string& path) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(c.about.empty());
        EXPECT_NE(c.about.back(), '.');
        // The root breaks the rules below on purpose: it has global options, options bound to
        // variables and a help epilogue. The first test covers it, and leaving here does not stop
        // the walk from reaching its children.
        if (path == "korvane") return;
        // Only completions has a text after its options: how to set the scripts up.
        EXPECT_EQ(c.after_help.has_value(), path == "korvane completions");
        // A command that takes no arguments must not declare a group either, and it stays out of
        // the count.
        if (c.args.empty()) {
            EXPECT_TRUE(c.groups.empty());
            return;
        }
        ++leaves_with_args;
        // Inside the lambda a failed ASSERT returns from this visit only. It keeps front() from
        // being called on an empty list, and the walk goes on with the next command.
        ASSERT_FALSE(c.groups.empty());
        // Only the first group wraps the whole argument set. Further groups, such as the one for
        // the notes of "incidents resolve", add real constraints and are tested separately.
        const ArgGroup& g = c.groups.front();
        if (auto it = payload_group.find(path); it != payload_group.end()) {
            EXPECT_EQ(g.id, it->second);
        } else {
            // incidents, attachments and tables subcommands: the payload is the capitalised verb
            std::string verb = c.name;
            // Shifts an ASCII lower-case letter to upper case, so "list" becomes "List". The
            // arithmetic holds only for names that start with a to z.
            verb[0] = static_cast<char>(verb[0] - 'a' + 'A');
            EXPECT_EQ(g.id, verb);
        }
        EXPECT_EQ(g.args, arg_ids(c));
        EXPECT_FALSE(g.required);
        EXPECT_TRUE(g.multiple);
        for (const auto& a : c.args) {
            SCOPED_TRACE(a.id);
            const std::string key = path + "/" + a.id;
            EXPECT_FALSE(a.global);
            EXPECT_FALSE(a.env);
            // Both expected spellings come from the id: "notes_file" gives the flag "notes-file"
            // and the value name "NOTES_FILE", before the exception maps are consulted.
            std::string kebab = a.id, upper = a.id;
            std::replace(kebab.begin(), kebab.end(), '_', '-');
            for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
            if (auto it = value_name_exceptions.find(key); it != value_name_exceptions.end())
                upper = it->second;
            // Positionals and options with a value must show the value name. What remains are
            // plain switches, which have to be Bool and have no default.
            if (a.positional() || a.takes_value()) {
                EXPECT_EQ(a.value_name, upper);
            } else {
                EXPECT_EQ(a.kind, ValueKind::Bool);
                EXPECT_TRUE(a.default_values.empty());
            }
            // A positional has no long flag to compare.
            if (!a.positional()) {
                auto it = long_exceptions.find(key);
                EXPECT_EQ(a.long_flag, it == long_exceptions.end() ? kebab : it->second);
            }
            // The equality works in both directions: a "fields" argument spelled --field must
            // collect repeated values, and an argument with that id but another flag must not, nor
            // may any other argument.
            EXPECT_EQ(a.action == ArgAction::Append, a.id == "fields" && a.long_flag == "field");
        }
    });
    // Adding or removing a command that takes arguments, or giving a bare command its first one,
    // changes this number.
    EXPECT_EQ(leaves_with_args, 32);
}

TEST(Tree, InitAndAuthLoginShareTheirArgumentsExactly) {
    const Command root = build_command();
    const Command& init = sub(root, "init");
    const Command& login = sub(sub(root, "auth"), "login");
    ASSERT_EQ(init.args.size(), 11u);
    // The loop uses one index for both lists, so their lengths have to match before it starts.
    ASSERT_EQ(login.args.size(), init.args.size());
    for (std::size_t i = 0; i < init.args.size(); ++i) {
        const Arg& a = init.args[i];
        const Arg& b = login.args[i];
        SCOPED_TRACE(a.id);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.long_flag, b.long_flag);
        EXPECT_EQ(a.short_flag, std::nullopt);
        EXPECT_EQ(b.short_flag, std::nullopt);
        EXPECT_EQ(a.value_name, b.value_name);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.hidden, b.hidden);
        EXPECT_EQ(a.help, b.help);
    }
    // The loop has shown the two lists to be alike, so checking the first argument of init settles
    // it for login too.
    EXPECT_TRUE(init.args[0].hidden);
    EXPECT_TRUE(init.args[0].positional());
    EXPECT_EQ(login.about, "Sign in and store the credential securely when possible");
    // Sharing arguments does not extend to aliases: the hidden "setup" belongs to init alone.
    EXPECT_TRUE(login.hidden_aliases.empty());
}

TEST(Tree, ConstraintsOfResolveAndSchema) {
    const Command root = build_command();
    const Command& resolve = sub(sub(root, "incidents"), "resolve");
    // Guards the access to the second group; the first is the one that wraps all arguments.
    ASSERT_EQ(resolve.groups.size(), 2u);
    const ArgGroup& notes = resolve.groups[1];
    EXPECT_EQ(notes.id, "resolution_notes");
    EXPECT_EQ(notes.args, (std::vector<std::string>{"notes", "notes_file"}));
    // Required and not multiple together mean exactly one of the two: giving neither notes nor
    // notes_file is refused, and so is giving both.
    EXPECT_TRUE(notes.required);
    EXPECT_FALSE(notes.multiple);
    EXPECT_TRUE(resolve.find_arg("code")->required);
    EXPECT_EQ(resolve.find_arg("notes_file")->effective_hint(), ValueHint::AnyPath);

    const Command& schema = sub(root, "schema");
    EXPECT_EQ(schema.find_arg("command")->conflicts_with, std::vector<std::string>{"table"});
    EXPECT_EQ(schema.find_arg("command")->help,
              "Return only one command and its arguments, such as \"incidents list\"");
}

}  // namespace
}  // namespace korvane::cli
