/*
 * Checks the JSON objects that describe command arguments: their type, defaults, cardinality,
 * value hint and texts. Tests that name a command path go through `describe`, which gets a copy of
 * the argument from `declared` and hands it, with the joined path, to `describe_command_arg`.
 * Others build or alter an `Arg` with the fixture helpers and pass it in directly. The path lookup
 * for default texts and the listing of several arguments are also called on their own. The tests
 * share just the constant fixture tree, so they do not depend on their order.
 */
#include "cli/schema_args.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_fixture.hpp"

namespace korvane::cli {
namespace {

using nlohmann::json;

// The declaration of `id` on the command at `path` (names below the root) of the fixture tree,
// which declares its arguments as the program does.
Arg declared(const std::vector<std::string>& path, std::string_view id) {
    // Built on the first call and kept, so the pointers taken into the tree below stay valid. The
    // caller gets a copy of the argument and may change it without affecting other tests.
    static const Command root = fixture::root();
    // An empty path skips the loop, so the argument is looked up on the root command itself.
    const Command* cmd = &root;
    for (const auto& name : path) {
        cmd = cmd->find_subcommand(name);
        // A misspelled name in a test ends that test with a message instead of a null dereference.
        if (cmd == nullptr) throw std::runtime_error("no command " + name);
    }
    const Arg* arg = cmd->find_arg(id);
    if (arg == nullptr) throw std::runtime_error("no argument " + std::string(id));
    return *arg;
}

// The path serves twice: its names select the declaration, and joined after "korvane" they form
// the text that picks a default explanation. For example, {"incidents", "list"} becomes "korvane
// incidents list".
json describe(const std::vector<std::string>& path, std::string_view id) {
    std::string text = "korvane";
    for (const auto& name : path) text += " " + name;
    return describe_command_arg(declared(path, id), text);
}

TEST(SchemaArgs, RootOutputOptionMemberForMember) {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object,
    // while {"auto"} becomes an array. An empty array has to be spelled json::array(), because
    // empty braces do not produce one.
    json want = {
        {"action", "set"},
        {"defaultValues", {"auto"}},
        {"dynamicDefault", nullptr},
        {"environment", nullptr},
        {"global", true},
        {"help", "Output format: auto, table, text, json, jsonl, yaml, or csv"},
        {"id", "output"},
        {"long", "output"},
        {"possibleValues", json::array()},
        {"repeatable", false},
        {"required", false},
        {"short", "o"},
        {"type", "string"},
        {"valueCardinality", {{"minimum", 0}, {"maximum", 1}}},
        {"valueHint", "unknown"},
    };
    json got = describe({}, "output");
    // Comparing objects ignores how they print, so the text is checked separately. Its first 30
    // characters reach from the opening brace to the end of the second member's name.
    EXPECT_EQ(got, want) << got.dump(2);
    // Members print in ascending name order.
    EXPECT_EQ(got.dump().substr(0, 30), R"({"action":"set","defaultValues)");
}

TEST(SchemaArgs, HiddenFlagIsDescribedAsBooleanWithItsHelp) {
    // A set_true flag lists "true" and "false" as possible values but has no default value. Its
    // maximum is null, where the options tested here have 1, and nothing in the object says that
    // the flag is hidden.
    json want = {
        {"action", "set_true"},
        {"defaultValues", json::array()},
        {"dynamicDefault", nullptr},
        {"environment", nullptr},
        {"global", true},
        {"help", "Output JSON (alias for --output json)"},
        {"id", "json"},
        {"long", "json"},
        {"possibleValues", {"true", "false"}},
        {"repeatable", false},
        {"required", false},
        {"short", nullptr},
        {"type", "boolean"},
        {"valueCardinality", {{"minimum", 0}, {"maximum", nullptr}}},
        {"valueHint", "unknown"},
    };
    EXPECT_EQ(describe({}, "json"), want);
}

TEST(SchemaArgs, EnvironmentFallbackIsNamed) {
    json instance = describe({}, "instance");
    EXPECT_EQ(instance["environment"], "KORVANE_INSTANCE");
    EXPECT_EQ(instance["global"], false);
    EXPECT_EQ(describe({}, "verbose")["environment"], "KORVANE_VERBOSE");
    // `init` declares its own `instance` without a variable, so sharing an id with the root option
    // does not bring the root's fallback along.
    EXPECT_EQ(describe({"init"}, "instance")["environment"], nullptr);
}

TEST(SchemaArgs, RepeatableFieldAppends) {
    // The id and the long name differ here: lookup uses "fields", while the described flag is
    // "field".
    json field = describe({"incidents", "create"}, "fields");
    EXPECT_EQ(field["long"], "field");
    EXPECT_EQ(field["action"], "append");
    EXPECT_EQ(field["repeatable"], true);
    EXPECT_EQ(field["type"], "string");
    // Repetition shows in `action` and `repeatable`; the maximum stays 1 even though the option
    // may be given many times.
    EXPECT_EQ(field["valueCardinality"], json({{"minimum", 0}, {"maximum", 1}}));
}

TEST(SchemaArgs, DisplayValueIsAnEnumWithItsDynamicDefault) {
    json list = describe({"incidents", "list"}, "display_value");
    EXPECT_EQ(list["type"], "enum");
    EXPECT_EQ(list["possibleValues"], json({"false", "true", "all"}));
    EXPECT_EQ(list["defaultValues"], json::array());
    EXPECT_EQ(list["dynamicDefault"],
              "display values for text output; raw values for machine output");
    // The same id can have a declared default on one command and none on another: `show` declares
    // "all", `list` nothing.
    EXPECT_EQ(describe({"incidents", "show"}, "display_value")["defaultValues"], json({"all"}));
    // A declared default does not remove the explanation.
    EXPECT_EQ(describe({"tables", "list"}, "display_value")["dynamicDefault"],
              list["dynamicDefault"]);
}

TEST(SchemaArgs, TypeFollowsActionPossibleValuesAndId) {
    struct Row {
        std::vector<std::string> path;
        std::string id;
        std::string type;
    };
    // The rows cover the separate ways to a type: certain ids give integer, a flag gives boolean,
    // a fixed set of values gives enum, and the rest fall to string.
    const Row rows[] = {
        {{"incidents", "list"}, "limit", "integer"},
        {{"incidents", "list"}, "offset", "integer"},
        {{"incidents", "watch"}, "interval", "integer"},
        {{"incidents", "watch"}, "count", "integer"},
        {{"attachments", "list"}, "limit", "integer"},
        {{"tui"}, "page_size", "string"},  // a number, but not one of the integer ids
        {{"incidents", "list"}, "active", "boolean"},
        {{"resolve"}, "kind", "enum"},
        {{"completions"}, "shell", "enum"},
        {{"init"}, "method", "enum"},
        {{"incidents", "resolve"}, "notes_file", "string"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(describe(row.path, row.id)["type"], row.type) << row.id;
    }
    EXPECT_EQ(describe({"tui"}, "page_size")["defaultValues"], json({"25"}));
    EXPECT_EQ(describe({"tui"}, "page_size")["possibleValues"], json::array());

    // The kind is set to Text and no row above uses this id, so the integer type has to come from
    // the Count action.
    Arg verbosity = fixture::flag("verbosity", "More output");
    verbosity.kind = ValueKind::Text;
    verbosity.action = ArgAction::Count;
    json counted = describe_command_arg(verbosity, "korvane");
    EXPECT_EQ(counted["type"], "integer");
    EXPECT_EQ(counted["repeatable"], true);
    EXPECT_EQ(counted["valueCardinality"], json({{"minimum", 0}, {"maximum", nullptr}}));
}

TEST(SchemaArgs, PositionalsHaveNoFlagsAndRequiredOnesAMinimum) {
    // A required positional has a minimum of 1, an optional one 0, and both stop at 1. With no
    // flags to print, `long` and `short` are null rather than empty strings.
    json identifier = describe({"incidents", "show"}, "identifier");
    EXPECT_EQ(identifier["long"], nullptr);
    EXPECT_EQ(identifier["short"], nullptr);
    EXPECT_EQ(identifier["required"], true);
    EXPECT_EQ(identifier["valueCardinality"], json({{"minimum", 1}, {"maximum", 1}}));
    json text = describe({"incidents", "note"}, "text");
    EXPECT_EQ(text["required"], false);
    EXPECT_EQ(text["valueCardinality"], json({{"minimum", 0}, {"maximum", 1}}));
    // No help text gives null.
    EXPECT_EQ(describe({"tables", "get"}, "table")["help"], nullptr);
}

TEST(SchemaArgs, PathArgumentsHintAnyPath) {
    EXPECT_EQ(describe({"incidents", "resolve"}, "notes_file")["valueHint"], "anypath");
    EXPECT_EQ(describe({"incidents", "edit"}, "file")["valueHint"], "anypath");
    EXPECT_EQ(describe({"attachments", "upload"}, "file")["valueHint"], "anypath");
    EXPECT_EQ(describe({"attachments", "download"}, "destination")["valueHint"], "anypath");
    // `file` on this same command hints a path, so the hint depends on the argument and not on its
    // command.
    EXPECT_EQ(describe({"attachments", "upload"}, "name")["valueHint"], "unknown");

    // A hint set on the declaration is carried through under its own name.
    Arg url = fixture::option("url", "Where");
    url.value_hint = ValueHint::Url;
    EXPECT_EQ(describe_command_arg(url, "korvane")["valueHint"], "url");
}

TEST(SchemaArgs, SignInArgumentsExplainTheirDefaults) {
    const std::string resuming = "saved profile value when resuming; otherwise ";
    // The first element spells out its type because a range-for cannot deduce one from nested
    // braces alone; the second list then converts to the same vector type.
    for (const auto& path : {std::vector<std::string>{"init"}, {"auth", "login"}}) {
        EXPECT_EQ(describe(path, "instance")["dynamicDefault"], resuming + "prompted");
        EXPECT_EQ(describe(path, "method")["dynamicDefault"],
                  resuming + "detected from the instance login route");
        EXPECT_EQ(describe(path, "scope")["dynamicDefault"], resuming + "useraccount");
        EXPECT_EQ(describe(path, "redirect_uri")["dynamicDefault"],
                  resuming + "http://127.0.0.1:8484/callback");
        // `username` belongs to the same commands but has no explanation, so a matching path is
        // not enough without a matching id.
        EXPECT_EQ(describe(path, "username")["dynamicDefault"], nullptr);
    }
    json method = describe({"init"}, "method");
    EXPECT_EQ(method["possibleValues"], json({"basic", "browser", "bearer", "oauth"}));
    EXPECT_EQ(describe({"incidents", "resolve"}, "state")["dynamicDefault"],
              "the configured Resolved choice; standard value 6 when choices are unavailable");
    // `state` is explained for `resolve` but not for `update`, so here the end of the path
    // decides.
    EXPECT_EQ(describe({"incidents", "update"}, "state")["dynamicDefault"], nullptr);
}

TEST(SchemaArgs, DefaultTextMatchesThePathEndExactly) {
    struct Row {
        std::string_view path;
        std::string_view id;
        bool has_text;
    };
    // The match is on whole text at the end of the path: a capital letter, a trailing space or an
    // extra "s" defeats it, and "ini" is shorter than the ending it would need. What comes before
    // the ending does not matter, so "x incidents resolve" still matches. The last row has a
    // matching path but an id without a text.
    const Row rows[] = {
        {"korvane config init", "method", true},  // any path that ends with "init"
        {"korvane auth login", "scope", true},
        {"korvane Init", "instance", false},
        {"korvane init ", "instance", false},
        {"korvane auth logins", "instance", false},
        {"ini", "instance", false},
        {"", "display_value", true},  // any path
        {"x incidents resolve", "state", true},
        {"korvane incidents resolve", "code", false},
    };
    for (const auto& row : rows) {
        // Checks just whether a text exists; the wording is compared in the tests above. The path
        // is quoted in the message so that a trailing space or an empty path can be seen.
        EXPECT_EQ(schema_default_text(row.path, row.id).has_value(), row.has_text)
            << "'" << row.path << "' " << row.id;
    }
}

TEST(SchemaArgs, ListSkipsHelpAndVersionAndKeepsOrder) {
    Arg help = fixture::flag("help", "Print help");
    help.action = ArgAction::Help;
    Arg version = fixture::flag("version", "Print version");
    version.action = ArgAction::Version;
    std::vector<Arg> args = fixture::root_args();
    // One skipped argument goes into the middle and the other at the end, so dropping them must
    // also close the gap without disturbing the order.
    args.insert(args.begin() + 2, help);
    args.push_back(version);

    auto described = describe_command_args(args, "korvane");
    std::vector<std::string> ids;
    for (const auto& object : described) ids.push_back(object["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"instance", "username", "profile", "output", "json",
                                             "quiet", "verbose", "no_color"}));
    // `output` is at index 3 once `help` is gone; had `help` been kept, it would be at 4. The
    // listed object must equal the one made for the argument alone.
    EXPECT_EQ(described[3], describe({}, "output"));
}

TEST(SchemaArgs, TextsThatAreNotUtf8ShowReplacementCharacters) {
    // Three kinds of bad input: \xff and \xFE can never occur in UTF-8, and \xC3 starts a two-byte
    // sequence that the string ends before completing. A hex escape takes in every hex digit after
    // it, so the character that follows must not be one.
    Arg arg = fixture::option("name", "bad \xff help");
    arg.default_values = {"x\xC3"};
    arg.env = "KORVANE_\xFE";
    json got = describe_command_arg(arg, "korvane");
    EXPECT_EQ(got["help"], "bad \uFFFD help");
    EXPECT_EQ(got["defaultValues"], json({"x\uFFFD"}));
    EXPECT_EQ(got["environment"], "KORVANE_\uFFFD");
    // By default the JSON library throws when it prints a string that is not valid UTF-8, so the
    // bytes must be replaced before the object is built.
    EXPECT_NO_THROW((void)got.dump());
}

}  // namespace
}  // namespace korvane::cli
