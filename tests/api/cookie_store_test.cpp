#include "api/cookie_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_clock.hpp"

namespace korvane::api {
namespace {

using namespace std::chrono_literals;
using korvane::testing::TestClock;

Url url(std::string_view text) { return *Url::parse(text); }

const CookieStore::Clock::time_point kNow = CookieStore::Clock::time_point(1'700'000'000s);

TEST(CookieStore, HostOnlyAndDomainCookies) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url origin = url("https://acme.korvane.com/api/now/table/incident");
    jar.store(origin, "host=1; Path=/");
    jar.store(origin, "dom=2; Domain=.Korvane.com; Path=/");
    jar.store(origin, "evil=3; Domain=evil.example; Path=/");
    jar.store(origin, "sub=4; Domain=x.acme.korvane.com; Path=/");

    EXPECT_EQ(jar.cookie_header(url("https://acme.korvane.com/")), "host=1; dom=2");
    EXPECT_EQ(jar.cookie_header(url("https://other.korvane.com/")), "dom=2");
    EXPECT_EQ(jar.cookie_header(url("https://x.acme.korvane.com/")), "dom=2");
    EXPECT_EQ(jar.cookie_header(url("https://korvane.com.evil.example/")), std::nullopt);
    EXPECT_EQ(jar.cookie_header(url("https://notkorvane.com/")), std::nullopt);
}

TEST(CookieStore, IpAddressesMatchOnlyThemselves) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    jar.store(url("http://127.0.0.1:8000/"), "a=1; Path=/");
    jar.store(url("http://127.0.0.1:8000/"), "b=2; Domain=0.0.1; Path=/");
    EXPECT_EQ(jar.cookie_header(url("http://127.0.0.1:9000/x")), "a=1");
    EXPECT_EQ(jar.cookie_header(url("http://localhost:8000/")), std::nullopt);
}

TEST(CookieStore, PathsAndTheirOrder) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url from = url("https://h/api/now/table");
    jar.store(from, "default=1");  // default path: /api/now
    jar.store(from, "root=2; Path=/");
    jar.store(from, "deep=3; Path=/api/now/table/");
    jar.store(from, "odd=4; Path=relative");  // not absolute: the default path

    EXPECT_EQ(jar.cookie_header(url("https://h/api/now/table/incident")),
              "deep=3; default=1; odd=4; root=2");
    EXPECT_EQ(jar.cookie_header(url("https://h/api/now")), "default=1; odd=4; root=2");
    EXPECT_EQ(jar.cookie_header(url("https://h/api/nowhere")), "root=2");
    EXPECT_EQ(jar.cookie_header(url("https://h/")), "root=2");
}

TEST(CookieStore, SecureCookiesOnlyOverHttps) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    jar.store(url("https://h/"), "s=1; Secure; Path=/");
    jar.store(url("https://h/"), "p=2; Path=/");
    EXPECT_EQ(jar.cookie_header(url("https://h/")), "s=1; p=2");
    EXPECT_EQ(jar.cookie_header(url("http://h/")), "p=2");
}

TEST(CookieStore, ReplacementKeepsPlaceAndExpiryDeletes) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url from = url("https://h/");
    jar.store(from, "a=1; Path=/");
    jar.store(from, "b=2; Path=/");
    jar.store(from, "a=new; Path=/");
    EXPECT_EQ(jar.cookie_header(from), "a=new; b=2");

    jar.store(from, "a=gone; Path=/; Max-Age=0");
    EXPECT_EQ(jar.cookie_header(from), "b=2");
    jar.store(from, "b=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(jar.cookie_header(from), std::nullopt);

    // Max-Age wins over Expires, whatever their order.
    jar.store(from, "c=3; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/");
    clock.set(kNow + 59s);
    EXPECT_EQ(jar.cookie_header(from), "c=3");
    clock.set(kNow + 61s);
    EXPECT_EQ(jar.cookie_header(from), std::nullopt);

    // Same name on another path is another cookie.
    jar.store(from, "d=root; Path=/");
    jar.store(from, "d=api; Path=/api");
    EXPECT_EQ(jar.cookie_header(url("https://h/api/x")), "d=api; d=root");
}

// The clock counts nanoseconds in 64 bits, so it ends in 2262 and begins in 1677; a cookie date
// or a lifetime beyond either end must still order correctly against "now".
TEST(CookieStore, ExpiriesBeyondTheClockRange) {
    struct Case {
        const char* attributes;
        bool kept;
    };
    const Case cases[] = {
        {"Expires=Fri, 31 Dec 9999 23:59:59 GMT", true},
        {"Expires=Sat, 12 Apr 2262 00:00:00 GMT", true},
        {"Expires=Mon, 01 Jan 1601 00:00:00 GMT", false},
        {"Max-Age=9223372036854775807", true},
        {"Max-Age=18446744073709551616", true},
        {"Max-Age=-9223372036854775808", false},
        {"Max-Age=-99999999999999999999", false},
    };
    const Url from = url("https://h/");
    for (const auto& c : cases) {
        TestClock clock(kNow);
        CookieStore jar(clock);
        jar.store(from, "sid=old; Path=/");
        jar.store(from, std::string("sid=new; Path=/; ") + c.attributes);
        EXPECT_EQ(jar.cookie_header(from),
                  c.kept ? std::optional<std::string>("sid=new") : std::nullopt)
            << c.attributes;
        // A kept cookie is persistent: still sent a century from now.
        if (c.kept) {
            clock.set(kNow + 24h * 365 * 99);
            EXPECT_EQ(jar.cookie_header(from), "sid=new") << c.attributes;
        }
    }
    auto far = parse_cookie_date("Fri, 31 Dec 9999 23:59:59 GMT");
    ASSERT_TRUE(far);
    EXPECT_EQ(*far, CookieStore::Clock::time_point::max());
}

TEST(CookieStore, RefusesMalformedPairs) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url from = url("https://h/");
    for (auto text : {"novalue", "=x", " =x; Path=/", ""}) jar.store(from, text);
    EXPECT_EQ(jar.cookie_header(from), std::nullopt);
    jar.store(from, "  spaced  =  v a l  ; Path=/");
    jar.store(from, "empty=; Path=/");
    EXPECT_EQ(jar.cookie_header(from), "spaced=v a l; empty=");
}

// The names of a store's cookies, in the order of its Cookie header.
std::vector<std::string> names(const CookieStore& jar, const Url& to) {
    std::vector<std::string> found;
    const auto header = jar.cookie_header(to);
    if (!header) return found;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find("; "), rest.size());
        const std::string_view pair = rest.substr(0, end);
        found.emplace_back(pair.substr(0, pair.find('=')));
        rest.remove_prefix(std::min(end + 2, rest.size()));
    }
    return found;
}

TEST(CookieStore, ACookiePastTheBrowsersSizeIsIgnored) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url from = url("https://h/");
    jar.store(from, "sid=kept; Path=/");
    // Name and value count together: 4096 bytes are taken, one more is not, and an ignored
    // cookie leaves the one of the same name as it was.
    jar.store(from, "big=" + std::string(4093, 'v') + "; Path=/");
    jar.store(from, "sid=" + std::string(4094, 'v') + "; Path=/");
    jar.store(from, "new=" + std::string(4094, 'v') + "; Path=/");
    EXPECT_EQ(names(jar, from), (std::vector<std::string>{"sid", "big"}));
    EXPECT_TRUE(jar.cookie_header(from)->starts_with("sid=kept; big=vvv"));
}

TEST(CookieStore, AFullDomainDropsTheCookieSetLongestAgo) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url from = url("https://acme.korvane.com/");
    jar.store(from, "parent=1; Domain=korvane.com; Path=/");
    for (std::size_t i = 0; i < CookieStore::kMaxCookiesPerDomain; ++i) {
        jar.store(from, fmt::format("c{}=v; Path=/", i));
    }
    // Set again, c0 counts as new: c1 is the one set longest ago. The parent domain's cookie
    // is another domain's and stays.
    jar.store(from, "c0=again; Path=/");
    jar.store(from, "late=v; Path=/");
    auto kept = names(jar, from);
    EXPECT_EQ(kept.size(), CookieStore::kMaxCookiesPerDomain + 1);
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + 3),
              (std::vector<std::string>{"parent", "c0", "c2"}));
    EXPECT_EQ(kept.back(), "late");
}

TEST(CookieStore, TheWholeHeaderStaysWithinItsBound) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url from = url("https://h/");
    // Six "kN=" pairs of 1,022 bytes make a 6,142-byte header: one short cookie more is too much.
    const std::string value(1019, 'v');
    for (int i = 0; i < 5; ++i) jar.store(from, fmt::format("k{}={}; Path=/", i, value));
    jar.store(from, "short=v; Path=/; Max-Age=60");

    // An expired cookie goes before any live one, however new it is.
    clock.set(kNow + 61s);
    jar.store(from, "k5=" + value + "; Path=/");
    EXPECT_EQ(names(jar, from), (std::vector<std::string>{"k0", "k1", "k2", "k3", "k4", "k5"}));
    // Then the cookies set longest ago, as many as it takes.
    jar.store(from, "big=" + std::string(4000, 'v') + "; Path=/");
    EXPECT_EQ(names(jar, from), (std::vector<std::string>{"k4", "k5", "big"}));
    EXPECT_LE(jar.cookie_header(from)->size(), CookieStore::kMaxHeaderSize);
}

TEST(CookieStore, CookiesStoredTogetherKeepTheirBeginning) {
    TestClock clock(kNow);
    CookieStore jar(clock);
    const Url from = url("https://h/");
    std::vector<std::string> pairs = {"JSESSIONID=s; Path=/"};
    for (int i = 0; i < 10; ++i)
        pairs.push_back(fmt::format("k{}={}; Path=/", i, std::string(1000, 'v')));
    jar.store_together(from, pairs);
    EXPECT_EQ(names(jar, from),
              (std::vector<std::string>{"JSESSIONID", "k0", "k1", "k2", "k3", "k4", "k5"}));
    // A cookie set later is newer than all of them; the last of them makes room.
    jar.store(from, "late=" + std::string(1000, 'v') + "; Path=/");
    EXPECT_EQ(names(jar, from),
              (std::vector<std::string>{"JSESSIONID", "k0", "k1", "k2", "k3", "k4", "late"}));
}

TEST(CookieDate, ParsesTheCommonFormsAndRefusesImpossibleDates) {
    const std::int64_t expected = 1445412480;  // 2015-10-21 07:28:00 UTC
    for (auto text : {"Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT",
                      "Wed Oct 21 07:28:00 2015", "21 october 2015 7:28:0"}) {
        auto date = parse_cookie_date(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count(),
            expected)
            << text;
    }
    for (auto text : {"Sat, 30 Feb 2021 00:00:00 GMT", "Wed, 21 Oct 2015", "21 Oct 1600 00:00:00",
                      "Wed, 21 Foo 2015 07:28:00 GMT", "Wed, 21 Oct 2015 24:00:00 GMT"}) {
        EXPECT_FALSE(parse_cookie_date(text)) << text;
    }
}

}  // namespace
}  // namespace korvane::api
