/*
 * Checks how a usable profile is put together from arguments, environment variables, the config
 * file and the keychain, and how a rotated browser cookie is written back. The main test runs
 * resolve_profile over a long table, with the sources set up afresh for each row, and expects a
 * profile or an error. Some rows are wrong in more than one way, which fixes the order of the
 * checks. The cookie test goes on from a resolved profile to persist_session_cookie and then looks
 * at both stores.
 */
#include "config/resolve.hpp"

#include <gtest/gtest.h>

#include "config/config_file.hpp"
#include "config_env.hpp"
#include "fake_secret_store.hpp"

namespace korvane::config {
namespace {

using Env = std::map<std::string, std::string>;
using Items = std::map<std::string, std::string>;  // profile name -> keychain secret

// What a command line can supply. An absent value and a blank one are distinct here, yet both must
// fall through to the next source.
struct Args {
    std::optional<std::string> instance;
    std::optional<std::string> username;
    std::optional<std::string> profile;
};

// Builds an expected result from the parts that nearly all rows need. Whatever is not passed keeps
// the default of ResolvedProfile, so a row that expects a user token, OAuth data or read-only mode
// has to add it through with().
ResolvedProfile profile(std::string name, std::string instance, AuthMethod method,
                        std::optional<std::string> username, std::string secret,
                        std::string_view source) {
    ResolvedProfile p;
    p.name = std::move(name);
    p.instance = std::move(instance);
    p.auth_method = method;
    p.username = std::move(username);
    p.secret = std::move(secret);
    p.credential_source = std::string(source);
    return p;
}

// Changes a copy and returns it, which lets a table row describe an unusual profile in a single
// expression.
template <typename F>
ResolvedProfile with(ResolvedProfile p, F&& change) {
    change(p);
    return p;
}

const CliError kNoInstance =
    CliError::invalid_input("No Korvane instance configured. Run `korvane init`.");
const CliError kNoUsername = CliError::invalid_input("No username configured. Run `korvane init`.");
const CliError kNoPassword = CliError::invalid_input("No password configured. Run `korvane init`.");
const CliError kNoSession =
    CliError::invalid_input("No browser session configured. Run `korvane auth login`.");
// Bearer and OAuth share this error: the "nocred" profile has auth type "oauth" and still gets
// this text.
const CliError kNoToken =
    CliError::invalid_input("No access token configured. Run `korvane init`.");
// Differs from the errors above in that the profile does name the keychain as its store, but the
// keychain has no entry for it.
const CliError kKeychainMissing =
    CliError::invalid_input("credential not found; run `korvane auth login` for this profile");

// The source is part of the expected profile, so a row can tell the right secret from the same
// text found in the wrong place.
constexpr auto kEnv = credential_source::kEnvironment;
constexpr auto kLegacy = credential_source::kLegacyConfig;
constexpr auto kKeychain = credential_source::kOsKeychain;
constexpr auto kFile = credential_source::kConfigFile;

// The spaces around the values are deliberate. Rows expect "acme", "me" and "legacy-pw", which
// shows that settings written directly in a profile are trimmed. The password stands in the
// profile itself with no credential_store, which is what makes its source the legacy one.
const char* const kWork = R"(
[profiles.work]
instance = " acme "
username = " me "
auth_type = "basic"
password = " legacy-pw "
)";

// These profiles differ mainly in their store and in the credential below it. A stored credential
// is taken as it is, so " at " keeps its spaces, while the setting " cid " is trimmed and the
// blank oauth_scope counts as absent. "Keyring" and " file" are near misses that must not select a
// store, even where a credential is present.
const char* const kStores = R"(
[profiles.kc]
instance = "acme"
username = "me"
auth_type = "bearer"
credential_store = "keyring"

[profiles.kcbasic]
instance = "acme"
credential_store = "keyring"

[profiles.file]
instance = "acme"
username = "me"
auth_type = "bearer"
credential_store = "file"
client_id = " cid "
oauth_scope = "  "
redirect_uri = "http://127.0.0.1:8484/callback"
read_only = true
[profiles.file.credential]
kind = "oauth"
access_token = " at "
expires_at = 1700000000
refresh_token = "rt"

[profiles.filebrowser]
instance = "acme"
username = "me"
credential_store = "file"
[profiles.filebrowser.credential]
kind = "browser"
cookie = "a=1"
user_token = "ut"

[profiles.nocred]
instance = "acme"
auth_type = "oauth"
credential_store = "file"

[profiles.oddstore]
instance = "acme"
auth_type = "bearer"
credential_store = "Keyring"

[profiles.spaced]
instance = "acme"
auth_type = "bearer"
credential_store = " file"
[profiles.spaced.credential]
kind = "bearer"
access_token = "x"

[profiles.empty]
instance = "acme"
auth_type = "token"
credential_store = "file"
[profiles.empty.credential]
kind = "bearer"
access_token = ""
)";

class Resolution : public test::ConfigDirTest {
  protected:
    test::FakeKeychain keychain;
};

// Arguments, environment, file and keychain, in every order that matters, and the order in
// which failures are reported.
TEST_F(Resolution, TakesEachSettingFromTheFirstSourceThatHasIt) {
    // One set of sources and its outcome. For the instance, " arg-instance " as an argument beats
    // "env-instance" from the environment, which beats " acme " from the file, and the winner is
    // trimmed. The profile name goes by the same order, with active_profile as its last named
    // source.
    struct Case {
        const char* what;
        // No value means that the file does not exist, while an empty string means that it exists
        // and is empty. Both have to end in the same error.
        std::optional<std::string> file;
        Env env;
        Args args;
        Items keychain;
        // The profile, the error, or the start of an error text that holds the file's path.
        std::variant<ResolvedProfile, CliError, std::string> expected;
    };
    // Only the beginning is fixed, because what follows comes from the TOML parser. It needs the
    // fixture's path, so it is built here and not beside the other errors.
    const std::string parse_error =
        "failed to parse " + config_file().string() + ": TOML parse error";
    // One byte over the limit of 64 for profile names.
    const std::string name65(65, 'p');
    // The rows pin this order of failures: the file must parse, the profile name must be valid and
    // the profile must exist, then come the instance, the auth type, the secret, the username and
    // the read-only flag. So a basic profile with neither password nor username reports the
    // password, and with KORVANE_PASSWORD set it reports the username. Complete settings in the
    // environment do not rescue a broken file or a missing active profile.
    const Case cases[] = {
        {"no file at all", std::nullopt, {}, {}, {}, kNoInstance},
        {"empty file", "", {}, {}, {}, kNoInstance},
        {"file that does not parse, though the environment has everything",
         "[[",
         {{"KORVANE_INSTANCE", "i"}, {"KORVANE_AUTH_TYPE", "bearer"}, {"KORVANE_TOKEN", "t"}},
         {},
         {},
         parse_error},
        {"active profile that does not exist",
         "active_profile = \"gone\"\n",
         {{"KORVANE_INSTANCE", "i"}, {"KORVANE_AUTH_TYPE", "bearer"}, {"KORVANE_TOKEN", "t"}},
         {},
         {},
         CliError::not_found("config profile 'gone'. Available: none defined")},
        {"blank KORVANE_PROFILE falls back to the trimmed active profile",
         std::string("active_profile = \" work \"\n") + kWork,
         {{"KORVANE_PROFILE", "  "}},
         {},
         {},
         profile("work", "acme", AuthMethod::Basic, "me", "legacy-pw", kLegacy)},
        {"argument beats KORVANE_PROFILE beats the active profile",
         std::string("active_profile = \"nope\"\n") + kWork + "[profiles.env]\n",
         {{"KORVANE_PROFILE", "env"}},
         {{}, {}, " work "},
         {},
         profile("work", "acme", AuthMethod::Basic, "me", "legacy-pw", kLegacy)},
        {"KORVANE_PROFILE beats the active profile",
         std::string("active_profile = \"nope\"\n") + kWork,
         {{"KORVANE_PROFILE", "work"}},
         {},
         {},
         profile("work", "acme", AuthMethod::Basic, "me", "legacy-pw", kLegacy)},
        {"a name of 65 bytes is refused before the lookup",
         kWork,
         {},
         {{}, {}, name65},
         {},
         CliError::invalid_input("invalid profile name '" + name65 +
                                 "'; use letters, digits, '-' and '_'")},
        {"a dotted name is refused",
         kWork,
         {{"KORVANE_PROFILE", " a.b "}},
         {},
         {},
         CliError::invalid_input("invalid profile name 'a.b'; use letters, digits, '-' and '_'")},
        {"arguments beat the environment, which beats the file",
         kWork,
         {{"KORVANE_INSTANCE", "env-instance"}, {"KORVANE_USERNAME", "env-user"}},
         {" arg-instance ", " arg-user ", "work"},
         {},
         profile("work", "arg-instance", AuthMethod::Basic, "arg-user", "legacy-pw", kLegacy)},
        {"the environment beats the file",
         kWork,
         {{"KORVANE_INSTANCE", "env-instance"},
          {"KORVANE_USERNAME", "env-user"},
          {"KORVANE_PASSWORD", " env-pw "},
          {"KORVANE_USER_TOKEN", " ut "}},
         {{}, {}, "work"},
         {},
         with(profile("work", "env-instance", AuthMethod::Basic, "env-user", "env-pw", kEnv),
              [](auto& p) { p.user_token = "ut"; })},
        {"blank arguments count as absent",
         kWork,
         {},
         {"  ", "\t", "work"},
         {},
         profile("work", "acme", AuthMethod::Basic, "me", "legacy-pw", kLegacy)},
        {"the instance is checked before the auth type",
         "[default]\nauth_type = \"bogus\"\n",
         {},
         {},
         {},
         kNoInstance},
        {"o-auth is no auth type here",
         "[default]\ninstance = \"i\"\nauth_type = \"o-auth\"\n",
         {},
         {},
         {},
         CliError::invalid_input(
             "invalid auth type 'o-auth'; expected browser, basic, bearer, or oauth")},
        {"KORVANE_AUTH_TYPE Token with spaces selects bearer",
         "[default]\ninstance = \"i\"\nauth_type = \"basic\"\n",
         {{"KORVANE_AUTH_TYPE", "  Token "}, {"KORVANE_TOKEN", "t"}},
         {},
         {},
         profile("default", "i", AuthMethod::Bearer, {}, "t", kEnv)},
        {"SSO selects browser",
         "[default]\ninstance = \"i\"\nauth_type = \"SSO\"\n",
         {{"KORVANE_COOKIE", "c=1"}},
         {},
         {},
         profile("default", "i", AuthMethod::Browser, {}, "c=1", kEnv)},
        {"session selects browser",
         "[default]\ninstance = \"i\"\n",
         {{"KORVANE_AUTH_TYPE", "Session"}, {"KORVANE_COOKIE", "c=1"}},
         {},
         {},
         profile("default", "i", AuthMethod::Browser, {}, "c=1", kEnv)},
        {"OAuth from the environment",
         "[default]\ninstance = \"i\"\n",
         {{"KORVANE_AUTH_TYPE", "OAUTH"}, {"KORVANE_TOKEN", "t"}},
         {},
         {},
         profile("default", "i", AuthMethod::OAuth, {}, "t", kEnv)},
        {"basic with a password but no username",
         "[default]\ninstance = \"i\"\n",
         {{"KORVANE_PASSWORD", "pw"}},
         {},
         {},
         kNoUsername},
        {"basic with neither password nor username reports the password",
         "[default]\ninstance = \"i\"\n",
         {},
         {},
         {},
         kNoPassword},
        {"browser ignores the legacy fields and the other variables",
         "[default]\ninstance = \"i\"\nauth_type = \"browser\"\npassword = \"p\"\ntoken = \"t\"\n",
         {{"KORVANE_PASSWORD", "p"}, {"KORVANE_TOKEN", "t"}},
         {},
         {},
         kNoSession},
        {"bearer uses the legacy token, never KORVANE_USER_TOKEN",
         "[default]\ninstance = \"i\"\nauth_type = \"bearer\"\ntoken = \" legacy \"\n",
         {{"KORVANE_USER_TOKEN", "ut"}},
         {},
         {},
         profile("default", "i", AuthMethod::Bearer, {}, "legacy", kLegacy)},
        {"KORVANE_TOKEN beats the legacy token and a stored credential",
         std::string(kStores),
         {{"KORVANE_TOKEN", "env"}, {"KORVANE_USER_TOKEN", "ut"}},
         {{}, {}, "file"},
         {},
         with(profile("file", "acme", AuthMethod::Bearer, "me", "env", kEnv),
              [](auto& p) {
                  // KORVANE_USER_TOKEN is taken here because the secret itself came from the
                  // environment. With a stored secret the same variable is ignored.
                  p.user_token = "ut";
                  // A secret from the environment replaces only the credential. The client id,
                  // redirect address and read-only flag still come from the profile, and no OAuth
                  // data is expected, since the stored refresh token belongs to the credential
                  // that was passed over.
                  p.client_id = "cid";
                  p.redirect_uri = "http://127.0.0.1:8484/callback";
                  p.read_only = true;
              })},
        {"the keychain",
         kStores,
         {},
         {{}, {}, "kc"},
         {{"kc", R"({"kind":"bearer","access_token":" stored "})"}},
         profile("kc", "acme", AuthMethod::Bearer, "me", " stored ", kKeychain)},
        {"a missing keychain entry", kStores, {}, {{}, {}, "kc"}, {}, kKeychainMissing},
        {"the keychain error comes before the username error",
         kStores,
         {},
         {{}, {}, "kcbasic"},
         {},
         kKeychainMissing},
        {"bearer with a stored oauth credential keeps the refresh data",
         kStores,
         {{"KORVANE_USER_TOKEN", "ignored"}},
         {{}, {}, "file"},
         {},
         with(profile("file", "acme", AuthMethod::Bearer, "me", " at ", kFile),
              [](auto& p) {
                  // The profile asks for bearer but its stored credential is of kind "oauth".
                  // Expiry and refresh token must still come along, and the empty last member is
                  // the one for which the file has no value.
                  p.oauth = OAuthTokenState{1700000000, "rt", {}};
                  p.client_id = "cid";
                  p.redirect_uri = "http://127.0.0.1:8484/callback";
                  p.read_only = true;
              })},
        {"basic with a stored browser credential uses the cookie",
         kStores,
         {},
         {{}, {}, "filebrowser"},
         {},
         with(profile("filebrowser", "acme", AuthMethod::Basic, "me", "a=1", kFile),
              [](auto& p) { p.user_token = "ut"; })},
        {"file store without a credential, keychain not consulted",
         kStores,
         {},
         {{}, {}, "nocred"},
         {{"nocred", R"({"kind":"bearer","access_token":"kc"})"}},
         kNoToken},
        {"Keyring with a capital K is no store", kStores, {}, {{}, {}, "oddstore"}, {}, kNoToken},
        {"file with a leading space is no store", kStores, {}, {{}, {}, "spaced"}, {}, kNoToken},
        {"an empty stored text is accepted as it is",
         kStores,
         {},
         {{}, {}, "empty"},
         {},
         profile("empty", "acme", AuthMethod::Bearer, {}, "", kFile)},
        {"KORVANE_READ_ONLY YES",
         kWork,
         {{"KORVANE_READ_ONLY", "YES"}},
         {{}, {}, "work"},
         {},
         with(profile("work", "acme", AuthMethod::Basic, "me", "legacy-pw", kLegacy),
              [](auto& p) { p.read_only = true; })},
        {"KORVANE_READ_ONLY 0 overrides the profile",
         kStores,
         {{"KORVANE_READ_ONLY", " 0 "}, {"KORVANE_TOKEN", "t"}},
         {{}, {}, "file"},
         {},
         with(profile("file", "acme", AuthMethod::Bearer, "me", "t", kEnv),
              [](auto& p) {
                  // read_only is deliberately not set: the file says true, but " 0 " in the
                  // environment is trimmed, read as false, and wins.
                  p.client_id = "cid";
                  p.redirect_uri = "http://127.0.0.1:8484/callback";
              })},
        {"blank KORVANE_READ_ONLY is unset",
         kStores,
         {{"KORVANE_READ_ONLY", "  "}, {"KORVANE_TOKEN", "t"}},
         {{}, {}, "file"},
         {},
         with(profile("file", "acme", AuthMethod::Bearer, "me", "t", kEnv),
              [](auto& p) {
                  p.client_id = "cid";
                  p.redirect_uri = "http://127.0.0.1:8484/callback";
                  // A blank variable is no answer, so the profile's own true stands. Reading blank
                  // as false would silently allow writes.
                  p.read_only = true;
              })},
        {"an unknown KORVANE_READ_ONLY word",
         kWork,
         {{"KORVANE_READ_ONLY", "maybe"}},
         {{}, {}, "work"},
         {},
         CliError::invalid_input(
             "invalid boolean 'maybe'; expected true/false, yes/no, on/off, or 1/0")},
        {"the username error comes before the read-only error",
         "[default]\ninstance = \"i\"\n",
         {{"KORVANE_PASSWORD", "p"}, {"KORVANE_READ_ONLY", "maybe"}},
         {},
         {},
         kNoUsername},
    };
    // The three sources are reset for each row. A file or a keychain item left over from the row
    // before could supply a value which this row says is missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(config_file());
        if (c.file) write_config(*c.file);
        keychain->items.clear();
        // Items are keyed by a service and an account, so "kc" is looked up as "korvane-cli" and
        // "profile:kc". The resolver has to form the same pair, and renaming either part would
        // orphan secrets already stored.
        for (const auto& [name, secret] : c.keychain)
            keychain->items[{"korvane-cli", "profile:" + name}] = secret;
        // Working on a copy keeps the variables of one row from leaking into the next.
        util::Environment case_env = env;
        for (const auto& [name, value] : c.env) case_env.set(name, value);

        const auto resolved = resolve_profile(case_env, keychain.keychain, c.args.instance,
                                              c.args.username, c.args.profile);
        // The type held by the expected value selects the check: a string is the start of an error
        // text, a profile must equal the result, and an error must match in full.
        if (const auto* prefix = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(resolved);
            // The prefix says nothing about the kind of error, so it is checked on its own.
            EXPECT_EQ(resolved.error().kind(), CliError::Kind::InvalidInput);
            EXPECT_TRUE(resolved.error().text().starts_with(*prefix)) << resolved.error().text();
        } else if (const auto* expected = std::get_if<ResolvedProfile>(&c.expected)) {
            ASSERT_TRUE(resolved) << resolved.error().text();
            EXPECT_EQ(*resolved, *expected);
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error(), std::get<CliError>(c.expected)) << resolved.error().text();
        }
    }
}

TEST(ResolutionHelpers, ReadTheirTextsTrimmedAndCaseInsensitive) {
    // The text begins with a no-break space and ends with an em space, so trimming has to know
    // Unicode white space and not just ASCII.
    EXPECT_EQ(parse_auth_method(" \u00a0Bearer\u2003").value(), AuthMethod::Bearer);
    // The text is trimmed for matching, but the error quotes it as it was given, spaces included.
    EXPECT_EQ(parse_auth_method(" nope ").error(),
              CliError::invalid_input(
                  "invalid auth type ' nope '; expected browser, basic, bearer, or oauth"));
    EXPECT_EQ(parse_auth_method("").error().text(),
              "invalid auth type ''; expected browser, basic, bearer, or oauth");
    for (const char* yes : {"true", "YES", " On ", "1"})
        EXPECT_EQ(parse_bool(yes).value(), true) << yes;
    for (const char* no : {"False", "no", "OFF", "0"})
        EXPECT_EQ(parse_bool(no).value(), false) << no;
    EXPECT_EQ(parse_bool(" 2 ").error().text(),
              "invalid boolean ' 2 '; expected true/false, yes/no, on/off, or 1/0");
    // The ideographic space counts as white space too, which leaves nothing, and nothing is
    // reported as absent. In the next line the space inside "a b" stays.
    EXPECT_EQ(non_empty_trimmed(std::optional<std::string>(" \t\u3000")), std::nullopt);
    EXPECT_EQ(non_empty_trimmed(std::optional<std::string>(" a b ")), "a b");

    util::Environment env;
    // The byte \xff is not valid UTF-8. Such a value is treated as unset and raises no error,
    // unlike in the path lookup, where the raw bytes of HOME are kept.
    env.set("KORVANE_TEST_VALUE", "bad\xff");
    EXPECT_EQ(env_non_empty(env, "KORVANE_TEST_VALUE"), std::nullopt);
    env.set("KORVANE_TEST_VALUE", " \t a b ");
    EXPECT_EQ(env_non_empty(env, "KORVANE_TEST_VALUE"), "a b");
    env.unset("KORVANE_TEST_VALUE");
    EXPECT_EQ(env_non_empty(env, "KORVANE_TEST_VALUE"), std::nullopt);
}

// A rotated browser cookie is written back only where a stored browser session came from.
TEST_F(Resolution, SessionCookieGoesBackOnlyToTheStoreItCameFrom) {
    // Only "file" and "kc" are browser profiles with a stored browser session, so only they can
    // take a new cookie. "env" gets its cookie from a variable, "basic" has a stored browser
    // cookie but another auth type, and "notoken" is a browser profile whose stored credential is
    // a password and so has no user token.
    const std::string file = R"(
[profiles.file]
instance = "acme"
auth_type = "browser"
credential_store = "file"
[profiles.file.credential]
kind = "browser"
cookie = "old=1"
user_token = "ut"

[profiles.kc]
instance = "acme"
auth_type = "browser"
credential_store = "keyring"

[profiles.env]
instance = "acme"
auth_type = "browser"

[profiles.basic]
instance = "acme"
username = "me"
credential_store = "file"
[profiles.basic.credential]
kind = "browser"
cookie = "old=1"
user_token = "ut"

[profiles.notoken]
instance = "acme"
auth_type = "browser"
credential_store = "file"
[profiles.notoken.credential]
kind = "basic"
password = "old=1"
)";
    const std::string browser_kc = R"({"kind":"browser","cookie":"old=1","user_token":"ut"})";
    struct Case {
        const char* profile;
        Env env;
        std::string cookie;
        // A row with no error and written set to false expects the call to succeed and change
        // nothing.
        std::optional<CliError> error;
        bool written;
    };
    // Every later command would send the cookie back and fail: one that no request can carry
    // is not stored.
    const CliError too_long = CliError::auth(
        "the instance set a browser session cookie larger than 64 KiB; it was not stored");
    const CliError unsendable = CliError::auth(
        "the instance set a browser session cookie that cannot be sent in an HTTP header; it was "
        "not stored");
    // "new=" is 4 bytes and the rest is 65532, which makes exactly 65536, or 64 KiB. That is
    // accepted, and the rows that append one more "2" reach 65537 and are refused.
    const std::string largest = "new=" + std::string(64 * 1024 - 4, '2');
    // Oversized and unsendable cookies are tried against both stores, so neither path can skip the
    // check. An escape byte is not allowed in a header value, and a CR LF would end the header and
    // begin another. The row with "old=1" repeats the present cookie, so there is nothing to
    // write.
    const Case cases[] = {
        {"file", {}, largest, {}, true},
        {"kc", {}, largest + "2", too_long, false},
        {"file", {}, largest + "2", too_long, false},
        {"file", {}, "new=2\x1b[31m", unsendable, false},
        {"kc", {}, "new=2\r\nx: y", unsendable, false},
        {"file", {}, "new=2", {}, true},
        {"kc", {}, "new=2", {}, true},
        {"file", {}, "old=1", {}, false},
        {"env", {{"KORVANE_COOKIE", "old=1"}, {"KORVANE_USER_TOKEN", "ut"}}, "new=2", {}, false},
        {"basic", {}, "new=2", {}, false},
        {"notoken",
         {},
         "new=2",
         CliError::unexpected("stored browser credential has no matching user token"),
         false},
    };
    for (const auto& c : cases) {
        // The cookie is cut to 20 bytes because some rows carry 64 KiB of it.
        SCOPED_TRACE(std::string(c.profile) + " " + c.cookie.substr(0, 20));
        // Both stores go back to a known content, since the checks below detect a write by
        // comparing against exactly that.
        write_config(file);
        keychain->items.clear();
        keychain->items[{"korvane-cli", "profile:kc"}] = browser_kc;
        util::Environment case_env = env;
        for (const auto& [name, value] : c.env) case_env.set(name, value);

        // Resolving works even for "notoken", whose password serves as the secret. The missing
        // user token comes to light only when a new cookie is to be stored.
        auto resolved =
            resolve_profile(case_env, keychain.keychain, {}, {}, std::string(c.profile));
        ASSERT_TRUE(resolved) << resolved.error().text();
        // Copied before the call, because a successful write also replaces the secret in the
        // resolved profile.
        const std::string old_secret = resolved->secret;
        const auto result =
            resolved->persist_session_cookie(case_env, clock, keychain.keychain, c.cookie);
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << result.error().text();
        }
        // The secret in memory has to agree with the store: it becomes the new cookie after a
        // write and otherwise stays, also in rows that succeed without writing.
        EXPECT_EQ(resolved->secret, c.written ? c.cookie : old_secret);

        // A rotation replaces the cookie alone, so the user token "ut" has to be carried over into
        // the new credential.
        const StoredCredential rotated{StoredCredential::Browser{c.cookie, "ut"}};
        // Comparing the whole text catches any rewrite of the file, even one that leaves the
        // credential as it was.
        const bool file_changed = read_config() != file;
        const bool keychain_changed = keychain->secret_of("kc") != browser_kc;
        // Both stores are watched in each row, so a write that should not happen is noticed
        // wherever it lands.
        EXPECT_EQ(file_changed || keychain_changed, c.written);
        if (c.written && file_changed) {
            EXPECT_EQ(load_config(env).value().profiles[c.profile].credential, rotated);
        }
        if (c.written && keychain_changed) {
            EXPECT_EQ(keychain->secret_of("kc"), rotated.to_json_text().value());
        }
    }

    // A failed store keeps the old secret.
    keychain->items[{"korvane-cli", "profile:kc"}] = browser_kc;
    // The config file written in the last round of the loop is still there and supplies the "kc"
    // profile. The fixture's environment was not touched, because the rows worked on copies.
    auto resolved = resolve_profile(env, keychain.keychain, {}, {}, std::string("kc"));
    ASSERT_TRUE(resolved);
    // Set only after resolving, which itself has to read the keychain to get the old cookie.
    keychain->failure = keychain::Error::platform_failure("gone");
    EXPECT_EQ(
        resolved->persist_session_cookie(env, clock, keychain.keychain, "new=3").error(),
        CliError::invalid_input("failed to store OS-keychain credential: Platform failure: gone"));
    // The secret may change only once the store has taken the new cookie. Otherwise this run would
    // use a session that the next one could not find.
    EXPECT_EQ(resolved->secret, "old=1");
}

}  // namespace
}  // namespace korvane::config
