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

Keychain::Keychain() = default;

Keychain::Keychain(std::shared_ptr<SecretStore> backend) : backend_(std::move(backend)) {}

Keychain::~Keychain() = default;

// Runs the creation unless it ran; the caller holds the mutex.
void Keychain::create_locked() {
    if (created_) return;
    created_ = true;
    std::shared_ptr<SecretStore> backend = backend_;
    if (!backend) backend = make_secret_service_store();
    if (auto probed = backend->probe(); !probed) {
        failure_ = std::move(probed.error());
        return;
    }
    store_ = std::move(backend);
}

KeyResult<void> Keychain::status() {
    std::lock_guard lock(mutex_);
    create_locked();
    if (failure_) return std::unexpected(*failure_);
    return {};
}

KeyResult<Entry> Keychain::entry(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    create_locked();
    if (!store_) return std::unexpected(Error::no_default_store());
    Entry e;
    e.store_ = store_;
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

}  // namespace korvane::config::keychain
