#pragma once

#include <memory>

#include "config/keychain.hpp"

namespace korvane::config::keychain {

/// The freedesktop Secret Service over the D-Bus session bus (libsecret). Nothing is connected
/// until `probe`. Items carry the attributes `service` and `username` (the account); new items
/// go to the default collection, which is unlocked first when locked (NoDefaultCollection when the
/// service names none). Items found by those attributes are every item that has them, whichever
/// client made them and under whatever schema. Every call waits through `waiter`, which must
/// outlive the store.
std::unique_ptr<SecretStore> make_secret_service_store(const util::Waiter& waiter);

}  // namespace korvane::config::keychain

/// The keychain module's entry point behind `make_secret_service_store` (secret_service.cpp): a
/// new store that the caller owns.
extern "C" __attribute__((visibility("default"))) korvane::config::keychain::SecretStore*
korvane_make_secret_service_store(const korvane::util::Waiter* waiter);
