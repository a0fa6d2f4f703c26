/*
 * Checks the URL parser and the form encoding helpers. One list of inputs is parsed twice: a child
 * Node process supplies reference results, and the local parser must match them index by index in
 * success, href, origin and path. When Node cannot be run, that comparison is skipped, and only
 * the tests with literal expectations still cover the parser. The encoding tests check both
 * directions and the appending of pairs to a URL's query.
 */
#include "api/url.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvane::api {
namespace {

struct Case {
    std::string input;
    std::string base;  // empty: absolute
};

// Inputs on which the parser must agree with the URL Standard; Node's URL is the reference.
const std::vector<Case> kCases = {
    {"https://acme.korvane.com", ""},
    {"HTTPS://ACME.Korvane.COM/", ""},
    {"https://acme.korvane.com:443/", ""},
    {"http://acme.korvane.com:80", ""},
    {"http://acme.korvane.com:8080", ""},
    {"https://acme.korvane.com:0443/", ""},
    {"https://acme.korvane.com:65536/", ""},
    {"https://acme.korvane.com:12a/", ""},
    {"https://user:pa ss@acme.korvane.com/", ""},
    {"https://@acme.korvane.com/", ""},
    {"https://a@b@c/", ""},
    {"https://acme.korvane.com/a/./b/../c", ""},
    {"https://acme.korvane.com/a/%2e/b/%2E%2e/c", ""},
    {"https://acme.korvane.com/../../x", ""},
    {"https://acme.korvane.com/a b/\"q\"/<>/`{}/^|", ""},
    {"https://acme.korvane.com/caf\xC3\xA9?q=caf\xC3\xA9 x#fr\xC3\xA4g ment", ""},
    {"https://acme.korvane.com/?a='b'&c=\"d\"", ""},
    {"foo://host/?a='b'", ""},
    {"https://acme.korvane.com\\api\\now", ""},
    {"  \t https://acme.korvane.com/x\n  ", ""},
    {"https://acme.korvane.com/x\ty\nz", ""},
    {"https://bücher.de/", ""},
    {"https://B\xC3\x9C"
     "CHER.de/",
     ""},
    {"https://fa\xC3\x9F.de/", ""},
    {"https://"
     "\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\xA1\xEF\xBC\xAD\xEF\xBC\xB0\xEF\xBC\xAC\xEF\xBC\xA5.com/",
     ""},
    {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/", ""},
    {"https://xn--bcher-kva.de/", ""},
    {"https://ex%41mple.com/", ""},
    {"https://exa mple.com/", ""},
    {"https://exa%20mple.com/", ""},
    {"https://exa%mple.com/", ""},
    {"https://a<b.com/", ""},
    {"https://127.0.0.1:8443/", ""},
    {"http://0x7f.1/", ""},
    {"http://2130706433/", ""},
    {"http://0177.0.0.1/", ""},
    {"http://1.2.3.256/", ""},
    {"http://1.2.3.4.5/", ""},
    {"http://foo.09/", ""},
    {"http://foo.0x/", ""},
    {"http://[::1]:8080/", ""},
    {"http://[0:0:0:0:0:0:0:1]/", ""},
    {"http://[2001:db8:0:0:1:0:0:1]/", ""},
    {"http://[::ffff:1.2.3.4]/", ""},
    {"http://[1:2:3:4:5:6:7:8:9]/", ""},
    {"http://[::1/", ""},
    {"https:///acme.korvane.com", ""},
    {"https:acme.korvane.com", ""},
    {"https://", ""},
    {"http://:80/", ""},
    {"acme.korvane.com", ""},
    {"/relative", ""},
    {"mailto:someone@example.com", ""},
    {"javascript:alert(1)", ""},
    {"foo://Host.Example/Path?Q#F", ""},
    {"foo:/a/../b", ""},
    {"file:///C|/dir/file", ""},
    {"file://localhost/etc/passwd", ""},
    {"ws://h:80/", ""},
    {"wss://h:443/", ""},
    {"ftp://h:21/", ""},
    {"/api/now/table/incident", "https://acme.korvane.com/api/now/"},
    {"table/incident?x=1", "https://acme.korvane.com/api/now/"},
    {"../attachment", "https://acme.korvane.com/api/now/table"},
    {"//localhost:9000/x", "http://127.0.0.1:8000/a/b"},
    {"?sysparm_limit=1", "https://acme.korvane.com/api/now/table/incident?old=1"},
    {"#frag", "https://acme.korvane.com/x?q"},
    {"", "https://acme.korvane.com/x?q#f"},
    {"https:other", "https://acme.korvane.com/a/b"},
    {"http:other", "https://acme.korvane.com/a/b"},
    {"mailto:x", "https://acme.korvane.com/"},
    {"x", "mailto:someone"},
    {"\\\\evil.example\\x", "https://acme.korvane.com/"},
};

// For a rejected input only ok is meaningful; the strings stay empty and are not compared.
struct NodeResult {
    bool ok = false;
    std::string href;
    std::string origin;
    std::string path;
};

// Runs every case through Node's WHATWG URL in one process.
std::vector<NodeResult> node_results() {
    // The directory has to outlive the child process, which reads cases.json from it.
    testing::TempDir dir;
    nlohmann::json input = nlohmann::json::array();
    // Each case becomes a two-string array that the script unpacks as [i, b], so input must come
    // first. The order of the cases is kept too, because results are matched by index.
    for (const auto& c : kCases) input.push_back({c.input, c.base});
    // Non-ASCII text is written as raw UTF-8. Invalid UTF-8 would become U+FFFD instead of making
    // dump throw, but Node would then see a different input from the C++ parser, so cases should
    // stay valid UTF-8.
    testing::write_file(dir / "cases.json",
                        input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The script is placed inside double quotes on a shell command line, so it must not contain
    // double quotes, dollar signs or backticks. With -e there is no script file, which makes
    // process.argv[1] the path of the case file. An empty base is falsy and selects the
    // one-argument constructor. The catch turns a rejected URL into a result, so one bad input
    // does not end the whole run.
    const std::string script =
        "const cases = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "console.log(JSON.stringify(cases.map(([i, b]) => { try {"
        " const u = b ? new URL(i, b) : new URL(i);"
        " return {ok: true, href: u.href, origin: u.origin, path: u.pathname}; }"
        " catch (e) { return {ok: false}; } })));";
    const std::string command =
        "node -e \"" + script + "\" " + (dir / "cases.json").string() + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    // The output is read to its end before pclose, because the child could otherwise still be
    // writing to the pipe while the parent waits for it. The byte count is passed to append since
    // fread does not terminate the buffer.
    size_t n;
    while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // popen succeeds even without Node, because it only starts a shell; the missing program shows
    // up here as a nonzero exit status. The empty vector tells the caller that there is no
    // reference.
    if (::pclose(pipe) != 0) return {};
    std::vector<NodeResult> results;
    for (const auto& item : nlohmann::json::parse(output)) {
        NodeResult r;
        r.ok = item.at("ok").get<bool>();
        // Failed entries carry nothing but ok, so at("href") would throw for them.
        if (r.ok) {
            r.href = item.at("href").get<std::string>();
            r.origin = item.at("origin").get<std::string>();
            r.path = item.at("path").get<std::string>();
        }
        results.push_back(r);
    }
    return results;
}

TEST(Url, AgreesWithNodeOnEveryCase) {
    const auto expected = node_results();
    // kCases is not empty, so an empty result can only mean that Node did not deliver.
    if (expected.empty()) GTEST_SKIP() << "node is not available";
    // The loop indexes both vectors with the same i, so unequal sizes must stop the test here.
    ASSERT_EQ(expected.size(), kCases.size());
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        const auto& c = kCases[i];
        SCOPED_TRACE("input: " + c.input + " base: " + c.base);
        // The base is held outside the parse call because it is passed by pointer; a null pointer
        // means that the input must be absolute.
        std::optional<Url> base;
        // The parse result is dereferenced without a check, so every non-empty base in kCases has
        // to be a valid absolute URL.
        if (!c.base.empty()) base = *Url::parse(c.base);
        auto url = Url::parse(c.input, base ? &*base : nullptr);
        // Both sides must agree on whether the input is valid at all. On a mismatch the message
        // shows what the local parser produced, either its href or its reason.
        ASSERT_EQ(url.has_value(), expected[i].ok) << (url ? url->href() : url.error());
        if (!url) continue;
        EXPECT_EQ(url->href(), expected[i].href);
        EXPECT_EQ(url->origin(), expected[i].origin);
        EXPECT_EQ(url->path(), expected[i].path);
    }
}

TEST(Url, ComponentsOfAnInstanceUrl) {
    // The scheme and host come back in lowercase. The default port is dropped, so port() is empty
    // while port_or_known_default() still gives 443. The trailing slash of the path counts as an
    // empty last segment.
    auto url = Url::parse("HTTPS://Acme.Korvane.com:443/api/now/?a=1#x");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "acme.korvane.com");
    EXPECT_EQ(url->port(), std::nullopt);
    EXPECT_EQ(url->port_or_known_default(), 443);
    EXPECT_EQ(url->path(), "/api/now/");
    EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"api", "now", ""}));
    EXPECT_EQ(url->query(), "a=1");
    EXPECT_EQ(url->fragment(), "x");
    EXPECT_EQ(url->origin(), "https://acme.korvane.com");

    // A mailto URL has no host and no segment list, which is reported as nullopt and not as an
    // empty list. Its origin is the literal text "null".
    auto opaque = Url::parse("mailto:a@b");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->host(), std::nullopt);
    EXPECT_EQ(opaque->path_segments(), std::nullopt);
    EXPECT_EQ(opaque->port_or_known_default(), std::nullopt);
    EXPECT_EQ(opaque->origin(), "null");
}

TEST(Url, FailuresCarryAReason) {
    // Callers put these reasons behind their own prefix, as in "invalid Korvane instance URL:
    // invalid port number", so rewording one changes user-visible errors elsewhere.
    EXPECT_EQ(Url::parse("acme").error(), "relative URL without a base");
    EXPECT_EQ(Url::parse("https://a:99999/").error(), "invalid port number");
    EXPECT_EQ(Url::parse("https://a b/").error(), "invalid domain character");
    EXPECT_EQ(Url::parse("https:///").error(), "empty host");
}

TEST(FormEncoding, EncodesEveryByteOutsideTheUnreservedSet) {
    // A space becomes a plus, so a literal plus has to become %2B to survive decoding. Of the
    // punctuation only * - . _ stays as it is; even the tilde is escaped. Encoding works on bytes,
    // so é, which is C3 A9 in UTF-8, gives two escapes.
    const std::pair<std::string, std::string> rows[] = {
        {"active=true^ORDERBYDESCsys_updated_on", "active%3Dtrue%5EORDERBYDESCsys_updated_on"},
        {"a b+c%d", "a+b%2Bc%25d"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"~!'()/?:@&#,;$", "%7E%21%27%28%29%2F%3F%3A%40%26%23%2C%3B%24"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf%C3%A9+%E2%9C%93"},
        {"", ""},
    };
    for (const auto& [raw, encoded] : rows) {
        EXPECT_EQ(form_urlencode(raw), encoded) << raw;
        // Node's URLSearchParams decodes the same pairs back (round trip).
        EXPECT_EQ(form_urldecode("x=" + encoded), (std::vector<QueryPair>{{"x", raw}})) << raw;
    }
}

TEST(FormEncoding, AppendsPairsInOrder) {
    auto url = *Url::parse("https://acme.korvane.com/api/now/table/incident");
    url.append_query_pairs({{"sysparm_limit", "1"}, {"sysparm_query", "number=INC 1"}});
    EXPECT_EQ(
        url.href(),
        "https://acme.korvane.com/api/now/table/incident?sysparm_limit=1&sysparm_query=number%"
        "3DINC+1");
    // An empty value keeps its equals sign, and the pair is joined to the existing query with an
    // ampersand.
    url.append_query_pairs({{"x", ""}});
    EXPECT_EQ(url.query(), "sysparm_limit=1&sysparm_query=number%3DINC+1&x=");
    // An empty list must leave the query untouched, without a dangling ampersand.
    url.append_query_pairs({});
    EXPECT_EQ(url.query(), "sysparm_limit=1&sysparm_query=number%3DINC+1&x=");
}

TEST(FormEncoding, DecodesLikeTheFormParser) {
    // The empty piece between two ampersands is dropped, while a bare b becomes a pair with an
    // empty value. The malformed escape %zz stays as text. E2 82 is a cut-off UTF-8 sequence and
    // decodes to a single U+FFFD, not to one for each byte.
    EXPECT_EQ(form_urldecode("a=1&&b&c=%zz&%73ys_id=x+y&d=%E2%82"),
              (std::vector<QueryPair>{
                  {"a", "1"}, {"b", ""}, {"c", "%zz"}, {"sys_id", "x y"}, {"d", "\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace korvane::api
