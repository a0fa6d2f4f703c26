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

namespace {

// The process's one store. The mutex makes the creation once-only: a thread that arrives while
// it runs waits for its result.
struct StoreState {
    std::mutex mutex;
    bool created = false;
    std::shared_ptr<SecretStore> backend;  // set by tests; else the Secret Service
    std::shared_ptr<SecretStore> store;    // the registered default store after a success
    std::optional<Error> failure;
};

StoreState& state() {
    static StoreState s;
    return s;
}

// Runs the creation unless it ran; the caller holds the mutex.
void create_locked(StoreState& s) {
    if (s.created) return;
    s.created = true;
    std::shared_ptr<SecretStore> backend = s.backend;
    if (!backend) backend = make_secret_service_store();
    if (auto probed = backend->probe(); !probed) {
        s.failure = std::move(probed.error());
        return;
    }
    s.store = std::move(backend);
}

}  // namespace

void init_default_store() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    create_locked(s);
}

KeyResult<void> default_store_status() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    create_locked(s);
    if (s.failure) return std::unexpected(*s.failure);
    return {};
}

KeyResult<Entry> entry(std::string_view service, std::string_view account) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    create_locked(s);
    if (!s.store) return std::unexpected(Error::no_default_store());
    Entry e;
    e.store_ = s.store;
    e.service_ = service;
    e.account_ = account;
    return e;
}

KeyResult<std::string> get_password(const Entry& entry) {
    return entry.store_->lookup(entry.service_, entry.account_);
}

KeyResult<void> set_password(const Entry& entry, std::string_view secret) {
    return entry.store_->store(entry.service_, entry.account_, secret);
}

KeyResult<void> delete_credential(const Entry& entry) {
    return entry.store_->erase(entry.service_, entry.account_);
}

namespace testing {

void replace_backend(std::shared_ptr<SecretStore> store) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.created = false;
    s.backend = std::move(store);
    s.store.reset();
    s.failure.reset();
}

}  // namespace testing

}  // namespace korvane::config::keychain
