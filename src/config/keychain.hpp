#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/signals.hpp"
#include "util/stop.hpp"
#include "util/wait.hpp"

// The keychain layer: one credential store per run, created at the first keychain use, and
// entries (service, account) with get, set and delete of their secret text. The Secret Service
// backend lives behind `SecretStore` (secret_service.hpp) so that nothing else touches libsecret
// and tests can put a fake in its place.

namespace korvane::config::keychain {

/// How long one keychain call waits for the Secret Service's answers. A session bus or a provider
/// that stops answering (a stopped daemon, a socket nobody reads) would otherwise hold the run
/// for as long as the process lives; a provider that works answers in milliseconds, or within a
/// second or two when the bus has to start it first.
inline constexpr std::chrono::seconds kCallLimit{5};

enum class ErrorKind {
    NoEntry,
    NoDefaultStore,
    PlatformFailure,
    NoStorageAccess,
    /// The Secret Service answers but names no default collection, where new items go.
    NoDefaultCollection,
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
    /// Set when the call did not fail but was stopped (a signal): the stop travels up unchanged.
    std::optional<util::Stop> stop = std::nullopt;

    /// "No matching credential found".
    static Error no_entry();
    /// "No default store has been set, so cannot search or create entries".
    static Error no_default_store();
    /// "Platform failure: {detail}" (the D-Bus or Secret Service error text).
    static Error platform_failure(std::string_view detail);
    /// "Couldn't access platform storage: {detail}".
    static Error no_storage_access(std::string_view detail);
    /// "Couldn't access platform storage: no default collection".
    static Error no_default_collection();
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
    /// A call that a stop ended before it was done: a platform failure whose text describes the
    /// stop, carrying the stop itself.
    static Error stopped(util::Stop stop);
    /// "Platform failure: the Secret Service did not answer within {kCallLimit} seconds".
    static Error no_answer();

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using KeyResult = std::expected<T, Error>;

/// A credential store. Every call blocks the caller (the Secret Service is reached over D-Bus)
/// within what `wait` describes: by its deadline, or at a stop of its stop sources, the call is
/// abandoned and fails with `Error::stopped` (a time-limit stop for the deadline). Only an
/// unlock that may show the person a password prompt waits longer than the deadline (the store
/// bounds it itself); the rest of the call keeps the time it had left. `wait.fds` is unused.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    /// Makes the store usable (connects and opens a session); run once, by the one-time creation.
    virtual KeyResult<void> probe(const util::Wait& wait) = 0;
    /// The secret of the item; NoEntry when there is none, Ambiguous when several match.
    virtual KeyResult<std::string> lookup(const util::Wait& wait, std::string_view service,
                                          std::string_view account) = 0;
    /// Creates the item, or replaces the secret of one that exists (never a second item) and
    /// then deletes any other item that matches.
    virtual KeyResult<void> store(const util::Wait& wait, std::string_view service,
                                  std::string_view account, std::string_view secret) = 0;
    /// Deletes every item that matches; NoEntry when there is none.
    virtual KeyResult<void> erase(const util::Wait& wait, std::string_view service,
                                  std::string_view account) = 0;
};

class Entry;

/// The run's credential store: the Secret Service (or a store a test hands in), created at the
/// first use and never retried; every later use gets the same store or the same failure. The
/// entry makes the one of the run and lends it; calls block the caller.
///
/// With a waiter, every call of the store (the creation included) has `kCallLimit`; one that
/// runs out fails with `Error::no_answer()`. With a signal facility, a stop signal (Ctrl-C,
/// SIGTERM, SIGHUP, SIGQUIT) ends a call at once with `Error::stopped`, watched for the call's
/// own scope; such calls are made from the thread that made the facility. A store that ran out
/// of time or was stopped is not asked again: every later call gets the same failure at once.
class Keychain {
  public:
    /// The Secret Service, bounded by `waiter`'s clock and stopped by `signals`.
    Keychain(const util::Waiter& waiter, util::Signals& signals);
    /// `backend` (not null) in place of the Secret Service (tests); probed at the first use.
    /// Without a waiter the calls have no time limit, without a signal facility no stop.
    explicit Keychain(std::shared_ptr<SecretStore> backend, const util::Waiter* waiter = nullptr,
                      util::Signals* signals = nullptr);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;
    ~Keychain();

    /// The entry (service, account); the no-default-store error when the creation failed.
    KeyResult<Entry> entry(std::string_view service, std::string_view account);
    /// The kept result of the creation, running it first when it has not run yet.
    KeyResult<void> status();

  private:
    friend KeyResult<std::string> get_password(const Entry& entry);
    friend KeyResult<void> set_password(const Entry& entry, std::string_view secret);
    friend KeyResult<void> delete_credential(const Entry& entry);

    void create_locked();
    /// Runs `call` with the wait of one bounded call; the caller holds the mutex.
    template <typename T, typename Call>
    KeyResult<T> bounded(Call&& call);

    std::mutex mutex_;
    bool created_ = false;
    const util::Waiter* waiter_ = nullptr;
    util::Signals* signals_ = nullptr;
    std::shared_ptr<SecretStore> backend_;
    std::shared_ptr<SecretStore> store_;
    std::optional<Error> failure_;
    // The failure of a call that ran out of time or was stopped: the store is not asked again.
    std::optional<Error> gone_;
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

    Keychain* keychain_ = nullptr;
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
