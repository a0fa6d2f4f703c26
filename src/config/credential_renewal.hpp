#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.hpp"
#include "config/keychain.hpp"
#include "config/stored_credential.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"

// The replacement of a profile's stored credential by one that a step yet to come will bring (an
// OAuth refresh, which spends the refresh token it sends): what is stored is read afresh, and the
// place the new credential goes is made ready, before that step is taken.

namespace korvane::config {

/// The most a renewed OAuth credential can add to config.toml beyond the credential it replaces.
/// A refresh takes in tokens of at most `kMaxCredentialTextBytes` each; as TOML a character of
/// the access token (one that a header can carry) takes at most 2 bytes, one of the refresh token
/// at most 6 (`\uXXXX`); the rest of the table is a few short keys.
inline constexpr std::uint64_t kRenewalRoom = 8 * kMaxCredentialTextBytes + 1024;

/// A renewal begun by `begin_credential_renewal`: what was stored, and where the new credential
/// goes. Dropped without `commit`, it leaves everything as it was.
class CredentialRenewal {
  public:
    /// The profile's credential as stored when the renewal began; none when config.toml holds
    /// none for a profile that keeps it there.
    [[nodiscard]] const std::optional<StoredCredential>& stored() const { return stored_; }

    /// Makes sure that a new credential can be stored before anything is spent for it:
    /// - in config.toml: the new file is made beside it with room for the file as it is plus
    ///   `kRenewalRoom` (`ConfigSave::prepare`), so that a full, read-only or unwritable file
    ///   system fails here;
    /// - in the keychain: the entry is stored back unchanged, so that a store that does not
    ///   answer, is locked or refuses to write the entry fails here. A keychain can reserve
    ///   nothing: the later store may still fail.
    /// Errors: `ConfigSave::prepare`'s; `store_keychain_credential`'s.
    Result<void> make_ready(const util::Environment& env, keychain::Keychain& secrets);

    /// Stores `credential` as `store_credential` does (wherever the profile's
    /// `credential_store` says by now), config.toml through the file `make_ready` made.
    /// Errors: `store_credential`'s.
    Result<void> commit(const util::Environment& env, const util::Clock& clock,
                        keychain::Keychain& secrets, StoredCredential credential) &&;

  private:
    friend Result<CredentialRenewal> begin_credential_renewal(const util::Environment& env,
                                                              keychain::Keychain& secrets,
                                                              std::string_view name);
    CredentialRenewal(std::string name, bool keyring, std::optional<StoredCredential> stored)
        : name_(std::move(name)), keyring_(keyring), stored_(std::move(stored)) {}

    std::string name_;
    bool keyring_;
    std::optional<StoredCredential> stored_;
    std::optional<ConfigSave> save_;
};

/// Reads the credential of the profile `name` afresh from where its `credential_store` names:
/// the `credential` of config.toml ("file") or the keychain entry ("keyring").
/// Errors: `load_config`'s; `find_profile_strict`'s not-found errors; InvalidInput "profile '{}'
/// has no persistent credential store"; `read_keychain_credential`'s.
Result<CredentialRenewal> begin_credential_renewal(const util::Environment& env,
                                                   keychain::Keychain& secrets,
                                                   std::string_view name);

}  // namespace korvane::config
