/*
 * Checks which of a browser's cookies are taken over for the REST session and how they are joined
 * into one header. The helper cookie builds one that passes, and the rows of the first table
 * mostly change one property of it, so a wrong verdict points to one rule. The helper reply wraps
 * such cookies the way session_cookie_header expects them. Host and time are fixed, so expiry does
 * not depend on the machine's clock; the last test moves a test clock instead.
 */
#include "browser/cookie_rules.hpp"

#include <gtest/gtest.h>

#include "support/test_clock.hpp"

namespace korvane::browser {
namespace {

using nlohmann::json;

// The quarter second has an exact binary form, and it shows in the clock test that milliseconds
// survive the conversion to seconds.
constexpr double kNow = 1'700'000'000.25;

// A null override erases the key, another value replaces or adds it, and cookie({}) changes
// nothing. The base has no path, secure or expires, so it also covers their defaults.
json cookie(json overrides) {
    json c = {{"name", "JSESSIONID"}, {"value", "abc"}, {"domain", "acme.korvane.com"}};
    for (auto& [key, value] : overrides.items()) {
        if (value.is_null()) {
            c.erase(key);
        } else {
            c[key] = value;
        }
    }
    return c;
}

TEST(AcceptCookie, RulesOfTheRestSession) {
    struct Row {
        const char* what;
        json cookie;
        bool https;
        bool accepted;
    };
    // The domain must match at a dot: acme.korvane.com ends with the text me.korvane.com, but the
    // character before it is a c, so that row is refused. A path must cover /api/now/, which /api
    // does and the longer /api/now/table does not. Expiry is strict: a cookie expiring exactly at
    // kNow is already gone, while 0 and -1 mean no expiry. Optional fields of the wrong type fall
    // back to their defaults, whereas a wrong type for the value rejects the cookie.
    const Row rows[] = {
        {"the instance host", cookie({}), false, true},
        {"the host in upper case", cookie({{"domain", "ACME.Korvane.COM"}}), false, true},
        {"parent domain with a leading dot", cookie({{"domain", ".korvane.com"}}), false, true},
        {"parent domain with several dots", cookie({{"domain", "..korvane.com"}}), false, true},
        {"parent domain without a dot", cookie({{"domain", "korvane.com"}}), false, true},
        {"an unrelated host", cookie({{"domain", "login.example.net"}}), false, false},
        {"a subdomain of the host", cookie({{"domain", "sso.acme.korvane.com"}}), false, false},
        {"a host that only ends alike", cookie({{"domain", "me.korvane.com"}}), false, false},
        {"path /", cookie({{"path", "/"}}), false, true},
        {"path /api", cookie({{"path", "/api"}}), false, true},
        {"path /api/now", cookie({{"path", "/api/now"}}), false, true},
        {"path /api/now/", cookie({{"path", "/api/now/"}}), false, true},
        {"empty path", cookie({{"path", ""}}), false, true},
        {"path /api/now/table", cookie({{"path", "/api/now/table"}}), false, false},
        {"path /login", cookie({{"path", "/login"}}), false, false},
        {"path of another type counts as /", cookie({{"path", 5}}), false, true},
        {"secure over http", cookie({{"secure", true}}), false, false},
        {"secure over https", cookie({{"secure", true}}), true, true},
        {"secure of another type", cookie({{"secure", "yes"}}), false, true},
        {"expires 0", cookie({{"expires", 0}}), false, true},
        {"expires -1", cookie({{"expires", -1}}), false, true},
        {"expires one second ago", cookie({{"expires", kNow - 1}}), false, false},
        {"expires now", cookie({{"expires", kNow}}), false, false},
        {"expires in a minute", cookie({{"expires", kNow + 60}}), false, true},
        {"expires as an exponent", cookie({{"expires", 1.8e9}}), false, true},
        {"expires of another type", cookie({{"expires", "1"}}), false, true},
        {"name with '='", cookie({{"name", "a=b"}}), false, false},
        {"name with ';'", cookie({{"name", "a;b"}}), false, false},
        {"name with a line feed", cookie({{"name", "a\nb"}}), false, false},
        {"empty name", cookie({{"name", ""}}), false, false},
        {"value with ';'", cookie({{"value", "a;b"}}), false, false},
        {"value with a carriage return", cookie({{"value", "a\rb"}}), false, false},
        {"value with '='", cookie({{"value", "a=b=="}}), false, true},
        {"empty value", cookie({{"value", ""}}), false, true},
        {"no name", cookie({{"name", nullptr}}), false, false},
        {"value not a string", cookie({{"value", 7}}), false, false},
        {"no domain", cookie({{"domain", nullptr}}), false, false},
        {"not an object", json::array({"JSESSIONID", "abc"}), false, false},
    };
    for (const auto& row : rows) {
        const CookieContext context{"acme.korvane.com", row.https, kNow};
        EXPECT_EQ(accept_cookie(context, row.cookie).has_value(), row.accepted) << row.what;
    }
}

TEST(AcceptCookie, KeepsNameValueAndPathLength) {
    const CookieContext context{"acme.korvane.com", false, kNow};
    // The length is that of the cookie's own path: /api/now/ has 9 characters. The header is
    // ordered by it.
    EXPECT_EQ(accept_cookie(context, cookie({{"path", "/api/now/"}, {"value", "x=1"}})),
              (AcceptedCookie{"JSESSIONID", "x=1", 9}));
    // A missing path counts as /, hence length 1.
    EXPECT_EQ(accept_cookie(context, cookie({}))->path_length, 1u);
}

json reply(json cookies) { return {{"result", {{"cookies", std::move(cookies)}}}}; }

TEST(SessionCookieHeader, OrderAndSelection) {
    const CookieContext context{"acme.korvane.com", false, kNow};
    struct Row {
        const char* what;
        json reply;
        std::optional<std::string> header;
    };
    // Longer paths come first, then names in byte order, which puts the upper-case BIGip before
    // glide, and glide before glide_user. Cookies equal in both keep their order in the list, so
    // the sort must be stable. When nothing is accepted or the reply has another shape, the result
    // is nullopt and not an empty header.
    const Row rows[] = {
        {"longer path first",
         reply({cookie({{"name", "root"}, {"path", "/"}}),
                cookie({{"name", "api"}, {"path", "/api/now/"}})}),
         "api=abc; root=abc"},
        {"equal lengths by name, a prefix first",
         reply({cookie({{"name", "glide_user"}}), cookie({{"name", "glide"}}),
                cookie({{"name", "BIGip"}})}),
         "BIGip=abc; glide=abc; glide_user=abc"},
        {"duplicates kept in list order",
         reply({cookie({{"value", "first"}}), cookie({{"value", "second"}})}),
         "JSESSIONID=first; JSESSIONID=second"},
        {"rejected ones left out",
         reply({cookie({{"domain", "idp.example.net"}}), cookie({{"secure", true}}),
                cookie({{"value", "kept"}})}),
         "JSESSIONID=kept"},
        {"nothing accepted", reply({cookie({{"path", "/login"}})}), std::nullopt},
        {"empty list", reply(json::array()), std::nullopt},
        {"list not an array", reply(json::object()), std::nullopt},
        {"no cookie list", json{{"result", json::object()}}, std::nullopt},
        {"no result", json{{"id", 3}}, std::nullopt},
        {"result of another type", json{{"result", "x"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(session_cookie_header(row.reply, context), row.header) << row.what;
    }
}

TEST(SessionCookieHeader, JudgesExpiryAtTheTimeOfTheRunsClock) {
    korvane::testing::TestClock clock;
    // 1'700'000'000'250 milliseconds are 1'700'000'000.25 seconds, the value of kNow.
    clock.set(util::CalendarTime(std::chrono::milliseconds(1'700'000'000'250)));
    EXPECT_DOUBLE_EQ(unix_now(clock), kNow);
    const json list = reply({cookie({{"name", "old"}, {"expires", kNow - 1}}),
                             cookie({{"name", "new"}, {"expires", kNow + 3600}})});
    EXPECT_EQ(session_cookie_header(list, "acme.korvane.com", false, clock), "new=abc");
    // The second cookie expires at kNow + 3600, that is 1'700'003'600.25. This time is 0.75
    // seconds later, so the same list now yields no header.
    clock.set(util::CalendarTime(std::chrono::seconds(1'700'003'601)));
    EXPECT_EQ(session_cookie_header(list, "acme.korvane.com", false, clock), std::nullopt);
    // A clock set before 1970 is read as 0, not as a negative time.
    clock.set(util::CalendarTime(std::chrono::seconds(-1)));
    EXPECT_EQ(unix_now(clock), 0);
}

}  // namespace
}  // namespace korvane::browser
