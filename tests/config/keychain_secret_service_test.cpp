// The keychain against a real Secret Service provider (gnome-keyring) on a private bus. libsecret
// keeps its connection to the bus for the life of the process and reads the bus address from the
// process's environment, so each scenario runs in a child process of its own, with the bus
// address in its environment; the test process itself never talks D-Bus.

#include <gtest/gtest.h>

#include "config/keychain_credential.hpp"
#include "config_env.hpp"
#include "session_bus.hpp"
#include "support/cli_error_print.hpp"

namespace korvane::config {
namespace {

using Basic = StoredCredential::Basic;
using OAuth = StoredCredential::OAuth;

const CliError kNotFound =
    CliError::invalid_input("credential not found; run `korvane auth login` for this profile");

// Runs `body` in a fresh process that sees only the given bus (or no bus at all), with a keychain
// of its own, not yet created.
void in_fresh_process(const std::optional<std::string>& bus_address,
                      const std::function<void(keychain::Keychain&)>& body) {
    test::ScopedEnv env;
    if (bus_address) {
        env.set("DBUS_SESSION_BUS_ADDRESS", *bus_address);
    } else {
        env.unset("DBUS_SESSION_BUS_ADDRESS");
    }
    env.unset("DISPLAY");
    test::run_in_child([&] {
        const util::SystemClock clock;
        const util::Waiter waiter(clock);
        keychain::Keychain secrets(waiter, util::process_signals());
        body(secrets);
    });
}

std::size_t count_items(const test::SessionBus& bus, const std::string& account) {
    auto [out, status] =
        bus.run({"secret-tool", "search", "--all", "service", "korvane-cli", "username", account});
    std::size_t count = 0;
    for (std::size_t at = out.find("\n["); at != std::string::npos; at = out.find("\n[", at + 1)) {
        ++count;
    }
    if (out.starts_with("[")) ++count;
    return count;
}

TEST(SecretServiceKeychain, StoresOneItemPerProfileAndReadsItBack) {
    test::SessionBus bus(/*with_keyring=*/true);
    const StoredCredential oauth{OAuth{"access", "refresh", 1700000000, {}}};

    in_fresh_process(bus.address(), [&](keychain::Keychain& secrets) {
        EXPECT_TRUE(keychain_status(secrets));
        EXPECT_EQ(read_keychain_credential(secrets, "work").error(), kNotFound);
        EXPECT_EQ(delete_keychain_credential(secrets, "work").value(), false);
        ASSERT_TRUE(store_keychain_credential(secrets, "work", StoredCredential{Basic{"first"}}));
        ASSERT_TRUE(store_keychain_credential(secrets, "work", oauth));
        ASSERT_TRUE(store_keychain_credential(secrets, "Work", StoredCredential{Basic{"other"}}));
        EXPECT_EQ(read_keychain_credential(secrets, "work").value(), oauth);
    });

    // Seen from outside: one item per account, holding the compact JSON.
    EXPECT_EQ(count_items(bus, "profile:work"), 1u);
    EXPECT_EQ(count_items(bus, "profile:Work"), 1u);
    EXPECT_EQ(
        bus.run({"secret-tool", "lookup", "service", "korvane-cli", "username", "profile:work"})
            .first,
        R"({"kind":"oauth","access_token":"access","refresh_token":"refresh","expires_at":1700000000,"client_secret":null})");
    ASSERT_EQ(bus.run({"secret-tool", "store", "--label=bad", "service", "korvane-cli", "username",
                       "profile:bad"},
                      std::string(R"({"kind":"Basic","password":"x"})"))
                  .second,
              0);

    // A later process finds what the first one stored.
    in_fresh_process(bus.address(), [&](keychain::Keychain& secrets) {
        EXPECT_EQ(read_keychain_credential(secrets, "work").value(), oauth);
        EXPECT_EQ(read_keychain_credential(secrets, "Work").value(),
                  StoredCredential{Basic{"other"}});
        EXPECT_EQ(
            read_keychain_credential(secrets, "bad").error(),
            CliError::unexpected("credential in keychain is invalid: unknown variant `Basic`, "
                                 "expected one of `basic`, `browser`, `bearer`, `oauth`"));
        EXPECT_EQ(delete_keychain_credential(secrets, "work").value(), true);
        EXPECT_EQ(delete_keychain_credential(secrets, "work").value(), false);
        EXPECT_EQ(read_keychain_credential(secrets, "work").error(), kNotFound);
    });
    EXPECT_EQ(count_items(bus, "profile:work"), 0u);
}

// An item another client stored with the profile's attributes under a schema of its own:
// libsecret adds the schema's name as an attribute, so the keyring keeps it beside ours (and
// beside those of other schemas).
void store_foreign_item(const test::SessionBus& bus, const std::string& account,
                        const std::string& schema = "org.example.OtherClient") {
    // The system's interpreter: the one that has the GObject bindings.
    ASSERT_EQ(bus.run({"/usr/bin/python3", KORVANE_TEST_SUPPORT_DIR "/foreign_secret.py",
                       "korvane-cli", account, schema},
                      std::string("foreign"))
                  .second,
              0);
}

TEST(SecretServiceKeychain, ItemsThatMatchTheEntryTwiceAreReplacedOrRemovedTogether) {
    test::SessionBus bus(/*with_keyring=*/true);
    const StoredCredential mine{Basic{"mine"}};
    const StoredCredential renewed{Basic{"renewed"}};
    in_fresh_process(bus.address(), [&](keychain::Keychain& secrets) {
        ASSERT_TRUE(store_keychain_credential(secrets, "work", mine));
    });
    store_foreign_item(bus, "profile:work");
    ASSERT_EQ(count_items(bus, "profile:work"), 2u);

    in_fresh_process(bus.address(), [&](keychain::Keychain& secrets) {
        // The read cannot choose, and says what clears the entry.
        const auto read = read_keychain_credential(secrets, "work");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), CliError::Kind::InvalidInput);
        EXPECT_TRUE(read.error().text().starts_with(
            "failed to read OS-keychain credential: Entry is matched by 2 credentials: "
            "[/org/freedesktop/secrets/collection/login/"))
            << read.error().text();
        EXPECT_TRUE(read.error().text().ends_with(
            "]; run `korvane auth logout --profile work` to remove them all, then sign in again"))
            << read.error().text();
        // A store leaves one item, with the new secret.
        ASSERT_TRUE(store_keychain_credential(secrets, "work", renewed));
        EXPECT_EQ(read_keychain_credential(secrets, "work").value(), renewed);
    });
    EXPECT_EQ(count_items(bus, "profile:work"), 1u);

    store_foreign_item(bus, "profile:work", "org.example.ThirdClient");
    store_foreign_item(bus, "profile:other");
    ASSERT_EQ(count_items(bus, "profile:work"), 2u);
    in_fresh_process(bus.address(), [&](keychain::Keychain& secrets) {
        EXPECT_EQ(delete_keychain_credential(secrets, "work").value(), true);
        EXPECT_EQ(read_keychain_credential(secrets, "work").error(), kNotFound);
        EXPECT_EQ(delete_keychain_credential(secrets, "work").value(), false);
    });
    EXPECT_EQ(count_items(bus, "profile:work"), 0u);
    // Only the profile's own items went.
    EXPECT_EQ(count_items(bus, "profile:other"), 1u);
}

TEST(SecretServiceKeychain, AServiceWithoutADefaultCollectionPointsToTheFile) {
    test::SessionBus bus(/*with_keyring=*/true, /*with_login_collection=*/false);
    in_fresh_process(bus.address(), [](keychain::Keychain& secrets) {
        // The service answers: it is there, it only has nowhere to put a new item.
        EXPECT_TRUE(keychain_status(secrets));
        EXPECT_EQ(read_keychain_credential(secrets, "work").error(), kNotFound);
        EXPECT_EQ(store_keychain_credential(secrets, "work", StoredCredential{Basic{"p"}}).error(),
                  CliError::invalid_input(
                      "failed to store OS-keychain credential: Couldn't access platform storage: "
                      "no default collection; sign in with `--insecure-storage` to store the "
                      "credential in the config file instead"));
    });
    EXPECT_EQ(count_items(bus, "profile:work"), 0u);
}

TEST(SecretServiceKeychain, ALockedCollectionThatStaysLockedIsReported) {
    test::SessionBus bus(/*with_keyring=*/true);
    ASSERT_EQ(bus.run({"secret-tool", "store", "--label=locked", "service", "korvane-cli",
                       "username", "profile:work"},
                      std::string(R"({"kind":"basic","password":"p"})"))
                  .second,
              0);
    // Locked from outside; no prompter can unlock it here, as on a machine without a desktop.
    ASSERT_EQ(bus.run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                       "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                       "array:objpath:/org/freedesktop/secrets/collection/login"})
                  .second,
              0);
    in_fresh_process(bus.address(), [](keychain::Keychain& secrets) {
        const std::string cause = "OS-keychain credential: Couldn't access platform storage: ";
        EXPECT_EQ(
            read_keychain_credential(secrets, "work").error(),
            CliError::invalid_input("failed to read " + cause + "the item's secret is locked"));
        EXPECT_EQ(
            delete_keychain_credential(secrets, "work").error(),
            CliError::invalid_input("failed to delete " + cause + "Cannot delete a locked item"));
    });
}

TEST(SecretServiceKeychain, ABusWithoutProviderIsReportedAsSuch) {
    test::SessionBus bus(/*with_keyring=*/false);
    in_fresh_process(bus.address(), [](keychain::Keychain& secrets) {
        EXPECT_EQ(keychain_status(secrets).error(),
                  CliError::invalid_input(
                      "OS credential store is unavailable: no Secret Service provider is running"));
        EXPECT_EQ(read_keychain_credential(secrets, "work").error(),
                  CliError::invalid_input(
                      "failed to open OS-keychain credential: No default store has been set, so "
                      "cannot search or create entries"));
    });
}

TEST(SecretServiceKeychain, NoBusAtAllGivesTheBusError) {
    in_fresh_process(std::nullopt, [](keychain::Keychain& secrets) {
        const auto status = keychain_status(secrets);
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().text().starts_with(
            "OS credential store is unavailable: Platform failure: "))
            << status.error().text();
        EXPECT_EQ(status.error().text().find("no Secret Service provider"), std::string::npos);
    });
}

}  // namespace
}  // namespace korvane::config
