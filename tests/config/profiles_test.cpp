/*
 * Exercises choosing, saving, listing and removing named profiles, and storing their credentials,
 * against a config file and a fake keychain. Tests typically write TOML text, call an operation,
 * then read back the raw text or the parsed config, which pins both the returned result and the
 * effect on disk. The file and the keychain are shared by the steps of one test, so a step sees
 * what earlier ones left and their order matters.
 */
#include "config/profiles.hpp"

#include <gtest/gtest.h>

#include "config/config_file.hpp"
#include "config_env.hpp"
#include "fake_secret_store.hpp"

namespace korvane::config {
namespace {

// Builds the refusal expected for a name that breaks the rule. The name is quoted unchanged, even
// with a tab or a non-ASCII letter in it, so comparing against this also fixes how the name is
// shown.
CliError bad_name(const std::string& name) {
    return CliError::invalid_input("invalid profile name '" + name +
                                   "'; use letters, digits, '-' and '_'");
}

TEST(ProfileNames, FollowTheRule) {
    // 64 bytes is the longest name accepted; one more 'a' makes 65 and is refused below.
    const std::string longest(64, 'a');
    for (const std::string& name : {std::string("default"), std::string("a-b_C9"), longest}) {
        EXPECT_TRUE(validate_profile_name(name)) << name;
    }
    for (const std::string& name :
         {longest + "a", std::string(""), std::string("a.b"), std::string("my profile"),
          std::string("café"), std::string("tab\t")}) {
        EXPECT_EQ(validate_profile_name(name).error(), bad_name(name)) << name;
    }
}

class Profiles : public test::ConfigDirTest {
  protected:
    // The member keychain.keychain is what the code under test receives, while the arrow reaches
    // the fake itself, to inspect secrets or to set a failure.
    test::FakeKeychain keychain;
};

// find_profile hands out the default profile even when nothing is stored for it, whereas
// find_profile_strict treats it as missing until it has an instance. Both return pointers into the
// config they were given, so that config must outlive the result.
TEST_F(Profiles, LookupsNameWhatIsAvailable) {
    RawConfig config;
    config.profiles["b"] = {};
    config.profiles["a"] = {};
    EXPECT_EQ(find_profile(config, "default").value(), &config.default_profile);
    EXPECT_EQ(find_profile(config, "x").error(),
              CliError::not_found("config profile 'x'. Available: a, b"));
    EXPECT_EQ(find_profile(RawConfig{}, "x").error(),
              CliError::not_found("config profile 'x'. Available: none defined"));
    EXPECT_EQ(find_profile_strict(config, "default").error(),
              CliError::not_found("config profile 'default'. Available: none defined"));
    EXPECT_EQ(find_profile_strict(config, "x").error(), CliError::not_found("config profile 'x'"));
    EXPECT_EQ(find_profile_strict(config, "a").value(), &config.profiles["a"]);

    // An empty string is enough: the default counts as defined once its instance is set, whatever
    // the value. From here on it is listed ahead of the named profiles.
    config.default_profile.instance = "";
    EXPECT_EQ(find_profile(config, "x").error(),
              CliError::not_found("config profile 'x'. Available: default, a, b"));
    EXPECT_EQ(find_profile_strict(config, "default").value(), &config.default_profile);

    // Names read from a file reach the terminal in this text, so their control characters don't.
    config.profiles["\x1b[2J"] = {};
    // The escape byte is shown as a space. The entry comes before "a" because the names are in
    // byte order and 0x1b is lower than any letter.
    EXPECT_EQ(find_profile(config, "x").error(),
              CliError::not_found("config profile 'x'. Available: default,  [2J, a, b"));
}

TEST_F(Profiles, UseSetsTheActiveProfile) {
    // A refused switch must leave no file behind, which the next check confirms.
    EXPECT_EQ(use_profile(env, clock, "work").error(),
              CliError::not_found("config profile 'work'. Available: none defined"));
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    // The default can be made active although no file exists yet, since it needs no stored entry.
    // This call is the one that creates the file.
    ASSERT_TRUE(use_profile(env, clock, "default"));
    EXPECT_EQ(read_config(), "active_profile = \"default\"\n\n[default]\n");
    EXPECT_EQ(use_profile(env, clock, "bad name").error(), bad_name("bad name"));
}

TEST_F(Profiles, SaveReplacesTheWholeEntry) {
    // The name is checked before the file is read.
    write_config("not toml [");
    EXPECT_EQ(save_profile(env, clock, "a.b", {}, false).error(), bad_name("a.b"));
    write_config("[profiles.work]\ninstance = \"old\"\nusername = \"old-user\"\n");

    // The new entry carries no username, so "old-user" has to be gone after the save. Merging into
    // the old entry would leave it there and fail the comparison below.
    ProfileConfig fresh;
    fresh.instance = "new";
    fresh.read_only = false;
    // The last argument decides whether the saved profile also becomes active. It is true for
    // "work" and false for "default", so "work" stays active until the later save of "default"
    // passes true.
    ASSERT_TRUE(save_profile(env, clock, "work", fresh, true));
    ASSERT_TRUE(save_profile(env, clock, "default", fresh, false));
    RawConfig expected;
    expected.active_profile = "work";
    expected.default_profile = fresh;
    expected.profiles["work"] = fresh;
    EXPECT_EQ(load_config(env).value(), expected);

    ASSERT_TRUE(save_profile(env, clock, "default", fresh, true));
    EXPECT_EQ(active_profile_name(env).value(), "default");
}

TEST_F(Profiles, RemoveWritesOnlyWhenSomethingGoes) {
    // The comment would vanish at any save, so an unchanged file proves nothing was written.
    const std::string original =
        "# keep\nactive_profile = \"work\"\n[default]\nusername = \"u\"\n[profiles.work]\n"
        "instance = \"w\"\n";
    write_config(original);
    // This default has a username but no instance, so it does not count as an entry: the result is
    // false and the username survives.
    EXPECT_EQ(remove_profile(env, clock, "default").value(), false);
    EXPECT_EQ(remove_profile(env, clock, "gone").value(), false);
    EXPECT_EQ(read_config(), original);

    // "work" was also the active profile, so its removal takes the active_profile line with it.
    // Otherwise the file would go on naming a profile that is gone.
    EXPECT_EQ(remove_profile(env, clock, "work").value(), true);
    EXPECT_EQ(read_config(), "[default]\nusername = \"u\"\n");

    write_config("active_profile = \"default\"\n[default]\ninstance = \"\"\n[profiles.x]\n");
    // With an instance set, even an empty one, the default does count. Its fields and the
    // active_profile that named it go, but the bare table header is still written.
    EXPECT_EQ(remove_profile(env, clock, "default").value(), true);
    EXPECT_EQ(read_config(), "[default]\n\n[profiles.x]\n");
}

TEST_F(Profiles, ListAndSettingsShowWhatIsStored) {
    write_config(R"(active_profile = "work"
[default]
username = "no instance, so not listed"
[profiles.work]
instance = "acme"
username = "me"
auth_type = "Token"
read_only = true
client_id = " cid "
credential_store = "keyring"
[profiles.bare]
)");
    // The rows come in name order, "bare" before "work", and the default is left out for want of
    // an instance.
    const auto rows = list_profiles(env).value();
    ASSERT_EQ(rows.size(), 2u);
    // A profile with nothing set still gets a full row: auth type "basic", read_only false, null
    // for instance and username, and a fixed text in place of a store.
    EXPECT_EQ(
        rows[0].serialize_value().dump(),
        R"({"active":false,"auth_type":"basic","credential_store":"configuration/environment","instance":null,"name":"bare","read_only":false,"username":null})");
    EXPECT_EQ(
        rows[1].serialize_value().dump(),
        R"({"active":true,"auth_type":"Token","credential_store":"keyring","instance":"acme","name":"work","read_only":true,"username":"me"})");

    // Settings come back as stored, so " cid " keeps its spaces and "Token" its capital. A profile
    // that is unknown or has no instance gives an empty result, while a malformed name is an
    // error.
    EXPECT_EQ(load_profile_settings(env, "work").value(),
              (ProfileSettings{"acme", "me", "Token", " cid ", {}, {}, true}));
    EXPECT_EQ(load_profile_settings(env, "bare").value(), std::nullopt);
    EXPECT_EQ(load_profile_settings(env, "default").value(), std::nullopt);
    EXPECT_EQ(load_profile_settings(env, "nope").value(), std::nullopt);
    EXPECT_EQ(load_profile_settings(env, "no pe").error(), bad_name("no pe"));

    // The active name is taken exactly as stored: resolution trims it, the listing does not.
    for (const char* active : {"", " work "}) {
        write_config(std::string("active_profile = \"") + active +
                     "\"\n[default]\ninstance = \"d\"\n" + "[profiles.work]\n");
        EXPECT_EQ(active_profile_name(env).value(), active);
        const auto listed = list_profiles(env).value();
        for (const auto& row : listed) EXPECT_FALSE(row.active) << row.name;
    }
    write_config("[default]\ninstance = \"d\"\n");
    // With no active_profile line at all the default is active, unlike the empty string above,
    // which matches no row.
    EXPECT_TRUE(list_profiles(env).value().at(0).active);
    EXPECT_EQ(active_profile_name(env).value(), "default");
}

TEST_F(Profiles, CredentialsGoWhereTheStoreSays) {
    write_config(R"([default]
[profiles.file]
instance = "f"
credential_store = "file"
[profiles.keyring]
credential_store = "keyring"
[profiles.none]
instance = "n"
[profiles.odd]
credential_store = "Keyring"
)");
    const StoredCredential bearer{StoredCredential::Bearer{"token"}};
    // The profile's credential_store picks the destination and is matched exactly: "file" writes
    // into the config, "keyring" into the keychain, and "Keyring" is refused just like a profile
    // with no store.
    ASSERT_TRUE(store_credential(env, clock, keychain.keychain, "file", bearer));
    EXPECT_EQ(load_config(env).value().profiles["file"].credential, bearer);
    ASSERT_TRUE(store_credential(env, clock, keychain.keychain, "keyring", bearer));
    EXPECT_EQ(keychain->secret_of("keyring"), R"({"kind":"bearer","access_token":"token"})");
    EXPECT_EQ(store_credential(env, clock, keychain.keychain, "none", bearer).error(),
              CliError::invalid_input("profile 'none' has no persistent credential store"));
    EXPECT_EQ(store_credential(env, clock, keychain.keychain, "odd", bearer).error(),
              CliError::invalid_input("profile 'odd' has no persistent credential store"));
    // The default has neither an instance nor a store here. Getting "not found" shows that the
    // profile is looked up before its store is considered.
    EXPECT_EQ(store_credential(env, clock, keychain.keychain, "default", bearer).error(),
              CliError::not_found("config profile 'default'. Available: none defined"));
    EXPECT_EQ(store_credential(env, clock, keychain.keychain, "gone", bearer).error(),
              CliError::not_found("config profile 'gone'"));

    // The failure stays in force until it is reset, so it covers both the store and the delete.
    // The keychain entry made earlier must survive it, because the first delete after the reset
    // expects to find one.
    keychain->failure = keychain::Error::platform_failure("bus gone");
    EXPECT_EQ(store_credential(env, clock, keychain.keychain, "keyring", bearer).error(),
              CliError::invalid_input(
                  "failed to store OS-keychain credential: Platform failure: bus gone"));
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "keyring").error(),
              CliError::invalid_input(
                  "failed to delete OS-keychain credential: Platform failure: bus gone"));
    keychain->failure.reset();

    // The value says whether something was deleted. Deleting again is no error, it just gives
    // false.
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "keyring").value(), true);
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "keyring").value(), false);
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "none").value(), false);
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "default").error(),
              CliError::not_found("config profile 'default'. Available: none defined"));

    // Deleting a credential kept in the file also clears credential_store, so the profile no
    // longer claims to have a store.
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "file").value(), true);
    const auto after = load_config(env).value().profiles["file"];
    EXPECT_FALSE(after.credential);
    EXPECT_FALSE(after.credential_store);

    // A store is named but holds no credential, so there is nothing to delete and the file must
    // stay as it is, credential_store included.
    write_config("[profiles.file]\ncredential_store = \"file\"\n");
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "file").value(), false);
    EXPECT_EQ(read_config(), "[profiles.file]\ncredential_store = \"file\"\n");
}

TEST_F(Profiles, InitReportNamesThePathWithoutCreatingIt) {
    // This is the part of the report after the path, the same whether or not the file exists.
    const std::string expected_tail =
        R"(,"example":{"active_profile":"work","profiles":{"work":{"auth_type":"oauth","credential_store":"keyring","instance":"company","read_only":false,"username":"api-user"}}},"initCommand":"korvane init work","secretStorage":"operating-system credential store"})";
    // The path is put into the expected JSON without escaping, so the comparison works only while
    // it holds no quote, backslash or control character.
    const std::string path = config_file().string();
    EXPECT_EQ(config_init_report(env).dump(),
              R"({"configExists":false,"configPath":")" + path + "\"" + expected_tail);
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    std::filesystem::create_directory(config_file());  // anything that exists counts
    EXPECT_EQ(config_init_report(env).dump(),
              R"({"configExists":true,"configPath":")" + path + "\"" + expected_tail);
}

}  // namespace
}  // namespace korvane::config
