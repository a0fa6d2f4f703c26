/*
 * Checks how JSON replies from a browser are searched for the tab that shows the instance, and how
 * cookies from a BiDi reply are reshaped for the shared cookie rules. Both searches take a whole
 * reply and a host name and return the id of the first fitting entry, or nothing when the reply
 * has an unexpected shape. The cookie test follows one reply through bidi_cookies and on into
 * session_cookie_header, so it covers the conversion and its fit with the next step.
 */
#include "browser/targets.hpp"

#include <gtest/gtest.h>

#include "browser/cookie_rules.hpp"
#include "support/test_clock.hpp"

namespace korvane::browser {
namespace {

using nlohmann::json;

// A bare host name without scheme or port, because the searches compare it with the host part of a
// URL.
constexpr std::string_view kHost = "acme.korvane.com";

TEST(InstancePage, PageTargetChoice) {
    // Wraps a list in the envelope the search expects; it takes any JSON value, which lets the
    // last row pass a string where the list belongs.
    auto targets = [](json list) { return json{{"result", {{"targetInfos", std::move(list)}}}}; };
    json page = {{"type", "page"}, {"targetId", "T-page"}, {"url", "https://acme.korvane.com/"}};
    struct Row {
        // Printed when a row fails, since the reply alone would be hard to tell apart from the
        // others.
        const char* what;
        json reply;
        std::optional<std::string> target;
    };
    const Row rows[] = {
        {"the instance page after a blank page and a service worker",
         targets({{{"type", "page"}, {"targetId", "T-blank"}, {"url", "about:blank"}},
                  {{"type", "service_worker"},
                   {"targetId", "T-sw"},
                   {"url", "https://acme.korvane.com/sw.js"}},
                  {{"type", "browser_ui"}, {"targetId", "T-ui"}, {"url", "chrome://newtab/"}},
                  page}),
         "T-page"},
        {"another port and scheme",
         targets(
             {{{"type", "page"}, {"targetId", "T-2"}, {"url", "http://ACME.korvane.com:8080/x"}}}),
         "T-2"},
        {"a single-sign-on page",
         targets({{{"type", "page"},
                   {"targetId", "T-idp"},
                   {"url", "https://login.example.net/?r=https://acme.korvane.com/"}}}),
         std::nullopt},
        {"an empty id", targets({{{"type", "page"}, {"targetId", ""}, {"url", page["url"]}}}),
         std::nullopt},
        {"an id of another type",
         targets({{{"type", "page"}, {"targetId", 3}, {"url", page["url"]}}}), std::nullopt},
        {"a url of another type", targets({{{"type", "page"}, {"targetId", "T"}, {"url", 1}}}),
         std::nullopt},
        {"the first of two pages",
         targets({page, {{"type", "page"}, {"targetId", "T-second"}, {"url", page["url"]}}}),
         "T-page"},
        {"no list", json{{"result", json::object()}}, std::nullopt},
        {"a list of another type", targets("x"), std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(find_instance_page_target(row.reply, kHost), row.target) << row.what;
    }
}

// The same host comparison for browsing contexts, which have no type to filter on. Only the top
// level of the tree counts: C-child shows the instance inside a blank tab and must still not be
// returned.
TEST(InstancePage, BrowsingContextChoice) {
    auto tree = [](json list) { return json{{"result", {{"contexts", std::move(list)}}}}; };
    struct Row {
        const char* what;
        json reply;
        std::optional<std::string> context;
    };
    const Row rows[] = {
        {"the instance tab after the identity provider's",
         tree({{{"context", "C-idp"}, {"url", "http://localhost:5000/idp/login"}},
               {{"context", "C-1"}, {"url", "https://acme.korvane.com/nav_to.do"}}}),
         "C-1"},
        {"children are not searched",
         tree({{{"context", "C-top"},
                {"url", "about:blank"},
                {"children", {{{"context", "C-child"}, {"url", "https://acme.korvane.com/"}}}}}}),
         std::nullopt},
        {"an empty context id", tree({{{"context", ""}, {"url", "https://acme.korvane.com/"}}}),
         std::nullopt},
        {"no contexts", json{{"result", json::object()}}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(find_instance_context(row.reply, kHost), row.context) << row.what;
    }
}

// Of six cookies three survive, in their original order. The base64 one, the one whose value
// object has no inner value, and the one without a name are dropped.
TEST(BidiCookies, Conversion) {
    const json reply = {{"result",
                         {{"cookies",
                           {
                               {{"name", "JSESSIONID"},
                                {"value", {{"type", "string"}, {"value", "abc"}}},
                                {"domain", "acme.korvane.com"},
                                {"path", "/"},
                                {"secure", false},
                                {"httpOnly", true},
                                {"expiry", 1900000000},
                                {"size", 13}},
                               {{"name", "no_path_no_expiry"},
                                {"value", {{"type", "string"}, {"value", "v"}}},
                                {"domain", ".korvane.com"}},
                               {{"name", "binary"},
                                {"value", {{"type", "base64"}, {"value", "AAEC"}}},
                                {"domain", "acme.korvane.com"}},
                               {{"name", "no_value_member"},
                                {"value", {{"type", "string"}}},
                                {"domain", "acme.korvane.com"}},
                               {{"value", {{"type", "string"}, {"value", "nameless"}}},
                                {"domain", "acme.korvane.com"}},
                               {{"name", "typed_oddly"},
                                {"value", {{"type", "string"}, {"value", 5}}},
                                {"domain", "acme.korvane.com"}},
                           }}}}};
    // The nested value object is flattened and expiry is renamed to expires. Missing members get
    // defaults: path "/", secure false, and expires -1 for a cookie without an expiry. httpOnly
    // and size are not carried over. The number 5 passes through unchanged, so the conversion does
    // not check the type of a value.
    EXPECT_EQ(bidi_cookies(reply), (json{{"result",
                                          {{"cookies",
                                            {{{"domain", "acme.korvane.com"},
                                              {"expires", 1900000000},
                                              {"name", "JSESSIONID"},
                                              {"path", "/"},
                                              {"secure", false},
                                              {"value", "abc"}},
                                             {{"domain", ".korvane.com"},
                                              {"expires", -1},
                                              {"name", "no_path_no_expiry"},
                                              {"path", "/"},
                                              {"secure", false},
                                              {"value", "v"}},
                                             {{"domain", "acme.korvane.com"},
                                              {"expires", -1},
                                              {"name", "typed_oddly"},
                                              {"path", "/"},
                                              {"secure", false},
                                              {"value", 5}}}}}}}));
    // The converted list goes through the same rules as the DevTools one.
    const korvane::testing::TestClock before_expiry(
        util::CalendarTime(std::chrono::seconds(1'700'000'000)));
    // The clock stands at 1,700,000,000 seconds, before the expiry of 1,900,000,000, so JSESSIONID
    // still counts, and -1 is not taken as a time in the past. The cookie for .korvane.com also
    // applies to the host below it. The numeric value 5 is left out here, at the header step.
    EXPECT_EQ(session_cookie_header(bidi_cookies(reply), kHost, false, before_expiry),
              "JSESSIONID=abc; no_path_no_expiry=v");
    // A reply without cookies, or with an error in place of a result, still gives the full
    // envelope around an empty array, so the next step needs no special case.
    EXPECT_EQ(bidi_cookies(json{{"result", json::object()}}),
              (json{{"result", {{"cookies", json::array()}}}}));
    EXPECT_EQ(bidi_cookies(json{{"error", "x"}}), (json{{"result", {{"cookies", json::array()}}}}));
}

}  // namespace
}  // namespace korvane::browser
