/*
 * Runs command lines through the parser and checks what a user would get: the kind of error, its
 * text, whether it goes to stdout, and the exit status. Help and version requests also come back
 * as errors, told apart by kind and by their status of 0, so their tests read r.error() too.
 * help_of turns a help request into its text, and several tests compare such texts with each other
 * instead of with a full copy. The last tests cover single values: how numbers and names are read,
 * and which source a value came from.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include "cli/help.hpp"
#include "cli/tree.hpp"
#include "parse_helpers.hpp"

namespace korvane::cli {
namespace {

using testing::Env;
using testing::joined;
using testing::parse_line;

using K = ParseErrorKind;

// One faulty command line, the kind of error it must give and a fragment of the message. Rows may
// stop after the third member, as env defaults to empty; those that give one put the fault, or one
// half of a conflict, into a KORVANE_ variable.
struct UsageCase {
    std::vector<std::string> args;
    K kind;
    /// A piece of the message that names the fault.
    std::string names;
    Env env = {};
};

// Each line must fail with its own kind and fragment, while the frame around the message is the
// same for the whole table: `error: ` at the start, a usage line after a blank line, and the hint
// about --help at the end.
TEST(Parser, UsageErrorsAreFramedForStderrWithStatusTwo) {
    // A dash does not settle how a word is read: `-1` is taken as the value of --limit, whether
    // separate, after `=` or attached as `-n-1`, and then refused as a number, whereas `-q --all`
    // is an error about --query. 18446744073709551616 is 2^64, one more than 64 bits can hold. Of
    // two conflicting options the message names the one typed first, hence the two rows for
    // --quiet and --verbose. An invalid byte in a rejected value is shown as U+FFFD.
    const std::vector<UsageCase> cases = {
        {{"incidents", "resolve", "X", "--notes", "n"},
         K::MissingRequiredArgument,
         "not provided:\n  --code <CODE>\n"},
        {{"incidents", "resolve", "X", "--code", "C"},
         K::MissingRequiredArgument,
         "<--notes <NOTES>|--notes-file <PATH>>"},
        {{"incidents", "resolve", "X", "--code", "C", "--notes", "a", "--notes-file", "b"},
         K::ArgumentConflict,
         "'--notes <NOTES>' cannot be used with '--notes-file <PATH>'"},
        {{"tables", "get", "incident"}, K::MissingRequiredArgument, "<SYS_ID>"},
        {{"choices", "incident"}, K::MissingRequiredArgument, "<FIELD>"},
        {{"attachments", "list", "incident"}, K::MissingRequiredArgument, "<RECORD>"},
        {{"attachments", "upload", "incident", "INC1"}, K::MissingRequiredArgument, "<FILE>"},
        {{"profile", "use"}, K::MissingRequiredArgument, "<NAME>"},
        {{"completions"}, K::MissingRequiredArgument, "<SHELL>"},
        {{"incidents", "create"}, K::MissingRequiredArgument, "--short-description"},
        {{"auth", "login", "-m", "basic"}, K::UnknownArgument, "'-m'"},
        {{"incidents", "update", "X", "-s", "New"}, K::UnknownArgument, "'-s'"},
        {{"incidents", "list", "--limit", "-1"}, K::ValueValidation, "'-1' for '--limit <LIMIT>'"},
        {{"incidents", "list", "--limit=-1"}, K::ValueValidation, "'-1'"},
        {{"incidents", "list", "-n-1"}, K::ValueValidation, "'-1'"},
        {{"incidents", "list", "--limit", "abc"}, K::ValueValidation, "not a whole number"},
        {{"tables", "list", "x", "--offset", "18446744073709551616"},
         K::ValueValidation,
         "too large"},
        {{"incidents", "watch", "X", "--interval", "0x10"}, K::ValueValidation, "'0x10'"},
        {{"completions", "tcsh"},
         K::InvalidValue,
         "'tcsh' for '<SHELL>'\n  [possible values: bash, elvish, fish, powershell, zsh]"},
        {{"resolve", "person", "x"}, K::InvalidValue, "[possible values: user, group]"},
        {{"resolve", "User", "x"}, K::InvalidValue, "'User'"},
        {{"init", "--method", "password"},
         K::InvalidValue,
         "[possible values: basic, browser, bearer, oauth]"},
        {{"auth", "login", "--method", "token"}, K::InvalidValue, "'token'"},
        {{"init", "--method", "OAuth"}, K::InvalidValue, "'OAuth'"},
        {{"incidents", "show", "X", "--display-value", "yes"},
         K::InvalidValue,
         "[possible values: false, true, all]"},
        {{"tables", "list", "x", "--display-value", "TRUE"}, K::InvalidValue, "'TRUE'"},
        {{"--quiet", "--verbose", "config", "show"},
         K::ArgumentConflict,
         "'--quiet' cannot be used with '--verbose'"},
        {{"--verbose", "--quiet", "config", "show"},
         K::ArgumentConflict,
         "'--verbose' cannot be used with '--quiet'"},
        {{"tables", "list", "x", "--quiet", "-v"}, K::ArgumentConflict, "cannot be used with"},
        {{"--quiet", "tables", "list", "x", "--verbose"},
         K::ArgumentConflict,
         "cannot be used with"},
        {{"config", "show", "--quiet"},
         K::ArgumentConflict,
         "cannot be used with",
         {{"KORVANE_VERBOSE", "true"}}},
        {{"schema", "incident", "--command", "incidents list"},
         K::ArgumentConflict,
         "'--command <COMMAND>'"},
        {{"--profile", "a", "--profile", "b", "config", "show"},
         K::ArgumentConflict,
         "'--profile <PROFILE>' cannot be used multiple times"},
        {{"--profile", "a", "config", "show", "--profile", "b"},
         K::ArgumentConflict,
         "multiple times"},
        {{"-o", "json", "--output=yaml", "config", "show"}, K::ArgumentConflict, "multiple times"},
        {{"incidents", "list", "--all", "--all"}, K::ArgumentConflict, "'--all' cannot be used"},
        {{"--json", "config", "show", "--json"}, K::ArgumentConflict, "multiple times"},
        {{"incidents", "show", "X", "--fields", "a", "--fields", "b"},
         K::ArgumentConflict,
         "multiple times"},
        {{"incidents", "list", "--instance", "x"}, K::UnknownArgument, "'--instance'"},
        {{"incidents", "--version"}, K::UnknownArgument, "'--version'"},
        {{"incidents", "list", "-V"}, K::UnknownArgument, "'-V'"},
        {{"config", "show", "extra"}, K::UnknownArgument, "'extra'"},
        {{"auth", "logout", "a", "b"}, K::UnknownArgument, "'b'"},
        {{"--", "config", "show"}, K::UnknownArgument, "'config'"},
        {{"frobnicate"}, K::InvalidSubcommand, "'frobnicate'"},
        {{"incidents", "frob"}, K::InvalidSubcommand, "'frob'"},
        {{"help", "nosuch"}, K::InvalidSubcommand, "'nosuch'"},
        {{"--json"}, K::MissingSubcommand, "'korvane' requires a subcommand"},
        {{"incidents", "--json"}, K::MissingSubcommand, "'korvane incidents' requires"},
        {{"--json=yes", "config", "show"}, K::UnexpectedValue, "'yes' for '--json'"},
        {{"config", "show", "-v=true"}, K::UnexpectedValue, "'true' for '-v'"},
        {{"config", "show", "-o"}, K::InvalidValue, "a value is required for '--output <OUTPUT>'"},
        {{"tables", "list", "x", "-q", "--all"}, K::InvalidValue, "'--query <QUERY>'"},
        {{"config", "show"},
         K::InvalidValue,
         "'1' for '--verbose'\n  [possible values: true, false]",
         {{"KORVANE_VERBOSE", "1"}}},
        {{"config", "show"}, K::InvalidValue, "'' for '--verbose'", {{"KORVANE_VERBOSE", ""}}},
        {{"tui", "--page-size", "4"}, K::ValueValidation, "page size must be between 5 and 200"},
        {{"tui", "--page-size", "201"}, K::ValueValidation, "page size must be between 5 and 200"},
        {{"tui", "--page-size", "ten"}, K::ValueValidation, "page size must be a whole number"},
        {{"tui", "--page-size", "-5"}, K::ValueValidation, "page size must be a whole number"},
        {{"incidents", "show", "\xff"}, K::InvalidUtf8, "invalid UTF-8"},
        {{"--profile", "w\xc3", "config", "show"}, K::InvalidUtf8, "invalid UTF-8"},
        {{"config", "show"}, K::InvalidUtf8, "invalid UTF-8", {{"KORVANE_PROFILE", "\xff"}}},
        {{"init", "--method", "b\xffsic"}, K::InvalidValue, "'b\uFFFDsic' for '--method <METHOD>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        auto r = parse_line(c.args, c.env);
        // A line that parses by mistake ends the test here, as error() may be read only from a
        // failed result. The checks below use EXPECT, so one wrong message does not hide the rows
        // after it.
        ASSERT_FALSE(r.has_value());
        const ParseError& e = r.error();
        EXPECT_EQ(e.kind(), c.kind) << e.text();
        EXPECT_FALSE(e.to_stdout());
        EXPECT_EQ(e.exit_status(), 2);
        EXPECT_TRUE(e.text().starts_with("error: ")) << e.text();
        // Searches for a fragment, so a row states just what is particular to its fault and stays
        // valid when the wording around it changes.
        EXPECT_NE(e.text().find(c.names), std::string::npos) << e.text();
        // The name `korvane` comes from the first word of the line, which parse_line supplies by
        // default.
        EXPECT_NE(e.text().find("\n\nUsage: korvane "), std::string::npos) << e.text();
        EXPECT_TRUE(e.text().ends_with("\n\nFor more information, try '--help'.\n")) << e.text();
    }
}

// Compares one message in full. The alias `incident` appears as `incidents`, and the program is
// named by the last part of its path, `korvane-dev`. Both missing requirements are listed, with
// the two notes options as a single alternative. The usage line describes the command and not the
// attempt, so it shows <IDENTIFIER> even though `X` was given.
TEST(Parser, UsageLineNamesTheCommandPathAndItsRequirements) {
    auto r = parse_line({"incident", "resolve", "X"}, {}, "/opt/tools/korvane-dev");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              "error: the following required arguments were not provided:\n"
              "  --code <CODE>\n"
              "  <--notes <NOTES>|--notes-file <PATH>>\n"
              "\n"
              "Usage: korvane-dev incidents resolve [OPTIONS] --code <CODE> "
              "<--notes <NOTES>|--notes-file <PATH>> <IDENTIFIER>\n"
              "\n"
              "For more information, try '--help'.\n");
}

// Returns the help text that args produce, and checks on the way that it is a request for stdout
// with status 0. A line that parses gives the marker `<parsed>`, so the caller's comparison fails
// instead of reading an error that is not there. The checks have to be EXPECT, since ASSERT cannot
// be used in a function that returns a value.
std::string help_of(const std::vector<std::string>& args) {
    auto r = parse_line(args);
    if (r.has_value()) return "<parsed>";
    EXPECT_EQ(r.error().kind(), K::HelpRequested) << r.error().text();
    EXPECT_TRUE(r.error().to_stdout());
    EXPECT_EQ(r.error().exit_status(), 0);
    return r.error().text();
}

// Takes one help text for the root and one for `tables list` as references and requires the other
// spellings of the request to give the same text. The content itself is then checked once for each
// of the two.
TEST(Parser, HelpRequestsGoToStdoutFromEveryLevel) {
    const std::string root = help_of({"--help"});
    EXPECT_EQ(help_of({"-h"}), root);
    EXPECT_EQ(help_of({"help"}), root);
    // `bogus` is no command, but it stands after -h, and the help request is answered before that
    // word can become an error.
    EXPECT_EQ(help_of({"--json", "-h", "bogus"}), root);
    EXPECT_TRUE(
        root.starts_with("Fast, safe, human-friendly Korvane operations from the terminal\n\n"
                         "Usage: korvane [OPTIONS] <COMMAND>\n"));
    // ends_with reaches to the last newline, so anything printed after these examples would fail
    // here too.
    EXPECT_TRUE(
        root.ends_with("\n\nGet started:\n"
                       "  korvane init                    Configure and sign in\n"
                       "  korvane doctor                  Check configuration and instance "
                       "access\n"
                       "  korvane incidents mine          See what needs your attention\n"
                       "  korvane schema --command 'incidents list'\n"
                       "                                      Inspect one command for "
                       "automation\n"));
    EXPECT_NE(root.find("  -V, --version"), std::string::npos);
    // `profiles` is a visible alias and is therefore listed beside its command, unlike the hidden
    // `setup` in the next test.
    EXPECT_NE(root.find("Manage named instance profiles [aliases: profiles]"), std::string::npos);
    EXPECT_NE(root.find("[default: auto]"), std::string::npos);

    // The reference for the four forms below: -h or --help after the command, the `help` command,
    // the alias `table`, and a line that already holds valid arguments. A limit of 5 given before
    // -h must not alter the text.
    const std::string tables_list = help_of({"help", "tables", "list"});
    EXPECT_EQ(help_of({"tables", "list", "--help"}), tables_list);
    EXPECT_EQ(help_of({"table", "list", "-h"}), tables_list);
    EXPECT_EQ(help_of({"help", "table", "list"}), tables_list);
    EXPECT_EQ(help_of({"tables", "list", "incident", "--limit", "5", "-h"}), tables_list);
    EXPECT_TRUE(
        tables_list.starts_with("List records from a table\n\n"
                                "Usage: korvane tables list [OPTIONS] <TABLE>\n"));
    // Default and possible values stand on one line in this order, with false first because the
    // list follows the declaration and not the alphabet.
    EXPECT_NE(tables_list.find("[default: false] [possible values: false, true, all]"),
              std::string::npos);
    // The globals of the root are offered at every level, version only at the root.
    EXPECT_NE(tables_list.find("--profile <PROFILE>"), std::string::npos);
    EXPECT_EQ(tables_list.find("--version"), std::string::npos);

    // A help request wins over a missing required argument that follows validation.
    EXPECT_TRUE(help_of({"incidents", "resolve", "-h"})
                    .starts_with("Resolve an incident with its required resolution details\n"));
}

// Looks for what help must not mention: the --json switch, the alias `setup` and the positional
// profile of the sign-in commands. The last line then shows that hiding an argument or an alias
// does not disable it.
TEST(Parser, HelpLeavesOutHiddenArgumentsAndHiddenAliases) {
    const std::string root = help_of({"--help"});
    EXPECT_EQ(root.find("--json"), std::string::npos);
    // The newline and two spaces match the start of an entry in the command list. A plain search
    // for `setup` would hit the description of `init`, which ends in that word.
    EXPECT_EQ(root.find("\n  setup"), std::string::npos);
    EXPECT_NE(root.find("\n  init         Connect an instance with guided, secure setup\n"),
              std::string::npos);
    for (const auto& path : std::vector<std::vector<std::string>>{
             {"init", "--help"}, {"auth", "login", "--help"}, {"auth", "logout", "--help"}}) {
        SCOPED_TRACE(joined(path));
        const std::string h = help_of(path);
        EXPECT_EQ(h.find("[PROFILE]"), std::string::npos) << h;
        // The heading has to vanish along with the hidden positional, or an empty section would be
        // left behind.
        EXPECT_EQ(h.find("\nArguments:"), std::string::npos) << h;
        EXPECT_EQ(h.find("Legacy"), std::string::npos) << h;
        EXPECT_EQ(h.find("--json"), std::string::npos) << h;
    }
    // Hidden, yet accepted.
    EXPECT_TRUE(parse_line({"setup", "--json"}).has_value());
}

// A group with nothing after it answers with the text of its --help, but as a failure: another
// kind, not for stdout, and status 2. This holds just for a line without further arguments;
// `incidents --json` gives MissingSubcommand in the table of usage errors.
TEST(Parser, GroupsWithoutArgumentsShowTheirHelpAsAFailure) {
    // The empty list is the bare program name, and `profiles` shows that an alias behaves like the
    // group it stands for.
    const std::vector<std::vector<std::string>> groups = {
        {},         {"auth"},  {"profile"}, {"profiles"}, {"incidents"}, {"attachments"},
        {"tables"}, {"config"}};
    for (const auto& args : groups) {
        SCOPED_TRACE(joined(args));
        auto r = parse_line(args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), K::HelpOnMissingArguments);
        EXPECT_FALSE(r.error().to_stdout());
        EXPECT_EQ(r.error().exit_status(), 2);
        auto help = args;
        help.push_back("--help");
        // help_of checks the successful form on its own, so this line compares the same text
        // across two different outcomes.
        EXPECT_EQ(r.error().text(), help_of(help));
    }
}

// A version request is answered after another root option, as in `--json --version`, and also
// ahead of a command word, as in `-V incidents`, where the command no longer matters. That the
// option is unknown below the root is covered by the usage errors.
TEST(Parser, VersionOnlyAtTheRoot) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-V"}, {"--json", "--version"}, {"-V", "incidents"}}) {
        SCOPED_TRACE(joined(args));
        auto r = parse_line(args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), K::VersionRequested);
        // The version is written out here, so this text has to change together with the version
        // the program reports.
        EXPECT_EQ(r.error().text(), "korvane 0.5.3\n");
        EXPECT_TRUE(r.error().to_stdout());
        EXPECT_EQ(r.error().exit_status(), 0);
    }
}

// The model answers a version request that comes first without the tree; every command line
// must get the parser's own answer all the same, near misses included.
TEST(Parser, VersionAnsweredWithoutTheTreeIsTheParsersAnswer) {
    // `1` is not an accepted value for KORVANE_VERBOSE, so a parse that gets as far as this
    // variable fails. Running the lines with and without it shows whether both routes agree on
    // which comes first, the version or that error.
    const Env broken_fallback = {{"KORVANE_VERBOSE", "1"}};
    // The near misses vary one thing at a time: `-Vq` and `-Vh` put a letter after V, `-hV` and
    // `-vV` one before it, `--version=1` adds a value, `--versio` and `--versions` are a letter
    // short or long, and after `--` the word is no longer an option.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"},
                                                                  {"-V"},
                                                                  {"-Vq"},
                                                                  {"-Vh"},
                                                                  {"-V", "--bogus"},
                                                                  {"--version", "help"},
                                                                  {"--version", "--output"},
                                                                  {"--version=1"},
                                                                  {"--versio"},
                                                                  {"--versions"},
                                                                  {"-hV"},
                                                                  {"-vV"},
                                                                  {"--", "--version"},
                                                                  {"incidents", "-V"},
                                                                  {"V"},
                                                                  {"-"},
                                                                  {}}) {
        for (const Env& env : {Env{}, broken_fallback}) {
            SCOPED_TRACE(joined(args) + (env.empty() ? "" : " (KORVANE_VERBOSE=1)"));
            // Assembled here and not by parse_line, because the same words, program name included,
            // go to parse, Cli::parse_args and asks_version_first.
            std::vector<std::string> raw{"korvane"};
            raw.insert(raw.end(), args.begin(), args.end());
            util::Environment environment;
            for (const auto& [name, value] : env) environment.set(name, value);
            // The reference answer, from the full command tree.
            auto direct = parse(build_command(), raw, environment);
            // The route a real program run takes, which may answer early; it gets the same words
            // and the same environment.
            auto modelled = Cli::parse_args(raw, environment);
            // Not every version request is seen early (`-vV` is one); every one seen is one.
            if (asks_version_first(raw)) {
                ASSERT_FALSE(direct.has_value());
                EXPECT_EQ(direct.error().kind(), K::VersionRequested);
            }
            // Both routes must agree on success or failure before error() is read from either; a
            // line that parses has no error to compare, so the loop moves on.
            ASSERT_EQ(direct.has_value(), modelled.has_value());
            if (direct) continue;
            EXPECT_EQ(modelled.error().kind(), direct.error().kind());
            EXPECT_EQ(modelled.error().text(), direct.error().text());
        }
    }
}

// One plus sign and leading zeros are allowed, so `+7` and `007` are both 7. 18446744073709551615
// is 2^64 - 1, the largest value that fits; 2^64 and the longer run of nines must fail and not
// wrap round to a small number. A minus sign is refused even for zero, and U+0661 is a digit in
// Unicode but not in ASCII.
TEST(ValueParsers, WholeNumbersAreUnsignedDecimalAndNeverWrap) {
    const std::vector<std::pair<std::string, std::uint64_t>> good = {
        {"0", 0}, {"+7", 7}, {"007", 7}, {"18446744073709551615", UINT64_MAX}};
    // The result equals want only if it holds a value, so a failed parse is caught here as well.
    for (const auto& [text, want] : good) EXPECT_EQ(parse_whole_number(text), want) << text;
    for (const std::string bad :
         {"", "+", "++1", "-0", "-1", " 1", "1 ", "0x10", "1e2", "1_000", "1.0", "\u0661",
          "18446744073709551616", "99999999999999999999999"})
        EXPECT_FALSE(parse_whole_number(bad).has_value()) << bad;
}

// Separates two faults: text that is no whole number, and a number outside 5 to 200, where both
// ends are allowed. `-5` belongs to the first, as the sign is refused before the range matters. So
// does 123456789012345678901, which has 21 digits and exceeds 64 bits: it gets the message about
// whole numbers, not the one about the range.
TEST(ValueParsers, PageSizeMessages) {
    const std::string not_number = "page size must be a whole number";
    const std::string out_of_range = "page size must be between 5 and 200";
    const std::vector<std::pair<std::string, std::expected<std::uint64_t, std::string>>> cases = {
        {"5", 5},
        {"200", 200},
        {"+25", 25},
        {"025", 25},
        {"4", std::unexpected(out_of_range)},
        {"201", std::unexpected(out_of_range)},
        {"0", std::unexpected(out_of_range)},
        {"ten", std::unexpected(not_number)},
        {"-5", std::unexpected(not_number)},
        {"1e2", std::unexpected(not_number)},
        {"", std::unexpected(not_number)},
        {"+", std::unexpected(not_number)},
        {"123456789012345678901", std::unexpected(not_number)},
    };
    // Comparing the two expected objects covers number and message in one step; a value and an
    // error are never equal.
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_page_size(text), want) << text;
}

// The aliases `session` and `sso` both give Browser, and `o-auth` gives OAuth. What the user gets
// to see, in the error for a wrong name and in help, is limited to the four main names.
TEST(ValueParsers, NamedKindsAcceptAliasesButListOnlyNames) {
    const std::vector<std::pair<std::string, AuthMethod>> methods = {
        {"basic", AuthMethod::Basic},     {"browser", AuthMethod::Browser},
        {"session", AuthMethod::Browser}, {"sso", AuthMethod::Browser},
        {"bearer", AuthMethod::Bearer},   {"oauth", AuthMethod::OAuth},
        {"o-auth", AuthMethod::OAuth}};
    for (const auto& [text, want] : methods) {
        auto r = parse_line({"init", "--method", text});
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(std::get<Init>(r->command).method, want) << text;
    }
    // `sessions` is one letter longer than an alias, so this also shows that an alias has to match
    // in full. The search below leaves out `session`, because the message quotes the rejected
    // word, which contains it.
    auto bad = parse_line({"init", "--method", "sessions"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text().find("sso"), std::string::npos);
    EXPECT_EQ(bad.error().text().find("o-auth"), std::string::npos);

    const std::string help = help_of({"init", "--help"});
    EXPECT_NE(help.find("[possible values: basic, browser, bearer, oauth]"), std::string::npos);
}

// One parse shows the four possible origins side by side: profile is on the line, username in the
// environment, output falls back to its declared default, and instance is given nowhere and has no
// default, so its source is nullopt.
TEST(Matches, ValuesComeWithTheirSource) {
    const Command root = build_command();
    const std::vector<std::string> raw = {"korvane", "--profile", "p", "config", "show"};
    const util::Environment env{{"KORVANE_USERNAME", "ada"}};
    auto m = parse(root, raw, env);
    ASSERT_TRUE(m.has_value()) << m.error().text();
    EXPECT_EQ(m->source("profile"), ValueSource::CommandLine);
    EXPECT_EQ(m->source("username"), ValueSource::Environment);
    EXPECT_EQ(m->source("output"), ValueSource::Default);
    EXPECT_EQ(m->source("instance"), std::nullopt);
    // profile holds text, so asking for a bool is a mistake in the calling code and not in the
    // command line. It is therefore reported by an exception and not as a ParseError.
    EXPECT_THROW(m->take_one<bool>("profile"), std::logic_error);
}

}  // namespace
}  // namespace korvane::cli
