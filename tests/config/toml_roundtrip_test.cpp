/*
 * Draws 300 configurations from a fixed seed, encodes each as TOML and checks the text in two
 * passes. Inside the loop parse_config_toml must give back an equal RawConfig. After the loop the
 * texts go as one JSON array through a single run of a Python script, and each answer is compared
 * with the ordered JSON that expected_document builds from the same struct. The passes share an
 * index: entry i of the configurations, of the documents and of the reader's list belong together.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

#include "config/config_file.hpp"
#include "support/temp_dir.hpp"

// Every document our writer produces must read back the same with an independent reader
// (Python's tomllib) and with our own, keys in declared order.

namespace korvane::config {
namespace {

using ojson = nlohmann::ordered_json;

// Drawn both as profile names, which become TOML keys, and as plain values. Several would be
// misread as bare keys: "a.b" would become two nested tables, "#x" a comment and "[x]" a table
// header. "A" and "a" must stay two different profiles.
const std::vector<std::string> kNames = {
    "work", "Work",     "dev",         "a.b",    "my profile", "",   "é",
    "日本", "quote\"d", "back\\slash", "tab\tx", "nl\nx",      "#x", "[x]",
    "=",    "'",        "\x7f",        "\u0085", "a b.c",      "-",  "_",
    "1",    "true",     "😀",          "\u2028", "A",          "a",  "b"};

const std::vector<std::string> kTexts = {"",
                                         " padded ",
                                         "acme",
                                         "https://acme.example.com/p?q=1&r=2",
                                         "quote\"d",
                                         "back\\slash",
                                         "'''",
                                         "\"\"\"",
                                         "tab\t",
                                         "nl\n",
                                         "cr\r",
                                         std::string("nul\0x", 5),
                                         "\x01\x1f\x1b",
                                         "\x7f",
                                         "\u0085",
                                         "\u2028",
                                         "é",
                                         "😀",
                                         "#not a comment",
                                         "a = b",
                                         "[table]",
                                         "\\u0041",
                                         "${HOME}",
                                         "trailing\\"};

// Equal seeds give equal configurations: std::mt19937 has a sequence fixed by the standard, and
// the draws are reduced with % rather than with library distributions, whose results differ
// between implementations. Adding, removing or reordering a draw changes everything generated
// after it.
class Generator {
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Makes 0 to 5 profile draws. A name drawn twice replaces the earlier profile, so the result
    // can hold fewer profiles than count.
    RawConfig config() {
        RawConfig c;
        if (coin()) c.active_profile = text_or_name();
        c.default_profile = profile();
        const int count = static_cast<int>(rng_() % 6);
        for (int i = 0; i < count; ++i) c.profiles[pick(kNames)] = profile();
        return c;
    }

  private:
    bool coin() { return rng_() % 2 == 0; }
    // The pool must not be empty, since the index is taken modulo its size. The result refers into
    // the pool.
    const std::string& pick(const std::vector<std::string>& pool) {
        return pool[rng_() % pool.size()];
    }
    std::string text_or_name() { return coin() ? pick(kTexts) : pick(kNames); }
    // Absent and present but empty are different outcomes here, because both pools contain "". The
    // round trip has to keep them apart.
    std::optional<std::string> maybe() {
        return coin() ? std::optional<std::string>(text_or_name()) : std::nullopt;
    }
    // Half of the draws are the two ends of the 64-bit range, a quarter are zero.
    std::int64_t number() {
        switch (rng_() % 4) {
            case 0:
                return INT64_MIN;
            case 1:
                return INT64_MAX;
            case 2:
                return 0;
            default:
                // A 32-bit draw lands between -2000000000 and 2294967295, so both signs occur and
                // some values do not fit in 32 signed bits. The cast comes first because in
                // unsigned arithmetic a small draw would wrap instead of going negative.
                return static_cast<std::int64_t>(rng_()) - 2'000'000'000;
        }
    }

    StoredCredential credential() {
        switch (rng_() % 4) {
            case 0:
                return {StoredCredential::Basic{text_or_name()}};
            case 1:
                return {StoredCredential::Browser{text_or_name(), text_or_name()}};
            case 2:
                return {StoredCredential::Bearer{text_or_name()}};
            default: {
                StoredCredential::OAuth o{text_or_name(), maybe(), {}, maybe()};
                // Without this the expiry stays unset, which the writer must leave out rather than
                // write as zero.
                if (coin()) o.expires_at = number();
                return {o};
            }
        }
    }

    ProfileConfig profile() {
        ProfileConfig p;
        p.instance = maybe();
        p.username = maybe();
        p.auth_type = maybe();
        // Two separate draws give three states: unset half of the time, otherwise true or false.
        if (coin()) p.read_only = coin();
        p.credential_store = maybe();
        p.client_id = maybe();
        p.oauth_scope = maybe();
        p.redirect_uri = maybe();
        if (coin()) p.credential = credential();
        return p;
    }

    std::mt19937 rng_;
};

// What a TOML reader should see: the fields that are written, in the order they are written.
ojson expected_profile(const ProfileConfig& p) {
    // ordered_json keeps insertion order, so the sequence of these statements is itself part of
    // the expectation. A field added to the writer needs its line at the matching place here.
    ojson out = ojson::object();
    if (p.instance) out["instance"] = *p.instance;
    if (p.username) out["username"] = *p.username;
    if (p.auth_type) out["auth_type"] = *p.auth_type;
    if (p.read_only) out["read_only"] = *p.read_only;
    if (p.credential_store) out["credential_store"] = *p.credential_store;
    if (p.client_id) out["client_id"] = *p.client_id;
    if (p.oauth_scope) out["oauth_scope"] = *p.oauth_scope;
    if (p.redirect_uri) out["redirect_uri"] = *p.redirect_uri;
    if (p.credential) {
        ojson c = p.credential->serialize_json();
        // TOML has no null, so members that serialize as null are expected to be missing from the
        // document. Erasing invalidates iterators, hence the loop continues from the one erase
        // returns and asks for end() again on each pass.
        for (auto it = c.begin(); it != c.end();) {
            it = it->is_null() ? c.erase(it) : std::next(it);
        }
        out["credential"] = c;
    }
    return out;
}

ojson expected_document(const RawConfig& c) {
    ojson out = ojson::object();
    if (c.active_profile) out["active_profile"] = *c.active_profile;
    // The default table is expected even when none of its fields is set, whereas profiles appears
    // only when there is at least one.
    out["default"] = expected_profile(c.default_profile);
    if (!c.profiles.empty()) {
        ojson profiles = ojson::object();
        for (const auto& [name, p] : c.profiles) profiles[name] = expected_profile(p);
        out["profiles"] = profiles;
    }
    return out;
}

// Reads every document with tomllib and answers with a JSON list of what it read, keys in the
// order the reader met them.
constexpr const char* kReader = R"(
import json, sys, tomllib
docs = json.load(sys.stdin)
out = []
for d in docs:
    try:
        out.append(tomllib.loads(d))
    except Exception as e:
        out.append({"__error__": str(e), "__doc__": d})
json.dump(out, sys.stdout)
)";

// A failed encode or parse ends the test at once, while a mere difference is reported and the loop
// goes on to the next document.
TEST(TomlRoundTrip, IndependentReaderReadsBackEveryGeneratedDocument) {
    Generator generator(20240611);
    std::vector<RawConfig> configs;
    ojson documents = ojson::array();
    for (int i = 0; i < 300; ++i) {
        configs.push_back(generator.config());
        auto text = encode_config_toml(configs.back());
        ASSERT_TRUE(text) << text.error();
        documents.push_back(*text);

        auto ours = parse_config_toml(*text);
        ASSERT_TRUE(ours) << ours.error() << "\n" << *text;
        RawConfig written = configs.back();
        // The writer keeps no legacy secrets; nothing else may change.
        EXPECT_EQ(*ours, written) << *text;
    }

    testing::TempDir dir;
    testing::write_file(dir / "reader.py", kReader);
    // dump() throws on text that is not valid UTF-8, so entries added to the pools must be valid
    // UTF-8.
    testing::write_file(dir / "in.json", documents.dump());
    const std::string command = std::string(KORVANE_PYTHON) + " " + (dir / "reader.py").string() +
                                " < " + (dir / "in.json").string() + " > " +
                                (dir / "out.json").string();
    // A document that tomllib rejects does not make the script fail: it answers with an __error__
    // object, which then shows up as a difference below. A non-zero status means the script itself
    // could not run or finish.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const ojson read = ojson::parse(testing::read_file(dir / "out.json"));
    // Checked first because the loop below indexes both lists with the same i.
    ASSERT_EQ(read.size(), configs.size());
    for (std::size_t i = 0; i < configs.size(); ++i) {
        // Objects of ordered_json are equal only when their keys come in the same order, so a
        // field written in the wrong place fails here even if its value is right.
        EXPECT_EQ(read[i], expected_document(configs[i]))
            << documents[i].get<std::string>() << "\nread as\n"
            << read[i].dump(2);
    }
}

}  // namespace
}  // namespace korvane::config
