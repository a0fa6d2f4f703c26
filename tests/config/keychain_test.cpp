/*
 * Exercises the credential functions over a keychain whose store is an in-memory fake. A
 * credential travels as compact JSON to an item under service `korvane-cli` and account `profile:`
 * plus the profile name; the tests inspect that text in the fake's map, or plant text there to
 * exercise reading alone. The KeychainStore tests script failures into the fake and use its probe
 * and call counts to show which outcomes the keychain remembers. That memory belongs to one
 * keychain object, so independent scenarios each start with a new fake.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "config/keychain_credential.hpp"
#include "fake_secret_store.hpp"

namespace korvane::config {
namespace {

using keychain::Error;

const CliError kNotFound =
    CliError::invalid_input("credential not found; run `korvane auth login` for this profile");

TEST(KeychainCredential, StoresReadsAndDeletesThroughTheProfilesEntry) {
    test::FakeKeychain keychain;
    const StoredCredential oauth{StoredCredential::OAuth{"at", {}, 1700000000, {}}};
    ASSERT_TRUE(store_keychain_credential(keychain.keychain, "work",
                                          StoredCredential{StoredCredential::Basic{"first"}}));
    ASSERT_TRUE(store_keychain_credential(keychain.keychain, "work", oauth));
    ASSERT_TRUE(store_keychain_credential(keychain.keychain, "Work",
                                          StoredCredential{StoredCredential::Basic{"other"}}));

    // Three stores leave two items: the second store to "work" replaced the first, while "Work"
    // has an entry of its own because profile names keep their case.
    EXPECT_EQ(keychain->items.size(), 2u);
    // The whole text is compared, so this pins the field order, the lack of spaces, and that an
    // absent refresh token or client secret is written as null rather than left out.
    EXPECT_EQ(
        keychain->secret_of("work"),
        R"({"kind":"oauth","access_token":"at","refresh_token":null,"expires_at":1700000000,"client_secret":null})");
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "work").value(), oauth);
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "Work").value(),
              StoredCredential{StoredCredential::Basic{"other"}});

    EXPECT_EQ(read_keychain_credential(keychain.keychain, "never").error(), kNotFound);
    // Deleting an absent entry succeeds with the value false, whereas reading one is an error.
    EXPECT_EQ(delete_keychain_credential(keychain.keychain, "never").value(), false);
    EXPECT_EQ(delete_keychain_credential(keychain.keychain, "work").value(), true);
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "work").error(), kNotFound);
}

TEST(KeychainCredential, MapsEveryFailureToItsText) {
    test::FakeKeychain keychain;
    // Planted directly in the map, since storing through the API would not produce these texts:
    // one is valid JSON with an unknown kind (the match is case-sensitive), the other is no JSON
    // at all.
    keychain->items[{"korvane-cli", "profile:bad"}] = R"({"kind":"Basic","password":"x"})";
    keychain->items[{"korvane-cli", "profile:text"}] = "not json";
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "bad").error(),
              CliError::unexpected("credential in keychain is invalid: unknown variant `Basic`, "
                                   "expected one of `basic`, `browser`, `bearer`, `oauth`"));
    const auto text = read_keychain_credential(keychain.keychain, "text");
    ASSERT_FALSE(text);
    // Only the start is compared, which leaves the rest of the parser's message free to vary.
    EXPECT_TRUE(text.error().text().starts_with("credential in keychain is invalid: parse error"))
        << text.error().text();

    // From here the fake fails each call before it looks at its items, so reading "bad" now
    // reports the store's failure instead of the invalid JSON.
    keychain->failure = Error::no_storage_access("the default collection is locked");
    const std::string cause = "Couldn't access platform storage: the default collection is locked";
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "bad").error(),
              CliError::invalid_input("failed to read OS-keychain credential: " + cause));
    EXPECT_EQ(store_keychain_credential(keychain.keychain, "bad",
                                        StoredCredential{StoredCredential::Basic{"x"}})
                  .error(),
              CliError::invalid_input("failed to store OS-keychain credential: " + cause));
    EXPECT_EQ(delete_keychain_credential(keychain.keychain, "bad").error(),
              CliError::invalid_input("failed to delete OS-keychain credential: " + cause));
    // A missing entry gives the sign-in hint whatever the operation; the word "open" does not show
    // up in the text.
    EXPECT_EQ(keychain_error("open", Error::no_entry()), kNotFound);

    // The scripted failure is still set, yet the error is about encoding: the credential is
    // encoded before the store is asked. The byte 0xff cannot occur in valid UTF-8.
    EXPECT_EQ(
        store_keychain_credential(keychain.keychain, "x",
                                  StoredCredential{StoredCredential::Bearer{"\xff"}})
            .error(),
        CliError::unexpected("failed to encode credential: a credential text is not valid UTF-8"));
}

// One bound serves both ways, so that whatever is stored is read back.
TEST(KeychainCredential, OnlyWhatIsReadBackIsStored) {
    test::FakeKeychain keychain;
    // The largest secret that is read: the JSON form of a password that fills it exactly.
    const std::string overhead = R"({"kind":"basic","password":""})";
    // The empty form takes 30 bytes, and each 'p' adds exactly one because it needs no JSON
    // escape, so the encoded secret is exactly kMaxKeychainSecretBytes long.
    const std::string fits(kMaxKeychainSecretBytes - overhead.size(), 'p');
    ASSERT_TRUE(store_keychain_credential(keychain.keychain, "work",
                                          StoredCredential{StoredCredential::Basic{fits}}));
    EXPECT_EQ(keychain->secret_of("work")->size(), kMaxKeychainSecretBytes);
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "work").value(),
              StoredCredential{StoredCredential::Basic{fits}});

    // One byte more is neither stored nor, when something else put it there, read.
    EXPECT_EQ(store_keychain_credential(keychain.keychain, "work",
                                        StoredCredential{StoredCredential::Basic{fits + "p"}})
                  .error(),
              CliError::unexpected("failed to encode credential: secret would be larger than 1 "
                                   "MiB"));
    // The refused store left the earlier item as it was.
    EXPECT_EQ(keychain->secret_of("work")->size(), kMaxKeychainSecretBytes);
    // Planted past the check on storing: 30 bytes of form, the filling password and one more 'p'
    // make the limit plus one.
    keychain->items[{"korvane-cli", "profile:big"}] =
        R"({"kind":"basic","password":")" + fits + R"(p"})";
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "big").error(),
              CliError::unexpected("credential in keychain is invalid: secret is larger than 1 "
                                   "MiB"));
}

TEST(KeychainStore, IsCreatedOnceAndAFailureIsKept) {
    test::FakeKeychain keychain;
    // The text holds both ServiceUnknown and org.freedesktop.secrets, which together select the
    // "no Secret Service provider" message below.
    keychain->probe_failure = Error::platform_failure(
        "org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not "
        "provided by any .service files");
    std::vector<std::thread> threads;
    // Four threads race to be the first user of the keychain, and they must still share a single
    // probe. They are joined before the fake's plain counters are read.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { (void)keychain_status(keychain.keychain); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(keychain_status(keychain.keychain).error(),
              CliError::invalid_input(
                  "OS credential store is unavailable: no Secret Service provider is running"));
    // After a failed creation, operations report the missing store in these words, not the cause
    // that keychain_status gives.
    const CliError no_store = CliError::invalid_input(
        "failed to open OS-keychain credential: No default store has been set, so cannot search "
        "or create entries");
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "work").error(), no_store);
    EXPECT_EQ(store_keychain_credential(keychain.keychain, "work",
                                        StoredCredential{StoredCredential::Basic{"p"}})
                  .error(),
              no_store);
    EXPECT_EQ(delete_keychain_credential(keychain.keychain, "work").error(), no_store);
    keychain->probe_failure.reset();  // a provider that appears later is not seen by this process
    EXPECT_FALSE(keychain_status(keychain.keychain));
    // Nine uses led to one probe: four in threads, two later status checks, and a read, a store
    // and a delete.
    EXPECT_EQ(keychain->probes, 1);
}

TEST(KeychainStore, AStoreThatRanOutOfTimeIsNotAskedAgain) {
    test::FakeKeychain keychain;
    keychain->items[{"korvane-cli", "profile:work"}] = R"({"kind":"basic","password":"p"})";
    // Nothing waits here: the fake returns the time-limit stop at once, and the five seconds
    // appear only in the message.
    keychain->failure = Error::stopped(util::Stop::time_limit());
    const std::string cause =
        "OS-keychain credential: Platform failure: the Secret Service did not answer within 5 "
        "seconds";
    EXPECT_EQ(read_keychain_credential(keychain.keychain, "work").error(),
              CliError::invalid_input("failed to read " + cause));
    // The service that answered nothing once gets no second chance to hold the run.
    keychain->failure.reset();
    EXPECT_EQ(store_keychain_credential(keychain.keychain, "work",
                                        StoredCredential{StoredCredential::Basic{"q"}})
                  .error(),
              CliError::invalid_input("failed to store " + cause));
    EXPECT_EQ(delete_keychain_credential(keychain.keychain, "work").error(),
              CliError::invalid_input("failed to delete " + cause));
    // Only the read reached the fake. The store and the delete were answered from the remembered
    // stop, each with its own verb in the text.
    EXPECT_EQ(keychain->calls, 1);

    // The same stop during creation is reported with its own cause, not as a missing provider.
    test::FakeKeychain unanswered;
    unanswered->probe_failure = Error::stopped(util::Stop::time_limit());
    EXPECT_EQ(keychain_status(unanswered.keychain).error(),
              CliError::invalid_input("OS credential store is unavailable: Platform failure: the "
                                      "Secret Service did not answer within 5 seconds"));
}

TEST(KeychainStore, AStopTravelsUpAsTheStop) {
    // A stop by signal comes back as the bare stop, without the "failed to read" wording that a
    // time limit gets.
    const CliError stopped = CliError::stopped(util::Stop::by_signal(SIGINT));
    {
        test::FakeKeychain keychain;
        keychain->failure = Error::stopped(util::Stop::by_signal(SIGINT));
        EXPECT_EQ(read_keychain_credential(keychain.keychain, "work").error(), stopped);
        // With the fake working again, the stop that the delete returns can only come from the
        // keychain's own memory.
        keychain->failure.reset();
        EXPECT_EQ(delete_keychain_credential(keychain.keychain, "work").error(), stopped);
        EXPECT_EQ(keychain->calls, 1);
    }
    {
        // A creation that was stopped is no missing store.
        test::FakeKeychain keychain;
        keychain->probe_failure = Error::stopped(util::Stop::by_signal(SIGINT));
        EXPECT_EQ(keychain_status(keychain.keychain).error(), stopped);
        // Unlike the ServiceUnknown failure, which later reads report as no default store, a
        // stopped creation is handed on as the same stop, without a second probe.
        EXPECT_EQ(read_keychain_credential(keychain.keychain, "work").error(), stopped);
        EXPECT_EQ(keychain->probes, 1);
    }
}

TEST(KeychainStore, ProbeNamesOtherFailuresAsTheyAre) {
    struct Case {
        Error failure;
        const char* message;
    };
    const Case cases[] = {
        {Error::platform_failure("Cannot autolaunch D-Bus without X11 $DISPLAY"),
         "OS credential store is unavailable: Platform failure: Cannot autolaunch D-Bus without "
         "X11 $DISPLAY"},
        // Both words are needed, and they are matched case-sensitively.
        {Error::platform_failure("org.freedesktop.DBus.Error.NoReply: org.freedesktop.secrets"),
         "OS credential store is unavailable: Platform failure: "
         "org.freedesktop.DBus.Error.NoReply: org.freedesktop.secrets"},
        {Error::platform_failure("serviceunknown org.freedesktop.secrets"),
         "OS credential store is unavailable: Platform failure: serviceunknown "
         "org.freedesktop.secrets"},
    };
    for (const auto& c : cases) {
        // Each case needs a new keychain: the first probe's outcome is kept, so a shared one would
        // repeat the first case's error.
        test::FakeKeychain keychain;
        keychain->probe_failure = c.failure;
        EXPECT_EQ(keychain_status(keychain.keychain).error(), CliError::invalid_input(c.message));
    }
}

}  // namespace
}  // namespace korvane::config
