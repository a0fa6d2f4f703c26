#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/keychain.hpp"

namespace korvane::config::test {

/// An in-memory keychain: items by (service, account), with failures that a test can script.
class FakeSecretStore : public keychain::SecretStore {
  public:
    keychain::KeyResult<void> probe(const util::Wait&) override {
        ++probes;
        if (probe_failure) return std::unexpected(*probe_failure);
        return {};
    }
    keychain::KeyResult<std::string> lookup(const util::Wait&, std::string_view service,
                                            std::string_view account) override {
        ++calls;
        if (failure) return std::unexpected(*failure);
        auto it = items.find({std::string(service), std::string(account)});
        if (it == items.end()) return std::unexpected(keychain::Error::no_entry());
        return it->second;
    }
    keychain::KeyResult<void> store(const util::Wait&, std::string_view service,
                                    std::string_view account, std::string_view secret) override {
        ++calls;
        if (failure) return std::unexpected(*failure);
        items[{std::string(service), std::string(account)}] = std::string(secret);
        return {};
    }
    keychain::KeyResult<void> erase(const util::Wait&, std::string_view service,
                                    std::string_view account) override {
        ++calls;
        if (failure) return std::unexpected(*failure);
        if (items.erase({std::string(service), std::string(account)}) == 0) {
            return std::unexpected(keychain::Error::no_entry());
        }
        return {};
    }

    /// The secret of a profile's entry, if any.
    [[nodiscard]] std::optional<std::string> secret_of(const std::string& profile) const {
        auto it = items.find({"korvane-cli", "profile:" + profile});
        if (it == items.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::pair<std::string, std::string>, std::string> items;
    std::optional<keychain::Error> probe_failure;
    std::optional<keychain::Error> failure;
    int probes = 0;
    /// Lookups, stores and erasures asked of the store.
    int calls = 0;
};

/// A fresh fake and a keychain over it, for one test: the code under test gets `keychain`, the
/// test looks at and scripts the fake through `->`.
class FakeKeychain {
  public:
    FakeKeychain() : store(std::make_shared<FakeSecretStore>()), keychain(store) {}
    FakeKeychain(const FakeKeychain&) = delete;
    FakeKeychain& operator=(const FakeKeychain&) = delete;

    FakeSecretStore& operator*() const { return *store; }
    FakeSecretStore* operator->() const { return store.get(); }

    std::shared_ptr<FakeSecretStore> store;
    keychain::Keychain keychain;
};

}  // namespace korvane::config::test
