#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/transport.hpp"
#include "config/resolved_profile.hpp"
#include "config/stored_credential.hpp"
#include "run/context.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"
#include "util/signals.hpp"

// OAuth sign-in (authorization code with PKCE through the loopback receiver) and the refresh of
// an expiring access token before a command.

namespace korvane::auth {

/// What a test may put in place of the network, the desktop opener and the five-minute limit.
struct OAuthSeams {
    /// Replaces the network transport of the token requests.
    std::shared_ptr<api::Transport> transport;
    /// Replaces the desktop opener: gets the authorization URL and returns an error text when it
    /// could not open it.
    std::function<std::optional<std::string>(const std::string& url)> open_url;
    std::chrono::milliseconds callback_timeout{std::chrono::minutes(5)};
};

/// Signs in through the user's browser, writing to `run.io`'s stderr. Normalises the instance;
/// checks the redirect URI (http, host 127.0.0.1 or localhost, a port written out that is not
/// 80) and binds its port before anything is shown, on 127.0.0.1, or for localhost on both
/// loopback addresses (`CallbackListener::bind_localhost`); writes the authorization block
/// to stderr (whatever --quiet says); opens the URL with the desktop opener when `open_browser`
/// is set (started with the run's environment less its `KORVANE_` variables; a failure is
/// reported on stderr as soon as the opener ends, and the sign-in goes on); waits at most five
/// minutes for the redirect (see `CallbackReceiver`); exchanges the code. Returns the oauth
/// credential with the client secret as given (an empty one counts as none for the requests).
/// Nothing is stored here. Errors: the instance's normalisation errors; InvalidInput "invalid OAuth
/// redirect URI: {}", "OAuth redirect URI must use http://127.0.0.1:<port>/path or localhost";
/// Unexpected "failed to listen for OAuth callback on port {}: {}" (127.0.0.1), "failed to listen
/// for OAuth callback on {}:{} for redirect URI {}: {}" (localhost); `build_oauth_client`'s and the
/// receiver's errors; Auth "OAuth authorization timed out after five minutes", "OAuth state
/// mismatch; authorization was rejected for safety", "OAuth token exchange failed: {}"; Unexpected
/// "failed to build OAuth client: {}"; `CliError::stopped` for Ctrl-C (SIGINT), SIGTERM, SIGHUP or
/// SIGQUIT while it waits for the browser or the token endpoint.
Result<config::StoredCredential> oauth_login(const run::Context& run, std::string_view instance,
                                             std::string_view client_id,
                                             std::optional<std::string_view> client_secret,
                                             std::string_view scope, std::string_view redirect_uri,
                                             bool open_browser, const OAuthSeams& seams = {});

/// True when a token with this expiry must be renewed at `now`: at most 60 seconds remain, or it
/// has expired.
bool refresh_due(std::int64_t expires_at, std::uint64_t now);

/// Renews the access token of an OAuth profile whose credential came from the keychain or the
/// configuration file when its known expiry is due (`refresh_due`). The refresh of one profile
/// is one step among processes: it takes the profile's refresh lock
/// (`config::lock_profile_refresh`) and reads the stored credential again
/// (`config::begin_credential_renewal`). When that is no longer due (another run refreshed it
/// meanwhile) `profile` takes it and no request is sent. Else the new tokens' place is made
/// ready (`CredentialRenewal::make_ready`: room for config.toml reserved, or the keychain entry
/// written back) before the stored refresh token is spent, and the new tokens are stored where
/// the profile keeps them first; only then does `profile` take them over. A run on another
/// instance than the profile's own (`runs_on_profile_instance`) refreshes against that instance
/// without the lock and stores nothing: only `profile` takes the tokens. True when this run
/// sent a token request that renewed the token; false when it sent none (nothing was due, or
/// another run's tokens were taken).
/// Errors: Auth "OAuth token expired and no refresh token is available; run `korvane auth
/// login`" (before any request; also when the credential stored by then has none);
/// InvalidInput "OAuth profile is missing client_id; log in again"; `build_oauth_client`'s
/// errors and the instance's normalisation errors; Unexpected "failed to build OAuth client:
/// {}"; the lock's and the renewal's errors (before any request: a full or read-only file
/// system, a keychain that does not answer); Auth "OAuth refresh failed: {}"; a store that
/// fails after the endpoint issued the tokens: its error, of its kind, followed by ". New OAuth
/// tokens were issued but could not be stored, so profile '{name}' must sign in again. Run
/// `korvane auth login`." (the profile is then unchanged); `CliError::stopped` for a stop
/// signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) during the lock's wait or the request, which
/// abandons it (nothing is stored then). The run gives the signals and the waiter, and the
/// configuration file (`run.env`) and the keychain (`run.secrets`) the tokens are stored in.
Result<bool> refresh_oauth_token_if_needed(config::ResolvedProfile& profile,
                                           const run::Context& run,
                                           std::shared_ptr<api::Transport> transport = nullptr);

/// The Unix time of `clock` in whole seconds plus `seconds`, saturating at the largest value;
/// the seconds themselves when the clock is before 1970.
std::uint64_t expires_at_from_now(const util::Clock& clock, std::uint64_t seconds);

}  // namespace korvane::auth
