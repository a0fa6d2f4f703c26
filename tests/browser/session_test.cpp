/*
 * Checks how a browser session is read from JSON, which page addresses belong to the instance, and
 * how the user token is taken from a page. The token is covered from both ends: the reply to the
 * evaluation is parsed from JSON fixtures, and the expression itself runs in Node against made-up
 * windows. The last test therefore needs a `node` program that can be started by name. Errors are
 * compared as exact text where the wording matters, and searched for leaked values where it does
 * not.
 */
#include "browser/session.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace korvane::browser {
namespace {

using nlohmann::json;

// An object may list its fields in either order and carry unknown ones, while an array must hold
// exactly the cookie and then the token. White space around the value is accepted. A repeated
// field is an error instead of the last one winning.
TEST(BrowserSession, FromJson) {
    using Expected = std::expected<BrowserSession, std::string>;
    struct Row {
        std::string_view text;
        Expected session;
    };
    const BrowserSession ab{"a=1; b=2", "tok"};
    const Row rows[] = {
        {R"({"cookie":"a=1; b=2","user_token":"tok"})", ab},
        {R"({"user_token":"tok","cookie":"a=1; b=2"})", ab},
        {R"({"cookie":"a=1; b=2","extra":[1],"user_token":"tok"})", ab},
        {R"(["a=1; b=2","tok"])", ab},
        {" \n{\"cookie\":\"a=1; b=2\",\"user_token\":\"tok\"}\r\n\t ", ab},
        {R"({"cookie":"a=1"})", std::unexpected("missing field `user_token`")},
        {R"({"cookie":"a=1","cookie":"b=2","user_token":"t"})",
         std::unexpected("duplicate field `cookie`")},
        {R"(["a=1"])",
         std::unexpected("invalid length 1, expected struct BrowserSession with 2 elements")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BrowserSession::from_json(row.text), row.session) << row.text;
    }
}

TEST(BrowserSession, FromJsonRefusesWithoutQuotingSecrets) {
    // The texts fail at different points: after a complete object, at a token of the wrong type,
    // at a missing closing brace, at a value that is neither object nor array, and at once. All
    // but the empty one contain "secret", so an error that quoted its input would be caught.
    const std::string_view texts[] = {
        R"({"cookie":"secret-cookie","user_token":"secret-token"} x)",
        R"({"cookie":"secret-cookie","user_token":42})",
        R"({"cookie":"secret-cookie","user_token":"secret-token")",
        R"("secret-cookie")",
        "",
    };
    for (auto text : texts) {
        auto session = BrowserSession::from_json(text);
        ASSERT_FALSE(session) << text;
        EXPECT_EQ(session.error().find("secret"), std::string::npos) << session.error();
    }
}

// The whole host has to match, without regard to case; scheme, port, path and query do not count.
// So a subdomain, a longer host that merely starts with the instance's, and the instance's name
// inside another site's path are all refused, as is text without such a host.
TEST(BrowserPage, LoginPageAndInstanceHost) {
    EXPECT_EQ(login_page_url("https://acme.korvane.com"),
              "https://acme.korvane.com/nav_to.do?uri=incident_list.do");
    struct Row {
        std::string_view url;
        bool on_instance;
    };
    const Row rows[] = {
        {"https://acme.korvane.com/incident_list.do", true},
        {"http://ACME.Korvane.com:8443/navpage.do?x=1#y", true},
        {"wss://acme.korvane.com/", true},
        {"https://login.microsoftonline.com/acme.korvane.com", false},
        {"https://sso.acme.korvane.com/", false},
        {"https://acme.korvane.com.evil.example/", false},
        {"about:blank", false},
        {"chrome://newtab/", false},
        {"", false},
        {"/relative/path", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(url_on_instance(row.url, "acme.korvane.com"), row.on_instance) << row.url;
    }
}

// A token must be a non-empty string. A tab and non-ASCII letters pass, but a newline or DEL makes
// the whole value count as no token; it is not trimmed or cleaned.
TEST(BrowserPage, EvaluatedUserToken) {
    // Builds the two nested results of a reply: the outer one belongs to the command, the inner
    // one to the evaluated expression. For 42 this gives {"result":{"result":{"value":42}}}.
    auto reply = [](json value) { return json{{"result", {{"result", {{"value", value}}}}}}; };
    struct Row {
        const char* what;
        json reply;
        std::optional<std::string> token;
    };
    const Row rows[] = {
        {"a token", reply("0f1e2d3c"), "0f1e2d3c"},
        {"a tab inside", reply("ab\tcd"), "ab\tcd"},
        {"non-ASCII letters", reply("jeton-\u00e9t\u00e9"), "jeton-\u00e9t\u00e9"},
        {"empty", reply(""), std::nullopt},
        {"a number", reply(42), std::nullopt},
        {"a newline inside", reply("ab\ncd"), std::nullopt},
        {"DEL inside", reply("ab\x7f"), std::nullopt},
        {"an exception instead of a value",
         json{{"result", {{"type", "exception"}, {"exceptionDetails", json::object()}}}},
         std::nullopt},
        {"no result", json{{"id", 4}}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(evaluated_user_token(row.reply), row.token) << row.what;
    }
}

// The expression against small window fixtures in Node: which token wins, frames depth first,
// frames of another origin (they throw on access) skipped, a window reached twice visited once.
TEST(BrowserPage, UserTokenExpressionInWindowFixtures) {
    korvane::testing::TempDir dir;
    const std::string expression = (dir / "expression.js").string();
    const std::string harness = (dir / "harness.js").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before Node reads it.
    std::ofstream(expression) << USER_TOKEN_EXPRESSION;
    // The indirect eval runs the expression in global scope, where it finds the window the loop
    // has just put on globalThis. A foreign window throws on g_ck and document but lets its frames
    // be read, so the token behind it is still expected. The self-containing window would keep a
    // walk without a visited check from ending. All cases run before the exit status is chosen, so
    // one run names every mismatch.
    std::ofstream(harness) << R"JS(
const fs = require("fs");
const expression = fs.readFileSync(process.argv[2], "utf8");
const doc = (fields = {}) => ({
  getElementById: (id) => fields["#" + id] || null,
  querySelector: (sel) => sel === "input[name='sysparm_ck']" ? fields.named || null : null,
});
const win = (props) => Object.assign({ document: doc(), frames: [] }, props);
const foreign = () => {
  const w = {};
  for (const key of ["g_ck", "document"]) Object.defineProperty(w, key, { get() { throw new Error("cross-origin"); } });
  w.frames = [win({ g_ck: "behind-foreign" })];
  return w;
};
const cases = [
  ["g_ck first", win({ g_ck: "top", document: doc({ "#sysparm_ck": { value: "field" } }) }), "top"],
  ["empty g_ck falls to the field by id", win({ g_ck: "", document: doc({ "#sysparm_ck": { value: "by-id" }, named: { value: "by-name" } }) }), "by-id"],
  ["field by name", win({ document: doc({ named: { value: "by-name" } }) }), "by-name"],
  ["g_ck of another type", win({ g_ck: 7, document: doc({ named: { value: "by-name" } }) }), "by-name"],
  ["frames depth first", win({ frames: [win({ frames: [win({ g_ck: "deep" })] }), win({ g_ck: "second" })] }), "deep"],
  ["a foreign frame is skipped, its own frames still walked", win({ frames: [foreign(), win({ g_ck: "after" })] }), "behind-foreign"],
  ["nothing", win({ frames: [win({})] }), ""],
];
const throwing = win({});
Object.defineProperty(throwing, "frames", { get() { throw new Error("x"); } });
cases.push(["frames that throw", throwing, ""]);
const loop = win({});
loop.frames = [loop, win({ g_ck: "after-loop" })];
cases.push(["a window seen twice", loop, "after-loop"]);
let failed = 0;
for (const [name, window, want] of cases) {
  globalThis.window = window;
  const got = (0, eval)(expression);
  if (got !== want) { console.error(`${name}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`); failed++; }
}
process.exit(failed ? 1 : 0);
)JS";
    // Node counts itself and the script as arguments 0 and 1, so the expression's path is the
    // process.argv[2] that the harness reads.
    const std::string argv[] = {"node", harness, expression};
    const util::SystemClock clock;
    const util::Waiter waiter(clock);
    auto status = util::run_process(
        argv,
        {.environment = util::Environment::from_entries(environ).for_child(), .waiter = waiter});
    // A Node that could not be run is told apart from a harness that ran and found mismatches,
    // which exits with 1.
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->success()) << status->describe();
}

}  // namespace
}  // namespace korvane::browser
