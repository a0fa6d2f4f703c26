#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/transport.hpp"
#include "config/config_model.hpp"
#include "config/stored_credential.hpp"
#include "console/settings.hpp"
#include "console/streams.hpp"
#include "run/context.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "util/signals.hpp"
#include "vocab/auth_method.hpp"

// The last stage of a sign-in: prove the new credential with one identity query, store it, save
// the profile as the active one and report. Nothing is written before the query has succeeded.

namespace korvane::auth {

/// Where the credential goes. Browser sign-in decides only after verification.
enum class StorageChoice { Keychain, ConfigFile, Undecided };

/// What the sign-in flow hands over.
struct Completion {
    std::string profile;
    /// As entered or saved, trimmed, not normalised; saved like that.
    std::string instance;
    AuthMethod method = AuthMethod::Basic;
    std::optional<std::string> username;
    std::optional<std::string> client_id;
    std::string scope;
    std::string redirect_uri;
    bool read_only = false;
    StorageChoice storage = StorageChoice::Undecided;
    /// Of the method's kind. The caller keeps ownership and wipes it afterwards.
    config::StoredCredential credential;
    bool insecure_storage = false;
};

/// The identity query: `sys_user` rows of the signed-in user, fields sys_id, user_name and name,
/// one row.
inline constexpr std::string_view kIdentityQuery = "sys_id=javascript:gs.getUserID()";

/// Verifies, stores, saves and reports; true when done. The instance's `user_name` replaces the
/// username. A Basic sign-in rejected with an auth error runs the login discovery once more to
/// explain an SSO instance (Auth "Basic authentication was rejected, and this instance appears
/// to use ..."). The keychain entry is written before the profile, and deleted again when the
/// save fails. Reports the result object (machine output) or "✓ Connected to Korvane" and the
/// "Connection" summary on `run.io`'s stdout, as `out` says.
/// Errors: the client's, the query's, the keychain store's and the save's, unchanged; Ctrl-C
/// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) during a request abandons it and gives
/// `CliError::stopped`. `transport` is shared with the discovery before it (one connection for
/// both).
Result<bool> complete_sign_in(const run::Context& run, Completion& completion,
                              const console::OutputSettings& out,
                              std::shared_ptr<api::Transport> transport = nullptr);

/// The signed-in user as a browser sign-in names it: the name, "{name} ({username})" when both
/// differ, the username alone, or "your Korvane account" (always so when no row came back).
std::string browser_account_label(const std::optional<nlohmann::json>& row,
                                  const std::optional<std::string>& username);

/// The early stop of an OAuth sign-in without a client id: saves (and activates) a profile with
/// only the instance, auth_type "oauth", the scope, the redirect URI and the read-only flag.
Result<void> oauth_profile_record(const util::Environment& env, const util::Clock& clock,
                                  std::string_view profile, std::string_view instance,
                                  std::string_view scope, std::string_view redirect_uri,
                                  bool read_only);

/// Reports the early stop: the object with authType, authenticated (false), instance (as
/// entered), profile, resumeCommand and status "awaiting-client-id", or the success line and the
/// resume hint on stdout.
void report_oauth_early_stop(console::Streams& io, const console::OutputSettings& out,
                             std::string_view profile, std::string_view instance);

/// Runs a network step with waits that a stop signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT)
/// abandons, watched for the step's scope; a step during which one arrived gives its stop,
/// whatever the step made of it (a request abandoned, or one that had just ended).
/// Errors: the step's; `Signals::watch`'s.
template <typename Step>
auto interruptible(util::Signals& signals, Step&& step)
    -> decltype(step(std::declval<const util::Wait&>())) {
    auto scope = TRY(signals.watch_stops());
    auto result = step(util::Wait{.stops = {&scope}});
    // A signal that came after the step's last wait is still the step's: once the scope ends it
    // would be lost.
    scope.check();
    if (auto signal = scope.first_received()) {
        return fail(CliError::stopped(util::Stop::by_signal(*signal)));
    }
    return result;
}

}  // namespace korvane::auth
