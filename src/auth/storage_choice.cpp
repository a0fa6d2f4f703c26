/*
 * Picks the configuration file or the OS keychain for a new credential, warning on stderr only
 * when the file is chosen.
 */
#include "auth/storage_choice.hpp"

#include <fmt/format.h>

#include "config/keychain_credential.hpp"
#include "config/paths.hpp"
#include "console/status.hpp"
#include "util/text.hpp"

namespace korvane::auth {

Result<bool> plaintext_storage_warning(console::Streams& io, const util::Environment& env,
                                       config::keychain::Keychain& secrets, bool insecure_storage) {
    const std::string path = util::terminal_safe(config::config_path(env).string());
    // Decided before the probe, so an explicit request for the file never touches the keychain.
    if (insecure_storage) {
        io.write_stderr(fmt::format(
            "warning: the credential will be stored in plaintext in {} (protected with mode 0600 "
            "on Unix)\n",
            path));
        return true;
    }
    auto status = config::keychain_status(secrets);
    if (status) return false;
    // A stopped probe must leave before the fallback below, which would otherwise turn an
    // interruption into consent to plaintext storage.
    if (status.error().stop()) return fail(std::move(status.error()));
    io.write_stderr(fmt::format(
        "warning: {}; storing the credential in plaintext in {} (protected with mode 0600 on "
        "Unix)\n",
        util::terminal_safe(status.error().display()), path));
    return true;
}

}  // namespace korvane::auth
