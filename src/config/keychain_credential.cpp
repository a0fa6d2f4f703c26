/*
 * Keeps a profile's credential as JSON text in a keychain entry and turns failures of the keychain
 * layer into the errors the user sees. Reading, storing and deleting first build the entry from
 * the profile name, which also brings up the run's store at its first use, and then make one call
 * on it. Their keychain failures pass through one shared translation that takes a verb for the
 * message. The status check needs no entry and words its own errors.
 */
#include "config/keychain_credential.hpp"

#include <fmt/format.h>

namespace korvane::config {

CliError keychain_error(std::string_view operation, const keychain::Error& error) {
    // A stopped call also carries an ordinary kind and text, so the stop is looked at first;
    // otherwise Ctrl-C would be reported as a failed keychain operation.
    if (error.stop) return CliError::stopped(*error.stop);
    if (error.kind == keychain::ErrorKind::NoEntry) {
        return CliError::invalid_input(
            "credential not found; run `korvane auth login` for this profile");
    }
    std::string text =
        fmt::format("failed to {} OS-keychain credential: {}", operation, error.text);
    // Without a default collection the keychain has nowhere to put a new item, however often the
    // sign-in is tried; the file is the one place left.
    if (error.kind == keychain::ErrorKind::NoDefaultCollection) {
        text +=
            "; sign in with `--insecure-storage` to store the credential in the config file "
            "instead";
    }
    return CliError::invalid_input(std::move(text));
}

Result<keychain::Entry> open_keychain_entry(keychain::Keychain& secrets, std::string_view name) {
    auto entry = secrets.entry(kKeychainService, fmt::format("profile:{}", name));
    if (!entry) return fail(keychain_error("open", entry.error()));
    return std::move(*entry);
}

Result<StoredCredential> read_keychain_credential(keychain::Keychain& secrets,
                                                  std::string_view name) {
    auto entry = TRY(open_keychain_entry(secrets, name));
    auto secret = keychain::get_password(entry);
    if (!secret) {
        CliError error = keychain_error("read", secret.error());
        // Items another client left with the same attributes make the entry ambiguous; a
        // logout removes every one of them, and the next sign-in stores a single item again.
        if (secret.error().kind == keychain::ErrorKind::Ambiguous) {
            // The translated text stays as the first part of the message. A stop is not
            // overwritten here, since its kind is a platform failure.
            error = CliError::invalid_input(fmt::format(
                "{}; run `korvane auth logout --profile {}` to remove them all, then sign in again",
                error.text(), name));
        }
        return fail(std::move(error));
    }
    // Checked before parsing, so an oversized secret never reaches the JSON reader. Exactly
    // 1048576 bytes still passes; the shift by 20 turns that limit into the 1 of the message.
    if (secret->size() > kMaxKeychainSecretBytes) {
        return fail(CliError::unexpected(
            fmt::format("credential in keychain is invalid: secret is larger than {} MiB",
                        kMaxKeychainSecretBytes >> 20)));
    }
    auto credential = StoredCredential::deserialize_json(*secret);
    if (!credential) {
        return fail(CliError::unexpected(
            fmt::format("credential in keychain is invalid: {}", credential.error().message)));
    }
    return std::move(*credential);
}

Result<void> store_keychain_credential(keychain::Keychain& secrets, std::string_view name,
                                       const StoredCredential& credential) {
    // Encoding and the size check come before the entry is opened, so a credential that fails
    // either one leaves the stored one untouched.
    auto secret = credential.to_json_text();
    if (!secret) {
        return fail(
            CliError::unexpected(fmt::format("failed to encode credential: {}", secret.error())));
    }
    // What could not be read back is never stored.
    if (secret->size() > kMaxKeychainSecretBytes) {
        return fail(CliError::unexpected(
            fmt::format("failed to encode credential: secret would be larger than {} MiB",
                        kMaxKeychainSecretBytes >> 20)));
    }
    auto entry = TRY(open_keychain_entry(secrets, name));
    if (auto stored = keychain::set_password(entry, *secret); !stored) {
        return fail(keychain_error("store", stored.error()));
    }
    return {};
}

Result<bool> delete_keychain_credential(keychain::Keychain& secrets, std::string_view name) {
    auto entry = TRY(open_keychain_entry(secrets, name));
    auto deleted = keychain::delete_credential(entry);
    if (deleted) return true;
    // A missing entry is an answer here, not a failure. It is caught before the translation, which
    // would turn it into advice to log in.
    if (deleted.error().kind == keychain::ErrorKind::NoEntry) return false;
    return fail(keychain_error("delete", deleted.error()));
}

Result<void> keychain_status(keychain::Keychain& secrets) {
    auto status = secrets.status();
    if (status) return {};
    if (status.error().stop) return fail(CliError::stopped(*status.error().stop));
    const std::string& text = status.error().text;
    // Both words must occur; a text with only one of them falls through to the general message,
    // which shows it in full.
    if (text.find("org.freedesktop.secrets") != std::string::npos &&
        text.find("ServiceUnknown") != std::string::npos) {
        return fail(CliError::invalid_input(
            "OS credential store is unavailable: no Secret Service provider is running"));
    }
    return fail(
        CliError::invalid_input(fmt::format("OS credential store is unavailable: {}", text)));
}

}  // namespace korvane::config
