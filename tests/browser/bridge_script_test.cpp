/*
 * Checks the PowerShell text that build_bridge_script makes by writing three values, as
 * hexadecimal, into the placeholders of BRIDGE_SCRIPT. The first tests compare plain text: the
 * encoding, the embedded template and the filled placeholders. The BridgeScriptTree tests then
 * share one filled script, kept both as text and as a parsed tree, and check the order of its
 * parts and where they are nested by comparing offsets and ancestors. The last test parses the
 * bare template beside a script filled with hostile values and expects both trees to have the same
 * shape.
 */
#include "browser/bridge_script.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/bridge_fixture.hpp"
#include "support/powershell_parser.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

// PowerShell does not run here. The script is checked through the tree-sitter PowerShell grammar:
// that it parses, that it has the structure the Linux side and the user rely on, and that
// nothing handed to it from outside can add to what it runs.

namespace korvane::browser {
namespace {

using korvane::testing::has_ancestor;
using korvane::testing::parse_powershell;
using korvane::testing::PowerShellTree;
using testing::kHostileInstance;
using testing::kHostilePreference;
using testing::kTokenExpression;

constexpr std::string_view kInstance = "https://acme.korvane.com:8443";

TEST(HexEncode, WritesTwoLowercaseDigitsPerByte) {
    EXPECT_EQ(hex_encode(""), "");
    // The length is given because the text starts with a zero byte: built from the literal alone,
    // the string would end there and be empty.
    EXPECT_EQ(hex_encode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    // The accented letter is one character but two bytes in UTF-8, c3 and a9, so three characters
    // give eight digits: 41, 7a, c3, a9.
    EXPECT_EQ(hex_encode("Az\u00e9"), "417ac3a9");
}

TEST(BridgeScript, TheEmbeddedTemplateIsTheSourceFile) {
    // The file is read when the test runs, while BRIDGE_SCRIPT was fixed when the program was
    // built, so an edit to the script that was not built in fails here.
    EXPECT_EQ(BRIDGE_SCRIPT, korvane::testing::read_file(std::string(KORVANE_SOURCE_DIR) +
                                                         "/src/browser/windows_bridge.ps1"));
}

TEST(BridgeScript, ReplacesEachPlaceholderWithHexAndChangesNothingElse) {
    struct Case {
        const char* name;
        // An unset preference and an empty one both fill the placeholder with nothing, so the
        // script cannot tell them apart.
        std::optional<std::string_view> preference;
        std::string preference_hex;
    };
    // The spaces around " Edge " must survive as 20 at both ends: nothing is trimmed on this side.
    // In the last case the escape \xff ends at the g only because g is not a hexadecimal digit; a
    // letter from a to f there would be read as part of it.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, ""},
        {"empty", "", ""},
        {"a name", " Edge ", "204564676520"},
        // Invalid UTF-8 reaches the script as U+FFFD, so PowerShell decodes a well-formed text.
        {"invalid UTF-8", "ed\xffge", "6564efbfbd6765"},
    };
    for (const auto& c : cases) {
        const std::string script = build_bridge_script(kInstance, c.preference, kTokenExpression);
        // Putting the placeholders back gives the template: every one was replaced, each by the
        // hexadecimal of its own value, and nothing around them moved.
        std::string restored = script;
        for (const auto& [hex, placeholder] :
             {std::pair{hex_encode(kInstance), "__INSTANCE_HEX__"},
              std::pair{c.preference_hex, "__BROWSER_HEX__"},
              std::pair{hex_encode(kTokenExpression), "__USER_TOKEN_EXPRESSION_HEX__"}}) {
            // The closing quote and the line feed belong to the search text, so a match is a whole
            // argument at the end of its line and not the start of a longer one. With an empty
            // preference the text is ConvertFrom-HexUtf8 '' and still matches.
            const std::string filled = "ConvertFrom-HexUtf8 '" + hex + "'\n";
            const std::size_t at = restored.find(filled);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << placeholder;
            restored.replace(at, filled.size(),
                             "ConvertFrom-HexUtf8 '" + std::string(placeholder) + "'\n");
        }
        // Compared inside EXPECT_TRUE, so a failure prints the case's name and not two whole
        // scripts.
        EXPECT_TRUE(restored == BRIDGE_SCRIPT) << c.name;
        // Looks at the script itself, not the restored copy, which has its placeholders back by
        // now.
        EXPECT_EQ(script.find("_HEX__"), std::string::npos) << c.name;
    }
}

// The tree and the text are built once for the whole suite and shared by its tests, which only
// read them. A test that changed either would affect those that run after it.
class BridgeScriptTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tree_ = new PowerShellTree(
            parse_powershell(build_bridge_script(kInstance, "windows-edge", kTokenExpression)));
        // Must be built from the same three values as the tree: tests compare offsets taken from
        // the tree with positions found in this text.
        script_ = new std::string(build_bridge_script(kInstance, "windows-edge", kTokenExpression));
    }
    static void TearDownTestSuite() {
        delete tree_;
        delete script_;
    }

    // The text is matched as it is written in the script, quotes included, so 'Chromium' does not
    // match a longer literal that merely contains that word.
    static std::vector<nlohmann::json> strings_with_text(std::string_view text) {
        std::vector<nlohmann::json> found;
        for (const auto& s : tree_->strings()) {
            if (s.at("text").get<std::string>() == text) found.push_back(s);
        }
        return found;
    }
    /// The offset of the first string literal written as `text` that starts after `after`.
    static std::size_t offset_of_string(std::string_view text, std::size_t after = 0) {
        for (const auto& s : strings_with_text(text)) {
            const auto start = s.at("start").get<std::size_t>();
            // The bound is inclusive, so a caller looking for the next literal passes the previous
            // offset plus one; passing the offset itself would find the same literal again.
            if (start >= after) return start;
        }
        // This is the largest size_t and would pass any "comes later" check, so callers must rule
        // it out before they compare offsets.
        return std::string::npos;
    }
    // The arguments of a command as source text, without its name. Quotes and variables stay as
    // written: 'KORVANE_BRIDGE_READY' keeps its quotes, and $browser.Path is not evaluated.
    static std::vector<std::string> elements(const nlohmann::json& command) {
        return command.at("elements").get<std::vector<std::string>>();
    }
    // A function's body runs when it is called, not where it stands, so offsets tell the order of
    // execution only for commands outside functions. Ancestors of the form "function:Write-Stage"
    // mark such a body.
    static bool outside_functions(const nlohmann::json& node) {
        const auto& ancestors = node.at("ancestors");
        return std::none_of(ancestors.begin(), ancestors.end(), [](const nlohmann::json& a) {
            return a.get<std::string>().starts_with("function:");
        });
    }

    static inline PowerShellTree* tree_ = nullptr;
    static inline std::string* script_ = nullptr;
};

TEST_F(BridgeScriptTree, ParsesWithoutAnErrorNode) {
    // The parser recovers from bad syntax and still returns a tree, so the structure checks below
    // mean little unless this one holds.
    EXPECT_FALSE(tree_->has_error()) << tree_->describe_errors();
}

TEST_F(BridgeScriptTree, TheReadyMarkerComesFirstAndThePlaceholdersAreDecodedOnce) {
    const auto writes = tree_->commands_named("Write-BridgeLine");
    ASSERT_FALSE(writes.empty());
    std::size_t ready = std::string::npos;
    for (const auto& w : writes) {
        if (elements(w) == std::vector<std::string>{"'KORVANE_BRIDGE_READY'"}) {
            EXPECT_TRUE(outside_functions(w));
            // If the marker were written twice, this would keep the later offset and the earlier
            // write would then fail the loop below.
            ready = w.at("start").get<std::size_t>();
        }
    }
    ASSERT_NE(ready, std::string::npos);
    // Nothing that could fail, or be seen on the output, runs before it.
    for (const auto& c : tree_->commands()) {
        // Function definitions may stand before the marker, since defining a function runs none of
        // its commands.
        if (!outside_functions(c)) continue;
        EXPECT_GE(c.at("start").get<std::size_t>(), ready) << c.at("name");
    }

    const auto decodes = tree_->commands_named("ConvertFrom-HexUtf8");
    std::vector<std::vector<std::string>> arguments;
    for (const auto& d : decodes) arguments.push_back(elements(d));
    // Comparing the whole list also fixes the count and the order: instance, browser, token
    // expression, with no fourth decode.
    EXPECT_EQ(arguments,
              (std::vector<std::vector<std::string>>{{"'" + hex_encode(kInstance) + "'"},
                                                     {"'" + hex_encode("windows-edge") + "'"},
                                                     {"'" + hex_encode(kTokenExpression) + "'"}}));
    for (const auto& d : decodes) EXPECT_GT(d.at("start").get<std::size_t>(), ready);
}

TEST_F(BridgeScriptTree, WritesEachMarkerWithItsExitCode) {
    // Stages through the one function that writes each name once.
    const auto stage_line = strings_with_text("\"KORVANE_STAGE:$Name\"");
    // A second literal of this form would be a way to write a stage past Write-Stage and its check
    // for repeated names.
    ASSERT_EQ(stage_line.size(), 1u);
    EXPECT_TRUE(has_ancestor(stage_line[0], "function:Write-Stage"));
    EXPECT_NE(script_->find("if ($run.Stages.Add($Name)) {"), std::string::npos);

    // The result, the forbidden marker and the error line, each followed by its exit code.
    const std::vector<std::pair<std::string, std::string>> markers = {
        {"Write-BridgeLine ('KORVANE_RESULT:' + (ConvertTo-Json -InputObject $session -Compress))",
         "$run.ExitCode = 0"},
        {"Write-BridgeLine 'KORVANE_FORBIDDEN'", "$run.ExitCode = 3"},
        {"Write-BridgeLine ('KORVANE_ERROR:' + "
         "[Convert]::ToBase64String($utf8.GetBytes($errorText)))",
         "$run.ExitCode = 1"},
    };
    for (const auto& [write, exit_code] : markers) {
        const std::size_t at = script_->find(write);
        ASSERT_NE(at, std::string::npos) << write;
        // The exit code must be set on the very next line. For 'KORVANE_FORBIDDEN' that line, once
        // its indentation is trimmed, has to read $run.ExitCode = 3.
        const std::size_t next_line = script_->find('\n', at) + 1;
        EXPECT_EQ(util::trim(std::string_view(*script_).substr(
                      next_line, script_->find('\n', next_line) - next_line)),
                  exit_code)
            << write;
    }
    for (const auto& w : tree_->commands_named("Write-BridgeLine")) {
        const auto args = elements(w);
        // The parenthesised expression counts as one argument, so the marker is searched for
        // inside the first element instead of compared with it.
        if (!args.empty() && args[0].find("KORVANE_ERROR:") != std::string::npos) {
            EXPECT_TRUE(has_ancestor(w, "catch_clause"));
            EXPECT_TRUE(outside_functions(w));
        }
    }

    // The exit code leaves the script only after the clean-up, and only when it is not 0.
    std::vector<std::string> exits;
    for (const auto& f : tree_->flow()) {
        if (f.at("text").get<std::string>().starts_with("exit")) {
            exits.push_back(f.at("text").get<std::string>());
            EXPECT_TRUE(outside_functions(f));
            // An exit inside the try statement could leave before the lines after it; outside, it
            // is reached once the finally block is done.
            EXPECT_FALSE(has_ancestor(f, "try_statement"));
        }
    }
    EXPECT_EQ(exits, std::vector<std::string>{"exit $run.ExitCode"});
    // With code 0 the script simply runs off its end, and nothing may follow this block.
    EXPECT_TRUE(script_->ends_with("if ($run.ExitCode -ne 0) {\n    exit $run.ExitCode\n}\n"));
}

TEST_F(BridgeScriptTree, StartsThePrivateBrowserWithItsArgumentsInOrder) {
    const std::vector<std::string> arguments = {
        "\"--remote-debugging-port=$port\"",
        "'--remote-debugging-address=127.0.0.1'",
        // The profile directory in double quotes, so a TEMP with spaces stays one argument.
        "\"--user-data-dir=`\"$profileDir`\"\"",
        "'--no-first-run'",
        "'--no-default-browser-check'",
        "'--disable-sync'",
        "$privateWindow",
        "'--new-window'",
        "\"`\"$loginUrl`\"\"",
    };
    std::size_t previous = 0;
    for (const auto& a : arguments) {
        // $privateWindow is a variable, not a string literal, so it is searched for as text. The
        // indentation and the comma tell its place in the argument list from the lines that assign
        // it.
        const std::size_t at =
            a.starts_with("$") ? script_->find("        " + a + ",\n") : offset_of_string(a);
        ASSERT_NE(at, std::string::npos) << a;
        EXPECT_GT(at, previous) << a;
        previous = at;
    }
    EXPECT_NE(script_->find("$privateWindow = '--incognito'\n    if ($browser.Kind -eq 'edge') "
                            "{\n        $privateWindow = '--inprivate'"),
              std::string::npos);
    EXPECT_NE(script_->find("$loginUrl = \"$origin/nav_to.do?uri=incident_list.do\""),
              std::string::npos);
    // A new GUID in each run gives the browser a profile directory of its own, which the clean-up
    // can delete whole without touching the user's real profile.
    EXPECT_NE(script_->find("$profileDir = Join-Path $env:TEMP ('korvane-cli-browser-' + "
                            "[guid]::NewGuid().ToString('N'))"),
              std::string::npos);

    const auto starts = tree_->commands_named("Start-Process");
    ASSERT_EQ(starts.size(), 1u);
    // Start-Process returns the process object only with -PassThru, and the clean-up needs that
    // object's Id to stop the browser.
    EXPECT_EQ(elements(starts[0]),
              (std::vector<std::string>{"-FilePath", "$browser.Path", "-ArgumentList",
                                        "$browserArguments", "-PassThru"}));
    // Started inside the try statement, so the finally block also covers a failure that comes
    // after the browser has opened.
    EXPECT_TRUE(has_ancestor(starts[0], "try_statement"));
    EXPECT_TRUE(outside_functions(starts[0]));
}

TEST_F(BridgeScriptTree, ReadsTheRegistryForPoliciesAndTheDefaultBrowser) {
    const auto reads = tree_->commands_named("Get-ItemProperty");
    ASSERT_EQ(reads.size(), 2u);
    // SilentlyContinue matters because a policy that was never set has no value to read, which
    // must not count as an error.
    EXPECT_EQ(elements(reads[0]), (std::vector<std::string>{"-LiteralPath", "\"$hive\\$key\"",
                                                            "-Name", "'RemoteDebuggingAllowed'",
                                                            "-ErrorAction", "SilentlyContinue"}));
    EXPECT_TRUE(has_ancestor(reads[0], "function:Test-RemoteDebuggingBlocked"));
    EXPECT_EQ(elements(reads[1]),
              (std::vector<std::string>{
                  "-LiteralPath",
                  "'HKCU:\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\"
                  "https\\UserChoice'",
                  "-Name", "'ProgId'", "-ErrorAction", "SilentlyContinue"}));
    EXPECT_TRUE(has_ancestor(reads[1], "function:Get-DefaultBrowserKind"));
    // The machine's policy is read before the user's.
    EXPECT_NE(script_->find("foreach ($hive in @('HKLM:', 'HKCU:')) {"), std::string::npos);

    // Per kind: display name, policy key, default-browser prefix and executable, in the order
    // that "auto" tries them.
    const std::vector<std::vector<std::string>> kinds = {
        {"'Microsoft Edge'", "'SOFTWARE\\Policies\\Microsoft\\Edge'", "'MSEdgeHTM'",
         "'Microsoft\\Edge\\Application\\msedge.exe'"},
        {"'Google Chrome'", "'SOFTWARE\\Policies\\Google\\Chrome'", "'ChromeHTML'",
         "'Google\\Chrome\\Application\\chrome.exe'"},
        {"'Chromium'", "'SOFTWARE\\Policies\\Chromium'", "'Chromium'",
         "'Chromium\\Application\\chrome.exe'"},
    };
    std::size_t previous = 0;
    for (const auto& kind : kinds) {
        for (const auto& value : kind) {
            // One offset runs through all three kinds, so this checks the order of the values
            // within a kind and of the kinds themselves. Starting one past the last match keeps a
            // value from being found twice.
            const std::size_t at = offset_of_string(value, previous + 1);
            ASSERT_NE(at, std::string::npos) << value;
            EXPECT_GT(at, previous) << value;
            previous = at;
        }
    }
    for (const auto& base : {"'PROGRAMFILES'", "'PROGRAMFILES(X86)'", "'LOCALAPPDATA'"}) {
        const std::size_t at = offset_of_string(base, previous + 1);
        ASSERT_NE(at, std::string::npos) << base;
        EXPECT_GT(at, previous) << base;
        previous = at;
    }
}

TEST_F(BridgeScriptTree, CleansUpTheBrowserAndItsProfileInAFinallyBlock) {
    // A finally block inside a function would clean up only for that function, so the clause has
    // to belong to the main body.
    const auto in_main_finally = [](const nlohmann::json& c) {
        return has_ancestor(c, "finally_clause") && outside_functions(c);
    };
    const auto stops = tree_->commands_named("Stop-Process");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(in_main_finally(stops[0]));
    // Stopped by the Id of the process this script started, not by name, so the user's other
    // browser windows stay open.
    EXPECT_EQ(elements(stops[0]), (std::vector<std::string>{"-Id", "$run.Process.Id", "-Force"}));

    const auto removals = tree_->commands_named("Remove-Item");
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_TRUE(in_main_finally(removals[0]));
    // With -LiteralPath, square brackets in the path are not taken as wildcards, so only this
    // directory is removed.
    EXPECT_EQ(elements(removals[0]),
              (std::vector<std::string>{"-LiteralPath", "$profileDir", "-Recurse", "-Force"}));

    bool closes_browser = false;
    for (const auto& c : tree_->commands_named("Invoke-CdpCommand")) {
        const auto args = elements(c);
        if (std::find(args.begin(), args.end(), "'Browser.close'") != args.end()) {
            // Stays false when no command sends 'Browser.close', so a missing close fails as well
            // as a misplaced one.
            closes_browser = in_main_finally(c);
        }
    }
    EXPECT_TRUE(closes_browser);
    EXPECT_NE(script_->find("$run.Socket.Dispose()"), std::string::npos);
}

TEST(BridgeScriptInjection, OutsideValuesAddNothingThatRuns) {
    const PowerShellTree template_tree = parse_powershell(BRIDGE_SCRIPT);
    const std::string script =
        build_bridge_script(kHostileInstance, kHostilePreference, kTokenExpression);
    const PowerShellTree tree = parse_powershell(script);

    EXPECT_FALSE(tree.has_error()) << tree.describe_errors();
    // An added command would show here by its name, even if the script still parsed without an
    // error.
    EXPECT_EQ(tree.command_names(), template_tree.command_names());
    // Same node types in the same nesting: the values changed only the insides of literals.
    EXPECT_EQ(tree.shape(), template_tree.shape());
    // As hexadecimal, no value can appear in readable form: whoami would become 77686f616d69. The
    // first fragment ends in C: and has no -LiteralPath, so the script's own Remove-Item does not
    // match it.
    for (std::string_view fragment :
         {"Remove-Item -Recurse -Force C:", "Stop-Computer", "Invoke-Expression", "evil.exe",
          "Get-Credential", "whoami"}) {
        EXPECT_EQ(script.find(fragment), std::string::npos) << fragment;
    }
}

}  // namespace
}  // namespace korvane::browser
