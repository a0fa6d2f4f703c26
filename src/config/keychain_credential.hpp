#pragma once

#include <cstddef>
#include <string_view>

#include "config/keychain.hpp"
#include "config/stored_credential.hpp"
#include "util/cli_error.hpp"

// A profile's credential in the OS keychain: service "korvane-cli", account "profile:{name}",
// secret = the compact JSON of its StoredCredential. The name is used unchanged; callers check it
// with the profile-name rule first. Every function works on the keychain it is given (the run's).

namespace korvane::config {

inline constexpr std::string_view kKeychainService = "korvane-cli";

/// The largest keychain secret that is read, and so the largest that is stored. Every credential
/// the program takes in fits many times over (its texts are bounded by
/// `kMaxCredentialTextBytes`).
inline constexpr std::size_t kMaxKeychainSecretBytes = 1024 * 1024;

/// The keychain entry of the profile. Errors: `keychain_error("open", ...)`.
Result<keychain::Entry> open_keychain_entry(keychain::Keychain& secrets, std::string_view name);

/// The profile's stored credential. Errors: the open error; InvalidInput "credential not found;
/// run `korvane auth login` for this profile" when there is none; InvalidInput "failed to read
/// OS-keychain credential: {}" (when several items match, followed by "; run `korvane auth
/// logout --profile {name}` to remove them all, then sign in again"); Unexpected "credential in
/// keychain is invalid: {}" (also "secret is larger than 1 MiB").
Result<StoredCredential> read_keychain_credential(keychain::Keychain& secrets,
                                                  std::string_view name);

/// Creates the entry or replaces its secret (of every item that matches, one is kept with the new
/// secret and the others are deleted). Errors: Unexpected "failed to encode credential: {}"
/// (also "secret would be larger than 1 MiB", before the keychain is opened); the open error;
/// InvalidInput "failed to store OS-keychain credential: {}".
Result<void> store_keychain_credential(keychain::Keychain& secrets, std::string_view name,
                                       const StoredCredential& credential);

/// True when an entry was deleted (every item that matches), false when there was none. Errors: the
/// open error; InvalidInput "failed to delete OS-keychain credential: {}".
Result<bool> delete_keychain_credential(keychain::Keychain& secrets, std::string_view name);

/// Whether the keychain can be used. Errors: the stop of a stopped creation; InvalidInput "OS
/// credential store is unavailable: no Secret Service provider is running" when the store's failure
/// names both org.freedesktop.secrets and ServiceUnknown, else "OS credential store is unavailable:
/// {}".
Result<void> keychain_status(keychain::Keychain& secrets);

/// The CliError of a keychain-layer failure during `operation` ("open", "read", "store",
/// "delete"): the stop of a stopped call, unchanged; InvalidInput "credential not found; run
/// `korvane auth login` for this profile" for a missing entry, else InvalidInput "failed to
/// {operation} OS-keychain credential: {text}", followed by "; sign in with `--insecure-storage`
/// to store the credential in the config file instead" when the store has no default collection.
CliError keychain_error(std::string_view operation, const keychain::Error& error);

}  // namespace korvane::config
