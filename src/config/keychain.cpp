/*
 * Reads, writes and deletes secrets through a SecretStore that is created and probed on first use.
 * Keychain::entry hands out an Entry, and the free functions at the end pass its names to the
 * store by way of bounded, which sets the time limit and watches for stop signals. The Keychain's
 * mutex guards the creation state and gone_, the error of a call that was stopped or timed out,
 * which all later calls then return at once. An Entry points back to its Keychain, so it must not
 * be used after the Keychain is destroyed.
 */
#include "config/keychain.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "config/secret_service.hpp"

namespace korvane::config::keychain {

Error Error::no_entry() { return {ErrorKind::NoEntry, "No matching credential found"}; }
Error Error::no_default_store() {
    return {ErrorKind::NoDefaultStore,
            "No default store has been set, so cannot search or create entries"};
}
Error Error::platform_failure(std::string_view detail) {
    return {ErrorKind::PlatformFailure, fmt::format("Platform failure: {}", detail)};
}
Error Error::no_storage_access(std::string_view detail) {
    return {ErrorKind::NoStorageAccess,
            fmt::format("Couldn't access platform storage: {}", detail)};
}
Error Error::no_default_collection() {
    // Built from the storage error to share its wording; the kind alone sets the two apart.
    Error error = no_storage_access("no default collection");
    error.kind = ErrorKind::NoDefaultCollection;
    return error;
}
Error Error::bad_encoding() { return {ErrorKind::BadEncoding, "Password data is not valid UTF-8"}; }
Error Error::bad_data_format(std::string_view detail) {
    return {ErrorKind::BadDataFormat, fmt::format("Secret data is malformed: {}", detail)};
}
Error Error::bad_store_format(std::string_view detail) {
    return {ErrorKind::BadStoreFormat, fmt::format("Store data is malformed: {}", detail)};
}
Error Error::too_long(std::string_view attribute, std::size_t limit) {
    return {ErrorKind::TooLong,
            fmt::format("Value of '{}' is longer than the platform limit of {} chars", attribute,
                        limit)};
}
Error Error::invalid(std::string_view attribute, std::string_view reason) {
    return {ErrorKind::Invalid, fmt::format("Value of '{}' is invalid: {}", attribute, reason)};
}
Error Error::ambiguous(std::size_t count, std::string_view list) {
    return {ErrorKind::Ambiguous,
            fmt::format("Entry is matched by {} credentials: {}", count, list)};
}
Error Error::unsupported(std::string_view detail) {
    return {ErrorKind::Unsupported, fmt::format("Unsupported: {}", detail)};
}
// The kind is the same as for other platform failures, so code that must recognise a stop tests
// the `stop` field, as bounded and entry do.
Error Error::stopped(util::Stop stop) {
    Error error = platform_failure(stop.describe());
    error.stop = stop;
    return error;
}
Error Error::no_answer() {
    return platform_failure(
        fmt::format("the Secret Service did not answer within {} seconds", kCallLimit.count()));
}

// Only the addresses are kept: both objects must outlive the Keychain.
Keychain::Keychain(const util::Waiter& waiter, util::Signals& signals)
    : waiter_(&waiter), signals_(&signals) {}

// Null pointers are allowed here: without signals no stop is watched, without a waiter bounded
// sets no deadline. If the backend is null too, create_locked needs the waiter to make one.
Keychain::Keychain(std::shared_ptr<SecretStore> backend, const util::Waiter* waiter,
                   util::Signals* signals)
    : waiter_(waiter), signals_(signals), backend_(std::move(backend)) {}

Keychain::~Keychain() = default;

// Runs one store call. The caller must hold the mutex, since gone_ is read and written here.
template <typename T, typename Call>
KeyResult<T> Keychain::bounded(Call&& call) {
    // Without this, a store that has stopped answering would cost each further call the full limit
    // again.
    if (gone_) return std::unexpected(*gone_);
    std::optional<util::SignalScope> scope;
    util::Wait wait;
    if (signals_) {
        auto watched = signals_->watch_stops();
        if (!watched) return std::unexpected(Error::platform_failure(watched.error().text()));
        scope.emplace(std::move(*watched));
        wait.stops.push_back(&*scope);
    }
    // The limit starts afresh for each call, so the probe takes no time away from the lookup that
    // follows it.
    if (waiter_) wait.deadline = util::time_after(waiter_->clock().now(), kCallLimit);
    KeyResult<T> result = call(wait);
    // A signal that came after the call's last wait is still the call's: once the scope ends it
    // would be lost.
    if (scope) {
        (void)scope->check();
        if (auto signal = scope->first_received()) {
            // The signal outranks the outcome: even a secret that was read successfully is given
            // up for the stop.
            result = std::unexpected(Error::stopped(util::Stop::by_signal(*signal)));
        }
    }
    if (!result && result.error().stop) {
        // The replacement carries no stop, so callers see a timeout as an ordinary platform
        // failure; gone_ remembers it all the same.
        if (result.error().stop->is_time_limit()) result = std::unexpected(Error::no_answer());
        gone_ = result.error();
    }
    return result;
}

// Runs the creation unless it ran; the caller holds the mutex.
void Keychain::create_locked() {
    if (created_) return;
    // Set before the probe, which makes a failure final: later calls find failure_ instead of
    // trying again.
    created_ = true;
    std::shared_ptr<SecretStore> backend = backend_;
    if (!backend) backend = make_secret_service_store(*waiter_);
    auto probed = bounded<void>([&](const util::Wait& wait) { return backend->probe(wait); });
    if (!probed) {
        failure_ = std::move(probed.error());
        return;
    }
    // Stored only after a successful probe, so a non-null store_ means that the store has
    // answered.
    store_ = std::move(backend);
}

// Gives the actual cause of a failed creation, which entry reports merely as a missing default
// store unless a signal stopped it.
KeyResult<void> Keychain::status() {
    std::lock_guard lock(mutex_);
    create_locked();
    if (failure_) return std::unexpected(*failure_);
    return {};
}

KeyResult<Entry> Keychain::entry(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    create_locked();
    // A creation that a signal stopped is no missing store: the stop goes on up.
    if (failure_ && failure_->stop) return std::unexpected(*failure_);
    if (!store_) return std::unexpected(Error::no_default_store());
    Entry e;
    e.keychain_ = this;
    e.store_ = store_;
    e.service_ = service;
    e.account_ = account;
    return e;
}

KeyResult<std::string> get_password(const Entry& entry) {
    // Held for the whole call, so threads take turns, and one that queues here can wait longer
    // than kCallLimit.
    std::lock_guard lock(entry.keychain_->mutex_);
    return entry.keychain_->bounded<std::string>([&](const util::Wait& wait) {
        return entry.store_->lookup(wait, entry.service_, entry.account_);
    });
}

KeyResult<void> set_password(const Entry& entry, std::string_view secret) {
    std::lock_guard lock(entry.keychain_->mutex_);
    return entry.keychain_->bounded<void>([&](const util::Wait& wait) {
        return entry.store_->store(wait, entry.service_, entry.account_, secret);
    });
}

KeyResult<void> delete_credential(const Entry& entry) {
    std::lock_guard lock(entry.keychain_->mutex_);
    // After a lookup that timed out, a delete fails here with the lookup's error and never reaches
    // the store.
    return entry.keychain_->bounded<void>([&](const util::Wait& wait) {
        return entry.store_->erase(wait, entry.service_, entry.account_);
    });
}

}  // namespace korvane::config::keychain
