#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

// The keychain layer: one credential store per process, created at the first keychain use, and
// entries (service, account) with get, set and delete of their secret text. The Secret Service
// backend lives behind `SecretStore` (secret_service.hpp) so that nothing else touches libsecret
// and tests can put a fake in its place.

namespace korvane::config::keychain {

enum class ErrorKind {
    NoEntry,
    NoDefaultStore,
    PlatformFailure,
    NoStorageAccess,
    BadEncoding,
    BadDataFormat,
    BadStoreFormat,
    TooLong,
    Invalid,
    Ambiguous,
    Unsupported,
};

/// A keychain-layer failure with its display text.
struct Error {
    ErrorKind kind;
    std::string text;

    /// "No matching credential found".
    static Error no_entry();
    /// "No default store has been set, so cannot search or create entries".
    static Error no_default_store();
    /// "Platform failure: {detail}" (the D-Bus or Secret Service error text).
    static Error platform_failure(std::string_view detail);
    /// "Couldn't access platform storage: {detail}".
    static Error no_storage_access(std::string_view detail);
    /// "Password data is not valid UTF-8".
    static Error bad_encoding();
    /// "Secret data is malformed: {detail}".
    static Error bad_data_format(std::string_view detail);
    /// "Store data is malformed: {detail}".
    static Error bad_store_format(std::string_view detail);
    /// "Value of '{attribute}' is longer than the platform limit of {limit} chars".
    static Error too_long(std::string_view attribute, std::size_t limit);
    /// "Value of '{attribute}' is invalid: {reason}".
    static Error invalid(std::string_view attribute, std::string_view reason);
    /// "Entry is matched by {count} credentials: {list}".
    static Error ambiguous(std::size_t count, std::string_view list);
    /// "Unsupported: {detail}".
    static Error unsupported(std::string_view detail);

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using KeyResult = std::expected<T, Error>;

/// A credential store. Calls block the caller (the Secret Service is reached over D-Bus).
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    /// Makes the store usable (connects and opens a session); run once, by the one-time creation.
    virtual KeyResult<void> probe() = 0;
    /// The secret of the item; NoEntry when there is none.
    virtual KeyResult<std::string> lookup(std::string_view service, std::string_view account) = 0;
    /// Creates the item, or replaces the secret of the one that exists (never a second item).
    virtual KeyResult<void> store(std::string_view service, std::string_view account,
                                  std::string_view secret) = 0;
    /// Deletes the item; NoEntry when there is none.
    virtual KeyResult<void> erase(std::string_view service, std::string_view account) = 0;
};

/// The item named by a service and an account, on the process's default store.
class Entry {
  public:
    [[nodiscard]] const std::string& service() const { return service_; }
    [[nodiscard]] const std::string& account() const { return account_; }

  private:
    friend KeyResult<Entry> entry(std::string_view service, std::string_view account);
    friend KeyResult<std::string> get_password(const Entry& entry);
    friend KeyResult<void> set_password(const Entry& entry, std::string_view secret);
    friend KeyResult<void> delete_credential(const Entry& entry);

    std::shared_ptr<SecretStore> store_;
    std::string service_;
    std::string account_;
};

/// The entry (service, account). Runs the one-time store creation first; when that failed, every
/// call gives the no-default-store error.
KeyResult<Entry> entry(std::string_view service, std::string_view account);
/// The entry's secret text; NoEntry when the item does not exist.
KeyResult<std::string> get_password(const Entry& entry);
/// Creates the item or replaces its secret.
KeyResult<void> set_password(const Entry& entry, std::string_view secret);
/// Deletes the item; NoEntry when it does not exist.
KeyResult<void> delete_credential(const Entry& entry);

/// The kept result of the one-time store creation, running it first when it has not run yet.
KeyResult<void> default_store_status();
/// The one-time creation itself: builds the Secret Service store and registers it as the default
/// store, or records its error. Later calls do nothing; the creation is never retried.
void init_default_store();

namespace testing {
/// Puts `store` in place of the Secret Service and forgets any earlier creation, so that the
/// next keychain use runs the creation (`probe`) on it. Null restores the real backend.
void replace_backend(std::shared_ptr<SecretStore> store);
}  // namespace testing

}  // namespace korvane::config::keychain
