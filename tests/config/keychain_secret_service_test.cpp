// The keychain against a real Secret Service provider (gnome-keyring) on a private bus. The
// keychain store is created once per process, so each scenario runs in a child process of its
// own, with the bus address in its environment; the test process itself never talks D-Bus.

#include <gtest/gtest.h>

#include "config/keychain_credential.hpp"
#include "config_env.hpp"
#include "session_bus.hpp"

namespace korvane::config {
namespace {

using Basic = StoredCredential::Basic;
using OAuth = StoredCredential::OAuth;

const CliError kNotFound =
    CliError::invalid_input("credential not found; run `korvane auth login` for this profile");

// Runs `body` in a fresh process that sees only the given bus (or no bus at all).
void in_fresh_process(const std::optional<std::string>& bus_address,
                      const std::function<void()>& body) {
    test::ScopedEnv env;
    if (bus_address) {
        env.set("DBUS_SESSION_BUS_ADDRESS", *bus_address);
    } else {
        env.unset("DBUS_SESSION_BUS_ADDRESS");
    }
    env.unset("DISPLAY");
    test::run_in_child([&] {
        keychain::testing::replace_backend(nullptr);  // the real backend, not yet created
        body();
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

    in_fresh_process(bus.address(), [&] {
        EXPECT_TRUE(keychain_status());
        EXPECT_EQ(read_keychain_credential("work").error(), kNotFound);
        EXPECT_EQ(delete_keychain_credential("work").value(), false);
        ASSERT_TRUE(store_keychain_credential("work", StoredCredential{Basic{"first"}}));
        ASSERT_TRUE(store_keychain_credential("work", oauth));
        ASSERT_TRUE(store_keychain_credential("Work", StoredCredential{Basic{"other"}}));
        EXPECT_EQ(read_keychain_credential("work").value(), oauth);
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
    in_fresh_process(bus.address(), [&] {
        EXPECT_EQ(read_keychain_credential("work").value(), oauth);
        EXPECT_EQ(read_keychain_credential("Work").value(), StoredCredential{Basic{"other"}});
        EXPECT_EQ(
            read_keychain_credential("bad").error(),
            CliError::unexpected("credential in keychain is invalid: unknown variant `Basic`, "
                                 "expected one of `basic`, `browser`, `bearer`, `oauth`"));
        EXPECT_EQ(delete_keychain_credential("work").value(), true);
        EXPECT_EQ(delete_keychain_credential("work").value(), false);
        EXPECT_EQ(read_keychain_credential("work").error(), kNotFound);
    });
    EXPECT_EQ(count_items(bus, "profile:work"), 0u);
}

TEST(SecretServiceKeychain, ABusWithoutProviderIsReportedAsSuch) {
    test::SessionBus bus(/*with_keyring=*/false);
    in_fresh_process(bus.address(), [] {
        EXPECT_EQ(keychain_status().error(),
                  CliError::invalid_input(
                      "OS credential store is unavailable: no Secret Service provider is running"));
        EXPECT_EQ(read_keychain_credential("work").error(),
                  CliError::invalid_input(
                      "failed to open OS-keychain credential: No default store has been set, so "
                      "cannot search or create entries"));
    });
}

TEST(SecretServiceKeychain, NoBusAtAllGivesTheBusError) {
    in_fresh_process(std::nullopt, [] {
        const auto status = keychain_status();
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().text().starts_with(
            "OS credential store is unavailable: Platform failure: "))
            << status.error().text();
        EXPECT_EQ(status.error().text().find("no Secret Service provider"), std::string::npos);
    });
}

}  // namespace
}  // namespace korvane::config
