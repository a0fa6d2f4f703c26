#pragma once

#include "config/keychain.hpp"
#include "console/streams.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

namespace korvane::auth {

/// Where a new credential goes. True: the configuration file; false: the OS keychain.
/// With `insecure_storage` the file, after "warning: the credential will be stored in plaintext
/// in {path} (protected with mode 0600 on Unix)", {path} being the one `env` names. Otherwise the
/// keychain (`secrets`) when it can be used; when it cannot, the file, after "warning: {why};
/// storing the credential in plaintext in {path} (protected with mode 0600 on Unix)". Both warnings
/// go to stderr whatever `--quiet` and the output format say. Fails only with the stop of a
/// keychain probe that a signal ended (nothing is printed then).
Result<bool> plaintext_storage_warning(console::Streams& io, const util::Environment& env,
                                       config::keychain::Keychain& secrets, bool insecure_storage);

}  // namespace korvane::auth
