#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The keychain layer: one credential store per run, created at the first keychain use, and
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

class Entry;

/// The run's credential store: the Secret Service (or a store a test hands in), created at the
/// first use and never retried; every later use gets the same store or the same failure. The
/// entry makes the one of the run and lends it; calls block the caller.
class Keychain {
  public:
    /// The Secret Service.
    Keychain();
    /// `backend` in place of the Secret Service (tests); probed at the first use.
    explicit Keychain(std::shared_ptr<SecretStore> backend);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;
    ~Keychain();

    /// The entry (service, account); the no-default-store error when the creation failed.
    KeyResult<Entry> entry(std::string_view service, std::string_view account);
    /// The kept result of the creation, running it first when it has not run yet.
    KeyResult<void> status();

  private:
    void create_locked();

    std::mutex mutex_;
    bool created_ = false;
    std::shared_ptr<SecretStore> backend_;
    std::shared_ptr<SecretStore> store_;
    std::optional<Error> failure_;
};

/// The item named by a service and an account, on a keychain's store.
class Entry {
  public:
    [[nodiscard]] const std::string& service() const { return service_; }
    [[nodiscard]] const std::string& account() const { return account_; }

  private:
    friend class Keychain;
    friend KeyResult<std::string> get_password(const Entry& entry);
    friend KeyResult<void> set_password(const Entry& entry, std::string_view secret);
    friend KeyResult<void> delete_credential(const Entry& entry);

    std::shared_ptr<SecretStore> store_;
    std::string service_;
    std::string account_;
};

/// The entry's secret text; NoEntry when the item does not exist.
KeyResult<std::string> get_password(const Entry& entry);
/// Creates the item or replaces its secret.
KeyResult<void> set_password(const Entry& entry, std::string_view secret);
/// Deletes the item; NoEntry when it does not exist.
KeyResult<void> delete_credential(const Entry& entry);

}  // namespace korvane::config::keychain
