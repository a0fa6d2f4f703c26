/*
 * Checks that command lines turn into the right values of the typed command model. A table pairs
 * argument lists with the exact command expected from them; one test parses each row and compares
 * whole values, and a second walks the declared command tree to see that the table names the
 * options of each leaf. A row's leaf name ties the two together: the first test verifies it and
 * the second uses it as its key. The remaining tests cover the root options, which may come from
 * different depths of the line or from the environment, and paths that are not valid UTF-8.
 */
#include "cli/model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "cli/tree.hpp"
#include "parse_helpers.hpp"

namespace korvane::cli {
namespace {

using testing::Env;
using testing::joined;
using testing::parse_line;

using IC = IncidentsCommand;
using AC = AttachmentsCommand;
using TC = TablesCommand;

// Wraps a leaf's payload the way parsing delivers a nested command: the payload goes into the
// `command` variant of the set, and the set becomes the active alternative of CliCommand. The
// caller has to name Set, while Payload is deduced, so in_set<IC>(IC::List{}) gives a CliCommand
// holding an IncidentsCommand that holds a List.
template <typename Set, typename Payload>
CliCommand in_set(Payload p) {
    Set set;
    set.command = std::move(p);
    // Naming the alternative with in_place_type leaves no choice between the variant's
    // alternatives to overload resolution.
    return CliCommand(std::in_place_type<Set>, std::move(set));
}

// Builds a T whose SignInArgs part is a copy of args. `init` and `auth login` share that base, so
// one set of expected values serves both rows; members that T adds itself keep their defaults.
template <typename T>
T with_sign_in(const SignInArgs& args) {
    T out;
    // The cast makes the base subobject the target, so T needs no assignment from SignInArgs of
    // its own.
    static_cast<SignInArgs&>(out) = args;
    return out;
}

// The values that kSignInLine has to parse to. The two must be changed together: an argument added
// to the line but not set here makes both the `init` and the `auth login` row fail.
SignInArgs every_sign_in_arg() {
    SignInArgs a;
    a.legacy_profile = "work";
    a.instance = "dev";
    a.method = AuthMethod::Browser;
    a.username = "ada";
    a.client_id = "cid";
    a.scope = "useraccount";
    a.redirect_uri = "http://127.0.0.1:9000/cb";
    a.secret_stdin = a.insecure_storage = a.no_browser = a.read_only = true;
    return a;
}

// The sign-in arguments as typed, without command words, so that concat can put them after `init`
// or `auth login`. The leading positional `work` lands in legacy_profile, and the method is
// written as the alias `sso`, which has to come out as AuthMethod::Browser.
const std::vector<std::string> kSignInLine = {"work",
                                              "--instance",
                                              "dev",
                                              "--method",
                                              "sso",
                                              "--username",
                                              "ada",
                                              "--client-id",
                                              "cid",
                                              "--scope",
                                              "useraccount",
                                              "--redirect-uri",
                                              "http://127.0.0.1:9000/cb",
                                              "--secret-stdin",
                                              "--insecure-storage",
                                              "--no-browser",
                                              "--read-only"};

// Takes a by value and grows that copy, while b, here the shared kSignInLine, is only read.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One command line and what it must become. The parsed command is compared with want as a whole,
// and leaf is checked separately against the tree, so a row that uses an alias still has to name
// the command it leads to.
struct Row {
    /// The leaf reached, by canonical names ("incidents list").
    std::string leaf;
    // The words after the program name, which parse_line puts in front.
    std::vector<std::string> args;
    // Compared with ==, so a field that the row does not mention must equal what the line leaves
    // it at, its default included.
    CliCommand want;
    /// The row gives every argument of its leaf (checked against the declarations).
    bool gives_everything = false;
};

// Builds the table anew on each call. The payloads are written as aggregates, so their values
// follow the order of the fields, and a field inserted in the middle of a struct shifts those
// behind it. Rows with few arguments pin the defaults. Rows ending in true feed the coverage test,
// which merges the words of rows that share a leaf.
std::vector<Row> rows() {
    std::vector<Row> r;
    r.push_back(
        {"init", concat({"init"}, kSignInLine), with_sign_in<Init>(every_sign_in_arg()), true});
    // Without arguments the result must equal a default-constructed Init, which ties the parser's
    // defaults to those of the struct.
    r.push_back({"init", {"init"}, Init{}});
    {
        Init i;
        i.method = AuthMethod::OAuth;
        // `setup` is an alias of `init` and `o-auth` one of the method `oauth`. The leaf is still
        // `init`, as canonical_path reports declared names and not the words typed.
        r.push_back({"init", {"setup", "--method", "o-auth"}, i});
    }
    // The same words as for `init`, now after two command words, and with the expected payload
    // nested in AuthCommand.
    r.push_back({"auth login", concat({"auth", "login"}, kSignInLine),
                 in_set<AuthCommand>(with_sign_in<AuthCommand::Login>(every_sign_in_arg())), true});
    r.push_back({"auth login", {"auth", "login"}, in_set<AuthCommand>(AuthCommand::Login{})});
    r.push_back({"auth logout",
                 {"auth", "logout", "work"},
                 in_set<AuthCommand>(AuthCommand::Logout{"work"}),
                 true});
    r.push_back({"auth status",
                 {"auth", "status", "--offline"},
                 in_set<AuthCommand>(AuthCommand::Status{true}),
                 true});
    r.push_back(
        {"auth status", {"auth", "status"}, in_set<AuthCommand>(AuthCommand::Status{false})});
    // Marked true although there is nothing to give: the coverage test fails a leaf that has no
    // entry, and entries come from marked rows.
    r.push_back({"profile list",
                 {"profiles", "list"},
                 in_set<ProfileCommand>(ProfileCommand::List{}),
                 true});
    r.push_back({"profile use",
                 {"profile", "use", "work"},
                 in_set<ProfileCommand>(ProfileCommand::Use{"work"}),
                 true});
    r.push_back({"profile remove",
                 {"profile", "remove", "work", "--yes"},
                 in_set<ProfileCommand>(ProfileCommand::Remove{"work", true}),
                 true});
    r.push_back({"tui",
                 {"tui", "sys_user", "-q", "active=true", "--page-size", "50"},
                 Tui{"sys_user", "active=true", 50},
                 true});
    // Pins the defaults of `tui`: the table incident, no query and a page size of 25.
    r.push_back({"tui", {"tui"}, Tui{"incident", std::nullopt, 25}});

    // Limit and offset get different numbers, 10 and 20, so a mix-up of the two cannot go
    // unnoticed.
    r.push_back({"incidents list",
                 {"incidents", "list", "-q", "active=true", "--active", "-n", "10", "--offset",
                  "20", "--all", "--fields", "number,state", "--display-value", "true"},
                 in_set<IC>(IC::List{"active=true", true, 10, 20, true, "number,state",
                                     DisplayValue::True}),
                 true});
    r.push_back({"incidents list", {"incident", "list"}, in_set<IC>(IC::List{})});
    // A leading plus sign is allowed in a number, so `+7` is expected as 7.
    r.push_back({"incidents mine",
                 {"incidents", "mine", "--query", "priority=1", "--limit", "+7", "--all",
                  "--display-value", "all"},
                 in_set<IC>(IC::Mine{"priority=1", 7, true, DisplayValue::All}),
                 true});
    r.push_back({"incidents mine", {"incidents", "mine"}, in_set<IC>(IC::Mine{})});
    r.push_back(
        {"incidents show",
         {"incidents", "show", "INC0010001", "--fields", "number", "--display-value", "false"},
         in_set<IC>(IC::Show{"INC0010001", "number", DisplayValue::False}),
         true});
    // Left out, the display value is All here. The default differs between commands: `tables list`
    // below falls back to False.
    r.push_back({"incidents show",
                 {"incidents", "show", "INC0010001"},
                 in_set<IC>(IC::Show{"INC0010001", std::nullopt, DisplayValue::All})});
    // A repeated --field collects its values in the order typed. `a=1` and `a=2` both stay, as
    // parsing neither merges nor replaces entries with the same key. Impact and urgency are
    // expected as the text `2` and `1`, not as numbers.
    r.push_back({"incidents create",
                 {"incidents",
                  "create",
                  "-s",
                  "Printer down",
                  "-d",
                  "Floor 3",
                  "--category",
                  "hardware",
                  "--impact",
                  "2",
                  "--urgency",
                  "1",
                  "--assignment-group",
                  "Service Desk",
                  "--assignee",
                  "ada",
                  "--field",
                  "a=1",
                  "--field",
                  "a=2"},
                 in_set<IC>(IC::Create{"Printer down",
                                       "Floor 3",
                                       "hardware",
                                       "2",
                                       "1",
                                       "Service Desk",
                                       "ada",
                                       {"a=1", "a=2"}}),
                 true});
    // Gives the required option alone; the empty braces stand for optional values that stay unset
    // and, at the end, for an empty list of fields.
    r.push_back({"incidents create",
                 {"incidents", "create", "--short-description", "x"},
                 in_set<IC>(IC::Create{"x", {}, {}, {}, {}, {}, {}, {}})});
    // A --field value without an equals sign passes through unchanged, so a malformed pair is no
    // parse error.
    r.push_back(
        {"incidents update",
         {"incidents", "update", "INC1", "--short-description", "New", "--description", "Long",
          "--state", "2", "--assignee", "bob", "--work-notes", "checked", "--field",
          "no-equals-sign"},
         in_set<IC>(IC::Update{"INC1", "New", "Long", "2", "bob", "checked", {"no-equals-sign"}}),
         true});
    // A lone `-` is accepted as the value of --notes-file, not taken for an option, and reaches
    // the model as the path `-`.
    r.push_back({"incidents resolve",
                 {"incidents", "resolve", "INC1", "--code", "Solved", "--notes-file", "-",
                  "--state", "6", "--field", "close_notes=x", "--refresh", "--dry-run"},
                 in_set<IC>(IC::Resolve{"INC1",
                                        "Solved",
                                        std::nullopt,
                                        std::filesystem::path("-"),
                                        "6",
                                        {"close_notes=x"},
                                        true,
                                        true}),
                 false});
    r.push_back({"incidents resolve",
                 {"incidents", "resolve", "INC1", "--code", "Solved", "--notes", "Rebooted"},
                 in_set<IC>(IC::Resolve{
                     "INC1", "Solved", "Rebooted", std::nullopt, std::nullopt, {}, false, false})});
    r.push_back({"incidents edit",
                 {"incidents", "edit", "INC1", "--file", "edit.yaml", "--dry-run", "--yes"},
                 in_set<IC>(IC::Edit{"INC1", std::filesystem::path("edit.yaml"), true, true}),
                 true});
    // The note text and --file are accepted on one line, unlike --notes and --notes-file of
    // `incidents resolve`, which exclude each other.
    r.push_back(
        {"incidents note",
         {"incidents", "note", "INC1", "Called the user", "--file", "n.txt", "--dry-run"},
         in_set<IC>(IC::Note{"INC1", "Called the user", std::filesystem::path("n.txt"), true}),
         true});
    r.push_back({"incidents note",
                 {"incidents", "note", "INC1"},
                 in_set<IC>(IC::Note{"INC1", std::nullopt, std::nullopt, false})});
    // After `--` a word is positional even if it starts with dashes, so `--not-an-option` becomes
    // the note text instead of an unknown option.
    r.push_back({"incidents note",
                 {"incidents", "note", "INC1", "--", "--not-an-option"},
                 in_set<IC>(IC::Note{"INC1", "--not-an-option", std::nullopt, false})});
    r.push_back({"incidents assign",
                 {"incidents", "assign", "INC1", "--to", "@me", "--group", "Network", "--dry-run"},
                 in_set<IC>(IC::Assign{"INC1", "@me", "Network", true}),
                 true});
    r.push_back({"incidents open",
                 {"incidents", "open", "INC1", "--print"},
                 in_set<IC>(IC::Open{"INC1", true}),
                 true});
    // An interval of 0 passes parsing and is kept as 0. It must not be confused with an interval
    // left out, which the next row expects as 5.
    r.push_back(
        {"incidents watch",
         {"incidents", "watch", "INC1", "--interval", "0", "--count", "3", "--fields", "state"},
         in_set<IC>(IC::Watch{"INC1", 0, 3, "state"}),
         true});
    r.push_back({"incidents watch",
                 {"incidents", "watch", "INC1"},
                 in_set<IC>(IC::Watch{"INC1", 5, std::nullopt, std::nullopt})});

    r.push_back({"attachments list",
                 {"attachment", "list", "incident", "INC1", "-n", "5", "--all"},
                 in_set<AC>(AC::List{"incident", "INC1", 5, true}),
                 true});
    // Without -n the limit for attachments is 100, and --all is off.
    r.push_back({"attachments list",
                 {"attachments", "list", "incident", "INC1"},
                 in_set<AC>(AC::List{"incident", "INC1", 100, false})});
    // The path has to stay as typed: std::filesystem::path compares without normalising, so a
    // result of `logs/app.log` would not equal `./logs/app.log`.
    r.push_back({"attachments upload",
                 {"attachments", "upload", "incident", "INC1", "./logs/app.log", "--name",
                  "app.log", "--content-type", "text/plain", "--dry-run"},
                 in_set<AC>(AC::Upload{"incident", "INC1", std::filesystem::path("./logs/app.log"),
                                       "app.log", "text/plain", true}),
                 true});
    r.push_back({"attachments download",
                 {"attachments", "download", "abc", "-", "--force"},
                 in_set<AC>(AC::Download{"abc", std::filesystem::path("-"), true}),
                 true});
    r.push_back({"attachments download",
                 {"attachments", "download", "abc"},
                 in_set<AC>(AC::Download{"abc", std::nullopt, false})});
    r.push_back({"attachments delete",
                 {"attachments", "delete", "abc", "--yes", "--dry-run"},
                 in_set<AC>(AC::Delete{"abc", true, true}),
                 true});

    r.push_back(
        {"tables list",
         {"table", "list", "incident", "-q", "active=true", "--fields", "number", "-n", "10",
          "--offset", "20", "--all", "--display-value", "all"},
         in_set<TC>(TC::List{"incident", "active=true", "number", 10, 20, true, DisplayValue::All}),
         true});
    // A limit of 0 is an ordinary value and is stored as such. The other fields show the defaults:
    // offset 0, no --all and display value False.
    r.push_back({"tables list",
                 {"tables", "list", "incident", "--limit", "0"},
                 in_set<TC>(TC::List{"incident", std::nullopt, std::nullopt, 0, 0, false,
                                     DisplayValue::False})});
    r.push_back(
        {"tables get",
         {"tables", "get", "incident", "abc", "--fields", "number", "--display-value", "true"},
         in_set<TC>(TC::Get{"incident", "abc", "number", DisplayValue::True}),
         true});
    r.push_back({"tables get",
                 {"tables", "get", "incident", "abc"},
                 in_set<TC>(TC::Get{"incident", "abc", std::nullopt, DisplayValue::All})});
    // --data is kept as typed: `-` here and the JSON text in the row for `tables update` come back
    // unchanged.
    r.push_back(
        {"tables create",
         {"tables", "create", "incident", "--data", "-", "--field", "a=1", "--field", "b=2"},
         in_set<TC>(TC::Create{"incident", "-", {"a=1", "b=2"}}),
         true});
    r.push_back({"tables update",
                 {"tables", "update", "incident", "abc", "--data", "{\"a\":1}", "--field", "b=2"},
                 in_set<TC>(TC::Update{"incident", "abc", "{\"a\":1}", {"b=2"}}),
                 true});
    // An update with neither --data nor --field still parses, giving no data and an empty list of
    // fields.
    r.push_back({"tables update",
                 {"tables", "update", "incident", "abc"},
                 in_set<TC>(TC::Update{"incident", "abc", std::nullopt, {}})});
    r.push_back({"tables delete",
                 {"tables", "delete", "incident", "abc", "--yes"},
                 in_set<TC>(TC::Delete{"incident", "abc", true}),
                 true});

    r.push_back(
        {"config show", {"config", "show"}, in_set<ConfigCommand>(ConfigCommand::Show{}), true});
    r.push_back(
        {"config init", {"config", "init"}, in_set<ConfigCommand>(ConfigCommand::Init{}), true});
    r.push_back(
        {"config path", {"config", "path"}, in_set<ConfigCommand>(ConfigCommand::Path{}), true});
    r.push_back({"doctor", {"doctor", "--offline"}, Doctor{true}, true});
    // The command path is a single word with a space inside, as a shell passes it when quoted. A
    // table name and --command conflict, so they are tried in separate rows, and the coverage test
    // enters this leaf's options itself.
    r.push_back({"schema",
                 {"schema", "--command", "incidents list", "--refresh"},
                 Schema{std::nullopt, "incidents list", true}});
    r.push_back({"schema", {"schema", "incident"}, Schema{"incident", std::nullopt, false}});
    r.push_back({"choices",
                 {"choices", "incident", "state", "--refresh"},
                 Choices{"incident", "state", true},
                 true});
    r.push_back({"resolve",
                 {"resolve", "group", "Service Desk"},
                 Resolve{ResolveKind::Group, "Service Desk"},
                 true});
    r.push_back(
        {"completions", {"completions", "powershell"}, Completions{ShellKind::PowerShell}, true});
    return r;
}

// Follows the words down from root and joins the declared names of the commands it meets:
// {"incident", "list", "-q"} gives `incidents list`. The walk ends at the first word that is no
// subcommand of the current command, so the command words must come first; a leading option would
// give an empty path. The rows with aliases pass only if find_subcommand resolves those too.
std::string canonical_path(const Command& root, const std::vector<std::string>& args) {
    std::string path;
    const Command* c = &root;
    for (const auto& a : args) {
        const Command* s = c->find_subcommand(a);
        if (s == nullptr) break;
        path += (path.empty() ? "" : " ") + s->name;
        c = s;
    }
    return path;
}

// Parses each row with an empty environment and compares the whole command at once. The root
// options checked after that must be at their defaults, as no row gives one of them. The last
// check confirms the row's leaf name, on which the coverage test depends.
TEST(Model, EveryLeafReadsBackEveryField) {
    const Command root = build_command();
    for (const Row& row : rows()) {
        SCOPED_TRACE(joined(row.args));
        auto cli = parse_line(row.args);
        // ASSERT ends the test here because the lines below dereference the result, which is
        // undefined when it holds an error.
        ASSERT_TRUE(cli.has_value()) << cli.error().text();
        EXPECT_TRUE(cli->command == row.want);
        EXPECT_EQ(cli->output, "auto");
        EXPECT_FALSE(cli->json || cli->quiet || cli->verbose || cli->no_color);
        EXPECT_EQ(canonical_path(root, row.args), row.leaf);
    }
}

// Guards the table above against the declarations: every leaf has a row that names each of its
// options, so an argument added to the tree without a model field shows up here.
TEST(Model, RowsCoverEveryLeafAndOption) {
    // The tree is the authority here: the walk starts from the declarations, so a new leaf without
    // a row is found as well.
    const Command root = build_command();
    // The words given for each leaf, in one flat set where option names, values and command words
    // are mixed. That is enough for a lookup by option name, as long as no value in a marked row
    // is spelled like an option.
    std::map<std::string, std::set<std::string>> given;
    for (const Row& row : rows())
        if (row.gives_everything) given[row.leaf].insert(row.args.begin(), row.args.end());
    // the resolve row cannot give both notes options; its second row gives --notes
    given["incidents resolve"].insert(
        {"--code", "--notes-file", "--notes", "--state", "--field", "--refresh", "--dry-run"});
    // No schema row is marked as complete, so without this line the leaf would have no entry and
    // the walk would fail.
    given["schema"].insert({"--command", "--refresh"});
    // Walks the tree depth first, handing the path down, and checks the options at the leaves. It
    // is a std::function because the lambda has to call itself by name; it captures that name by
    // reference, so it can run only while visit is in scope.
    std::function<void(const Command&, const std::string&)> visit = [&](const Command& c,
                                                                        const std::string& path) {
        for (const auto& s : c.subcommands) visit(s, path.empty() ? s.name : path + " " + s.name);
        // Groups and the root have no rows of their own, so only a command without subcommands is
        // checked further.
        if (!c.subcommands.empty() || path.empty()) return;
        SCOPED_TRACE(path);
        // A failed ASSERT returns from this call of the lambda alone, so the walk goes on with the
        // other leaves. It also keeps given[path] below from quietly inserting an empty set.
        ASSERT_TRUE(given.contains(path));
        for (const auto& a : c.args) {
            // A positional has no option name to search for, so one that the rows leave out is not
            // reported here.
            if (a.positional()) continue;
            // Either spelling counts, `--limit` or `-n`. The lookup needs the option as a word of
            // its own: `-n5` or `--limit=5` would not be found, so marked rows write the value as
            // a separate word. A non-positional argument must have a long flag, which is
            // dereferenced here.
            const bool named =
                given[path].contains("--" + *a.long_flag) ||
                (a.short_flag && given[path].contains(std::string("-") + *a.short_flag));
            EXPECT_TRUE(named) << a.id;
        }
    };
    visit(root, "");
}

// Each case parses a line with its own environment and hands the result to its check. Together
// they place root options before, between and after the command words, use the value forms `-o
// yaml`, `-ojson`, `-o=jsonl` and `--output=csv`, and let the line win over the environment. They
// also keep the root's --instance apart from the one that `auth login` declares.
TEST(Model, RootOptionsReachTheRootFromEveryLevel) {
    // Returns a reference into the Cli, valid as long as that object. std::get throws if another
    // command was parsed, which fails the test.
    auto login = [](const Cli& c) -> const AuthCommand::Login& {
        return std::get<AuthCommand::Login>(std::get<AuthCommand>(c.command).command);
    };
    struct Case {
        std::vector<std::string> args;
        // The complete environment of the case, so with an empty one the declared defaults show.
        Env env;
        std::function<void(const Cli&)> check;
    };
    // The cases with `xml` and with an empty `--output=` expect the text as given: parsing does
    // not limit --output to known formats.
    const std::vector<Case> cases = {
        {{"incidents", "list", "--json", "--profile", "work"},
         {},
         [](const Cli& c) {
             EXPECT_TRUE(c.json);
             EXPECT_EQ(c.profile, "work");
         }},
        {{"-o", "yaml", "tables", "list", "incident"},
         {},
         [](const Cli& c) { EXPECT_EQ(c.output, "yaml"); }},
        {{"tables", "list", "incident", "--output=csv"},
         {},
         [](const Cli& c) { EXPECT_EQ(c.output, "csv"); }},
        {{"tables", "list", "incident", "-ojson"},
         {},
         [](const Cli& c) { EXPECT_EQ(c.output, "json"); }},
        {{"-o=jsonl", "config", "show"}, {}, [](const Cli& c) { EXPECT_EQ(c.output, "jsonl"); }},
        {{"--output", "xml", "config", "show"},
         {},
         [](const Cli& c) { EXPECT_EQ(c.output, "xml"); }},
        {{"--output=", "config", "show"}, {}, [](const Cli& c) { EXPECT_EQ(c.output, ""); }},
        {{"config", "show", "-v", "--no-color"},
         {},
         [](const Cli& c) {
             EXPECT_TRUE(c.verbose);
             EXPECT_TRUE(c.no_color);
         }},
        {{"incidents", "--quiet", "list"}, {}, [](const Cli& c) { EXPECT_TRUE(c.quiet); }},
        {{"--instance", "x", "incidents", "list"},
         {},
         [](const Cli& c) { EXPECT_EQ(c.instance, "x"); }},
        {{"--instance", "dev", "auth", "login"},
         {},
         [&](const Cli& c) {
             // Before the command words --instance belongs to the root, and the login's own field
             // stays unset.
             EXPECT_EQ(c.instance, "dev");
             EXPECT_EQ(login(c).instance, std::nullopt);
         }},
        {{"auth", "login", "--instance", "dev"},
         {{"KORVANE_INSTANCE", "envhost"}},
         [&](const Cli& c) {
             // After `auth login` the same option belongs to the login, which gets `dev`. The root
             // sees nothing on the line for its own instance and so takes `envhost` from the
             // variable.
             EXPECT_EQ(c.instance, "envhost");
             EXPECT_EQ(login(c).instance, "dev");
         }},
        {{"config", "show"},
         {{"KORVANE_PROFILE", "work"}, {"KORVANE_USERNAME", "ada"}, {"KORVANE_VERBOSE", "true"}},
         [](const Cli& c) {
             EXPECT_EQ(c.profile, "work");
             EXPECT_EQ(c.username, "ada");
             EXPECT_TRUE(c.verbose);
         }},
        {{"config", "show", "--profile", "home"},
         {{"KORVANE_PROFILE", "work"}},
         [](const Cli& c) { EXPECT_EQ(c.profile, "home"); }},
        {{"config", "show", "--quiet"},
         {{"KORVANE_VERBOSE", "false"}},
         [](const Cli& c) {
             // A variable holding `false` counts as verbose not being set. With `true` the same
             // line would fail, because --quiet and --verbose exclude each other.
             EXPECT_FALSE(c.verbose);
             EXPECT_TRUE(c.quiet);
         }},
        {{"config", "show"},
         {},
         [](const Cli& c) {
             EXPECT_EQ(c.instance, std::nullopt);
             EXPECT_EQ(c.username, std::nullopt);
             EXPECT_EQ(c.profile, std::nullopt);
             EXPECT_EQ(c.output, "auto");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        auto cli = parse_line(c.args, c.env);
        ASSERT_TRUE(cli.has_value()) << cli.error().text();
        c.check(*cli);
    }
}

// Paths are the operating system's bytes; only text must be UTF-8.
TEST(Model, PathsKeepRawBytes) {
    // The byte 0xE9 followed by a dot is not valid UTF-8; in a text option such as --profile it
    // would be refused.
    auto cli = parse_line({"incidents", "edit", "INC1", "--file", "caf\xe9.yaml"});
    ASSERT_TRUE(cli.has_value()) << cli.error().text();
    const auto& edit = std::get<IC::Edit>(std::get<IC>(cli->command).command);
    ASSERT_TRUE(edit.file);
    // native() returns the stored string without conversion, so the comparison is byte for byte.
    EXPECT_EQ(edit.file->native(), "caf\xe9.yaml");

    // The same rule for a positional path, with two bytes that cannot occur in UTF-8 at all.
    auto dl = parse_line({"attachments", "download", "abc", "\xff\xfe/out"});
    ASSERT_TRUE(dl.has_value()) << dl.error().text();
    EXPECT_EQ(std::get<AC::Download>(std::get<AC>(dl->command).command).destination->native(),
              "\xff\xfe/out");
}

}  // namespace
}  // namespace korvane::cli
