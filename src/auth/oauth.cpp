#include "auth/oauth.hpp"

#include <fmt/format.h>

#include <limits>

#include "api/rules.hpp"
#include "api/url.hpp"
#include "auth/completion.hpp"
#include "auth/loopback.hpp"
#include "auth/oauth_client.hpp"
#include "auth/pkce.hpp"
#include "auth/profile_instance.hpp"
#include "config/config_file.hpp"
#include "config/credential_renewal.hpp"
#include "config/profiles.hpp"
#include "console/streams.hpp"
#include "util/environment.hpp"
#include "util/opener.hpp"
#include "util/signals.hpp"
#include "util/wait.hpp"

namespace korvane::auth {

namespace {

constexpr std::uint64_t kRefreshMargin = 60;
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > kMax - b ? kMax : a + b;
}

// The stored form keeps expiries as signed 64-bit seconds; later than that is "never".
std::int64_t stored_expiry(std::uint64_t expires_at) {
    constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(expires_at, kLimit));
}

struct RedirectTarget {
    std::uint16_t port;
    std::string path;
    bool localhost;
};

Result<RedirectTarget> check_redirect_uri(std::string_view redirect_uri) {
    auto url = api::Url::parse(redirect_uri);
    if (!url) {
        return fail(
            CliError::invalid_input(fmt::format("invalid OAuth redirect URI: {}", url.error())));
    }
    const bool localhost = url->host() == "localhost";
    const bool loopback = url->host() == "127.0.0.1" || localhost;
    // Port 0 would bind a port that the redirect can never name.
    if (url->scheme() != "http" || !loopback || !url->port() || *url->port() == 0) {
        return fail(CliError::invalid_input(
            "OAuth redirect URI must use http://127.0.0.1:<port>/path or localhost"));
    }
    return RedirectTarget{*url->port(), url->path(), localhost};
}

void report_opener_failure(console::Streams& io, const std::string& failure) {
    io.write_stderr(fmt::format("Could not open the browser automatically: {}\n", failure));
}

}  // namespace

Result<config::StoredCredential> oauth_login(const run::Context& run, std::string_view instance,
                                             std::string_view client_id,
                                             std::optional<std::string_view> client_secret,
                                             std::string_view scope, std::string_view redirect_uri,
                                             bool open_browser, const OAuthSeams& seams) {
    console::Streams& io = run.io;
    const auto base = TRY(api::client::normalize_instance_url(instance));
    const auto target = TRY(check_redirect_uri(redirect_uri));
    // Bound before anything is shown, so that a busy port fails the sign-in at once.
    auto listener =
        TRY(target.localhost ? CallbackListener::bind_localhost(target.port, redirect_uri)
                             : CallbackListener::bind(target.port));

    const auto client = TRY(build_oauth_client(base, client_id, client_secret, redirect_uri));
    const auto pkce = TRY(make_pkce_pair());
    const auto state = TRY(make_state());

    // From here on Ctrl-C ends the sign-in with nothing stored and the port released.
    auto signals = TRY(run.signals.watch_stops());
    const auto interruption = [&]() -> std::optional<CliError> {
        signals.check();
        if (auto signal = signals.first_received()) {
            return CliError::stopped(util::Stop::by_signal(*signal));
        }
        return std::nullopt;
    };

    const std::string url = authorization_url(client, state, pkce.challenge, scope).href();
    // Shown whatever --quiet says: without it a user with no desktop cannot sign in.
    io.write_stderr(fmt::format("Authorize this CLI in your browser:\n\n  {}\n\n", url));
    // The opener is not waited for: the sign-in goes on while it runs. However the sign-in ends,
    // one still running is left to run (it may be the browser the user signs in with) and kept
    // by the run, which collects it when it ends.
    struct KeptOpener {
        util::Openers& openers;
        std::optional<util::StartedOpener> started;
        explicit KeptOpener(util::Openers& to) : openers(to) {}
        KeptOpener(const KeptOpener&) = delete;
        KeptOpener& operator=(const KeptOpener&) = delete;
        ~KeptOpener() {
            if (started) openers.keep(std::move(*started));
        }
    } kept(run.openers);
    auto& opener = kept.started;
    if (open_browser && seams.open_url) {
        if (auto failure = seams.open_url(url)) report_opener_failure(io, *failure);
    } else if (open_browser) {
        auto started = util::StartedOpener::start(run.env, run.waiter, url);
        if (started) {
            opener.emplace(std::move(*started));
        } else {
            report_opener_failure(io, started.error());
        }
    }

    CallbackReceiver receiver(std::move(listener), target.path, state);
    const util::SteadyTime deadline = util::time_after(run.clock.now(), seams.callback_timeout);
    Result<std::optional<CallbackParams>> received;
    do {
        util::Wait wait{.deadline = deadline, .stops = {&signals}};
        if (opener && opener->exit_fd() >= 0) wait.fds.push_back(util::readable(opener->exit_fd()));
        received = receiver.receive(run.waiter, wait);
        // An opener that failed is reported when it ends, while the browser is still awaited.
        if (opener) {
            if (auto failure = opener->failure()) report_opener_failure(io, *failure);
        }
    } while (received && !*received);
    if (auto interrupted = interruption()) return fail(std::move(*interrupted));
    if (!received) {
        if (const auto stop = received.error().stop(); stop && stop->is_time_limit()) {
            return fail(CliError::auth("OAuth authorization timed out after five minutes"));
        }
        return fail(std::move(received.error()));
    }
    const CallbackParams& params = **received;
    if (!constant_time_equal(params.state, state)) {
        return fail(CliError::auth("OAuth state mismatch; authorization was rejected for safety"));
    }

    const auto http = TRY(token_http_client(run.clock, seams.transport));
    auto token =
        exchange_code(client, http, params.code, pkce.verifier, util::Wait{.stops = {&signals}});
    if (auto interrupted = interruption()) return fail(std::move(*interrupted));
    if (!token) {
        return fail(CliError::auth(fmt::format("OAuth token exchange failed: {}", token.error()))
                        .as_one_line());
    }
    config::StoredCredential::OAuth credential{
        std::move(token->access_token), std::move(token->refresh_token), std::nullopt,
        client_secret ? std::optional<std::string>(*client_secret) : std::nullopt};
    if (token->expires_in) {
        credential.expires_at = stored_expiry(expires_at_from_now(run.clock, *token->expires_in));
    }
    return config::StoredCredential{std::move(credential)};
}

bool refresh_due(std::int64_t expires_at, std::uint64_t now) {
    return expires_at < 0 ||
           static_cast<std::uint64_t>(expires_at) <= saturating_add(now, kRefreshMargin);
}

namespace {

CliError no_refresh_token_error() {
    return CliError::auth(
        "OAuth token expired and no refresh token is available; run `korvane auth login`");
}

// Spends `refresh_token` at the token endpoint: the credential that replaces `current`.
Result<config::StoredCredential::OAuth> request_renewal(
    const run::Context& run, const api::HttpClient& http, std::string_view base,
    const std::string& client_id, const std::string& redirect_uri,
    const config::StoredCredential::OAuth& current) {
    const std::optional<std::string_view> secret =
        current.client_secret ? std::optional<std::string_view>(*current.client_secret)
                              : std::nullopt;
    const auto client = TRY(build_oauth_client(base, client_id, secret, redirect_uri));
    // A stop signal abandons the request as it does every other; nothing is stored then.
    auto token =
        TRY(interruptible(run.signals, [&](const util::Wait& wait) -> Result<ExchangeResult> {
            return exchange_refresh_token(client, http, *current.refresh_token, wait);
        }));
    if (!token) {
        return fail(
            CliError::auth(fmt::format("OAuth refresh failed: {}", token.error())).as_one_line());
    }
    config::StoredCredential::OAuth renewed{
        std::move(token->access_token),
        token->refresh_token ? std::move(token->refresh_token) : current.refresh_token,
        std::nullopt, current.client_secret};
    // Without an expiry the token is taken to last: no later command refreshes it.
    if (token->expires_in) {
        renewed.expires_at = stored_expiry(expires_at_from_now(run.clock, *token->expires_in));
    }
    return renewed;
}

void adopt(config::ResolvedProfile& profile, config::StoredCredential::OAuth credential) {
    profile.secret = std::move(credential.access_token);
    profile.oauth =
        config::OAuthTokenState{credential.expires_at, std::move(credential.refresh_token),
                                std::move(credential.client_secret)};
}

// The store failed after the endpoint issued new tokens: where it takes each refresh token once,
// the stored one is spent, so the profile must sign in again. The failure keeps its kind (and so
// its exit status).
CliError unstored_tokens_error(CliError cause, std::string_view profile) {
    // No store fails with an Http or RateLimit error.
    if (cause.stop()) return cause;
    std::string text = fmt::format(
        "{}. New OAuth tokens were issued but could not be stored, so profile '{}' must sign in "
        "again. Run `korvane auth login`.",
        cause.text(), profile);
    return std::move(cause).with_text(std::move(text));
}

}  // namespace

Result<bool> refresh_oauth_token_if_needed(config::ResolvedProfile& profile,
                                           const run::Context& run,
                                           std::shared_ptr<api::Transport> transport) {
    // Tokens from the environment or the legacy fields belong to whoever put them there.
    const bool stored = profile.credential_source == config::credential_source::kOsKeychain ||
                        profile.credential_source == config::credential_source::kConfigFile;
    if (profile.auth_method != AuthMethod::OAuth || !stored || !profile.oauth ||
        !profile.oauth->expires_at) {
        return false;
    }
    const config::OAuthTokenState& resolved = *profile.oauth;
    if (!refresh_due(*resolved.expires_at, run.clock.unix_seconds())) return false;
    if (!resolved.refresh_token) return fail(no_refresh_token_error());
    if (!profile.client_id) {
        return fail(CliError::invalid_input("OAuth profile is missing client_id; log in again"));
    }
    const std::string redirect_uri =
        profile.redirect_uri.value_or(std::string(kDefaultRedirectUri));
    const auto base = TRY(api::client::normalize_instance_url(profile.instance));
    // Tokens from another instance serve this run only.
    const bool store = TRY(runs_on_profile_instance(profile, run.env));
    const auto http = TRY(token_http_client(run.clock, std::move(transport)));
    if (!store) {
        const config::StoredCredential::OAuth current{profile.secret, resolved.refresh_token,
                                                      resolved.expires_at, resolved.client_secret};
        adopt(profile,
              TRY(request_renewal(run, http, base, *profile.client_id, redirect_uri, current)));
        return true;
    }

    // Runs that find the token due at once refresh one after another, and each one reads what
    // is stored again once it is its turn: an endpoint that takes a refresh token only once
    // would refuse all but the first, which would be left signed out though the profile is not.
    const config::RefreshLock lock =
        TRY(config::lock_profile_refresh(run.env, run.waiter, run.signals, profile.name));
    auto renewal = TRY(config::begin_credential_renewal(run.env, run.secrets, profile.name));
    const auto* current =
        renewal.stored() ? std::get_if<config::StoredCredential::OAuth>(&renewal.stored()->value)
                         : nullptr;
    if (!current) return fail(no_refresh_token_error());
    // Another run refreshed it meanwhile (or a sign-in replaced it): this run sent nothing and
    // so says nothing, as if it had started a moment later.
    if (!current->expires_at || !refresh_due(*current->expires_at, run.clock.unix_seconds())) {
        adopt(profile, *current);
        return false;
    }
    if (!current->refresh_token) return fail(no_refresh_token_error());
    // The new tokens' place is made ready first: a refresh token is never spent for tokens that
    // cannot be kept.
    TRY(renewal.make_ready(run.env, run.secrets));
    auto renewed =
        TRY(request_renewal(run, http, base, *profile.client_id, redirect_uri, *current));
    if (auto kept = std::move(renewal).commit(run.env, run.clock, run.secrets,
                                              config::StoredCredential{renewed});
        !kept) {
        return fail(unstored_tokens_error(std::move(kept.error()), profile.name));
    }
    adopt(profile, std::move(renewed));
    return true;
}

std::uint64_t expires_at_from_now(const util::Clock& clock, std::uint64_t seconds) {
    return saturating_add(clock.unix_seconds(), seconds);
}

}  // namespace korvane::auth
