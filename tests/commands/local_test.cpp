/*
 * Compares four text and argument helpers with literal expected results: secret masking,
 * credential source labels, the choice between two profile name sources, and example config text.
 * The tests share no state, so their order does not matter.
 */
#include "commands/local.hpp"

#include <gtest/gtest.h>

namespace korvane::commands {
namespace {

using nlohmann::json;

// Four characters or fewer give only stars, so a short secret is not shown whole. Five is the
// first length with a visible tail: "abcde" becomes "***bcde".
TEST(MaskSecret, KeepsTheLastFourCharactersOfLongerSecrets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "****"},
        {"abcd", "****"},
        {"abcde", "***bcde"},
        {"password", "***word"},
        // Counted in characters, not bytes: the tail is never cut inside one.
        {"pässwörd", "***wörd"},
        {"äöüß", "****"},
        {"x\u00e9\u00e9\u00e9\u00e9", "***\u00e9\u00e9\u00e9\u00e9"},
    };
    for (const auto& [secret, masked] : cases) EXPECT_EQ(mask_secret(secret), masked) << secret;
}

TEST(CredentialStoreLabel, NamesEverySource) {
    EXPECT_EQ(credential_store_label("os-keychain"), "OS keychain");
    EXPECT_EQ(credential_store_label("config-file"), "config file (plaintext, mode 0600)");
    EXPECT_EQ(credential_store_label("environment"), "environment variable");
    EXPECT_EQ(credential_store_label("legacy-config"), "legacy plaintext config field");
    EXPECT_EQ(credential_store_label("OS-KEYCHAIN"), "unknown");
}

TEST(ProfileNameArg, EitherSourceButNotBoth) {
    // Giving neither source is a success that holds no name, not an error.
    EXPECT_EQ(profile_name_arg(std::nullopt, std::nullopt).value(), std::nullopt);
    EXPECT_EQ(profile_name_arg("work", std::nullopt).value(), "work");
    EXPECT_EQ(profile_name_arg(std::nullopt, "legacy").value(), "legacy");
    auto both = profile_name_arg("work", "legacy");
    ASSERT_FALSE(both);
    EXPECT_EQ(
        both.error(),
        CliError::invalid_input(
            "provide the profile with --profile or the legacy positional argument, not both"));
}

TEST(ExampleConfigText, WritesScalarsBeforeTablesAndFallsBackOnAnythingElse) {
    const json example = {{"active_profile", "work"},
                          {"profiles",
                           {{"work", {{"instance", "company"}, {"read_only", false}}},
                            {"two words", {{"retries", 3}}}}}};
    // "two words" comes before "work" because json objects keep their keys sorted, and its header
    // is quoted because a bare TOML key cannot hold a space.
    EXPECT_EQ(example_config_text(example),
              "active_profile = \"work\"\n"
              "\n[profiles.\"two words\"]\nretries = 3\n"
              "\n[profiles.work]\ninstance = \"company\"\nread_only = false\n");
    // One unsupported value, even inside a table, replaces the whole text: an array, a fraction, a
    // string that is not UTF-8, or a root that is no object.
    const std::string fallback = "[default]\ninstance = \"dev12345\"";
    EXPECT_EQ(example_config_text(json{{"list", json::array()}}), fallback);
    EXPECT_EQ(example_config_text(json{{"t", {{"ratio", 0.5}}}}), fallback);
    EXPECT_EQ(example_config_text(json{{"bad", "\xff"}}), fallback);
    EXPECT_EQ(example_config_text(json("text")), fallback);
}

}  // namespace
}  // namespace korvane::commands
