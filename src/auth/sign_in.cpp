#include "auth/sign_in.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <variant>

#include "api/curl_transport.hpp"
#include "api/rules.hpp"
#include "auth/browser_step.hpp"
#include "auth/completion.hpp"
#include "auth/discovery.hpp"
#include "auth/method_menu.hpp"
#include "auth/oauth.hpp"
#include "auth/oauth_setup.hpp"
#include "auth/secret_prompt.hpp"
#include "auth/storage_choice.hpp"
#include "config/profiles.hpp"
#include "config/resolve.hpp"
#include "config/stored_credential.hpp"
#include "console/prompt.hpp"
#include "console/spinner.hpp"
#include "console/status.hpp"
#include "util/text.hpp"
#include "util/wipe.hpp"

namespace korvane::auth {
namespace {

constexpr std::string_view kPassMethod = "pass --method browser, basic, oauth, or bearer";

// The network transport, made on the first request and shared by discovery and verification, so
// that both go over one connection and a sign-in that needs no request never loads libcurl.
class SharedTransport : public api::Transport {
  public:
    explicit SharedTransport(const util::Clock& clock) : clock_(&clock) {}

    api::TransferResult perform(const api::TransferRequest& request,
                                const util::Wait& wait) override {
        if (!inner_) {
            auto made = api::make_curl_transport(*clock_);
            if (!made) {
                const auto& failure = made.error().http_failure();
                return api::TransferFailure{
                    failure.value_or(HttpFailure{std::string(api::failure_kind::kBuilder),
                                                 std::nullopt, made.error().text()}),
                    std::nullopt};
            }
            inner_ = std::move(*made);
        }
        return inner_->perform(request, wait);
    }

  private:
    const util::Clock* clock_;
    std::unique_ptr<api::Transport> inner_;
};

void wipe_credential(config::StoredCredential& credential) {
    std::visit(
        [](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, config::StoredCredential::Basic>) {
                util::wipe(c.password);
            } else if constexpr (std::is_same_v<T, config::StoredCredential::Browser>) {
                util::wipe(c.cookie);
                util::wipe(c.user_token);
            } else if constexpr (std::is_same_v<T, config::StoredCredential::Bearer>) {
                util::wipe(c.access_token);
            } else {
                util::wipe(c.access_token);
                if (c.refresh_token) util::wipe(*c.refresh_token);
                if (c.client_secret) util::wipe(*c.client_secret);
            }
        },
        credential.value);
}

// Clears the flow's copies of the secret on every way out.
struct CredentialWipe {
    config::StoredCredential& credential;
    ~CredentialWipe() { wipe_credential(credential); }
};

console::Console console_of(const run::Context& run) { return {run.io, run.waiter, run.signals}; }

// Only a person watching a terminal sees frames; a log file or a script must not get them.
bool spinner_wanted(console::Streams& io, const console::OutputSettings& out) {
    return !out.quiet && !out.machine && io.stderr_is_terminal();
}

bool has_text(const std::optional<std::string>& text) { return text && !util::trim(*text).empty(); }

// The option, else the saved value, else the default; blank values count as absent.
std::string setting_or(const std::optional<std::string>& option,
                       const std::optional<std::string>& saved, std::string_view fallback) {
    if (auto value = config::non_empty_trimmed(option)) return *value;
    if (auto value = config::non_empty_trimmed(saved)) return *value;
    return std::string(fallback);
}

// The method when neither the options nor the profile named one.
Result<AuthMethod> detect_method(const run::Context& run, const std::string& instance,
                                 const console::OutputSettings& out,
                                 const std::shared_ptr<api::Transport>& transport) {
    console::Streams& io = run.io;
    constexpr std::string_view kChecking = "Checking how this instance signs users in";
    Result<LoginDiscovery> found;
    {
        console::Spinner spinner = console::Spinner::start(io, run.waiter, spinner_wanted(io, out),
                                                           std::string(kChecking));
        if (!spinner.running()) console::status(io, out, fmt::format("{}…", kChecking));
        found = interruptible(run.signals, [&](const util::Wait& wait) {
            return discover_login_method(instance, run.clock, transport, wait);
        });
    }
    // An interruption is no failed discovery: it ends the sign-in.
    if (!found && found.error().stop()) return fail(std::move(found.error()));
    const bool interactive = io.stdin_is_terminal();
    if (!found) {
        const std::string why = util::terminal_safe(found.error().display());
        if (!interactive) {
            return fail(CliError::invalid_input(fmt::format(
                "could not auto-detect the authentication method ({}); {}", why, kPassMethod)));
        }
        console::status(
            io, out, fmt::format("Could not identify the login method automatically ({}).", why));
        return choose_sign_in_method(console_of(run));
    }
    if (std::holds_alternative<MicrosoftEntra>(*found)) {
        console::success(io, out, "Microsoft Entra SSO detected");
        console::status(io, out,
                        "Sign in through your browser—no Korvane password or OAuth application is "
                        "required.");
        return AuthMethod::Browser;
    }
    if (auto* sso = std::get_if<ExternalSso>(&*found)) {
        console::success(
            io, out,
            sso->host ? fmt::format("External SSO detected ({})", util::terminal_safe(*sso->host))
                      : std::string("External SSO detected"));
        console::status(io, out,
                        "Sign in through your browser—no identity-provider password is entered "
                        "into this CLI.");
        return AuthMethod::Browser;
    }
    if (!interactive) {
        return fail(CliError::invalid_input(
            fmt::format("the instance did not expose a definitive login method; {}", kPassMethod)));
    }
    console::status(io, out,
                    "No SSO redirect was detected. A Korvane login page does not prove that your "
                    "account has a local password.");
    return choose_sign_in_method(console_of(run));
}

// ---- The OAuth exchange. -----------------------------------------------------------------
// Authorize in the browser (its block goes to `io`'s stderr) and exchange the code, with the
// client id and secret, for the credential.
Result<config::StoredCredential> oauth_credential(
    const run::Context& run, const console::OutputSettings& /*out*/, const std::string& instance,
    const std::string& client_id, const std::optional<std::string>& secret,
    const std::string& scope, const std::string& redirect_uri, bool open_browser) {
    const auto secret_view = secret ? std::optional<std::string_view>(*secret) : std::nullopt;
    return oauth_login(run, instance, client_id, secret_view, scope, redirect_uri, open_browser);
}

// The credential of a browser sign-in.
Result<config::StoredCredential> browser_credential(const run::Context& run,
                                                    const SignInRequest& request,
                                                    const std::string& instance) {
    console::Streams& io = run.io;
    const auto& out = request.out;
    if (request.secret_stdin) {
        return fail(CliError::invalid_input(
            "browser sign-in cannot be read from stdin; remove --secret-stdin"));
    }
    if (!request.no_browser) {
        console::status(io, out, "\nOpening a private browser window for Korvane…");
        console::status(io, out,
                        "Complete your normal SSO sign-in there. This CLI never receives your "
                        "identity-provider password.");
    }
    console::Spinner spinner;
    if (request.verbose) {
        console::status(io, out,
                        "Verbose browser diagnostics enabled; secrets, URLs, and page content are "
                        "redacted.");
    } else {
        spinner =
            console::Spinner::start(io, run.waiter, spinner_wanted(io, out),
                                    "Waiting for Korvane to complete the secure browser handoff");
    }
    // The timed stages count from here, after the notices and before the browser is chosen.
    const auto started = run.clock.now();
    if (request.no_browser) {
        return fail(CliError::invalid_input(
            "browser-session sign-in must open a browser; remove --no-browser or choose another "
            "--method"));
    }
    auto base_url = TRY(api::client::normalize_instance_url(instance));
    auto session = browser_step(run, base_url, request.verbose, started);
    spinner.stop();
    if (!session) return fail(std::move(session.error()));
    config::StoredCredential credential{config::StoredCredential::Browser{
        std::move(session->cookie), std::move(session->user_token)}};
    const auto& browser = std::get<config::StoredCredential::Browser>(credential.value);
    if (auto usable = check_browser_session(browser.cookie, browser.user_token); !usable) {
        wipe_credential(credential);
        return fail(std::move(usable.error()));
    }
    return credential;
}

// One sign-in, step by step: what the steps have settled so far, in the order they run.
class SignInFlow {
  public:
    SignInFlow(const run::Context& run, const SignInRequest& request)
        : run_(run),
          request_(request),
          io_(run.io),
          out_(request.out),
          name_(request.profile),
          console_(console_of(run)) {}

    void show_banner() const {
        if (!out_.machine && io_.stdin_is_terminal()) {
            console::status(io_, out_,
                            fmt::format("{}\n  Secure sign-in, tailored to your instance.",
                                        console::highlight(out_, "Connect to Korvane")));
        }
    }

    // The instance and the saved settings: an explicit instance starts from scratch.
    Result<void> settle_instance() {
        if (request_.instance) {
            instance_ =
                TRY(console::prompt_required(console_, request_.instance, "Korvane instance"));
            return {};
        }
        saved_ = TRY(config::load_profile_settings(run_.env, name_));
        instance_ = TRY(console::prompt_required(
            console_, saved_ ? std::optional(saved_->instance) : std::nullopt, "Korvane instance"));
        return {};
    }

    // The saved method is parsed even when --method overrides it: a broken profile is reported
    // rather than silently rewritten.
    Result<std::optional<AuthMethod>> stored_method() const {
        if (!saved_ || !config::non_empty_trimmed(saved_->auth_type)) return std::nullopt;
        return TRY(config::parse_auth_method(*saved_->auth_type));
    }

    // Options before saved values. A resumed profile can gain the read-only flag, never lose it.
    void take_options_over_saved(const std::optional<AuthMethod>& stored) {
        method_ = request_.method ? request_.method : stored;
        username_ =
            request_.username ? request_.username : (saved_ ? saved_->username : std::nullopt);
        client_id_ =
            request_.client_id ? request_.client_id : (saved_ ? saved_->client_id : std::nullopt);
        scope_ = sign_in_scope(request_.scope, saved_ ? saved_->oauth_scope : std::nullopt);
        redirect_uri_ =
            setting_or(request_.redirect_uri, saved_ ? saved_->redirect_uri : std::nullopt,
                       kDefaultRedirectUri);
        read_only_ = request_.read_only || (saved_ && saved_->read_only.value_or(false));
        if (saved_) console::success(io_, out_, fmt::format("Resuming profile '{}'", name_));
    }

    // The method, when still unknown: a client id means OAuth; otherwise ask the instance.
    Result<void> settle_method() {
        if (method_) return {};
        if (has_text(client_id_)) {
            method_ = AuthMethod::OAuth;
        } else {
            method_ = TRY(detect_method(run_, instance_, out_, transport_));
        }
        return {};
    }

    // What the method needs before its credential. False: the sign-in ended early, with an OAuth
    // profile saved to be resumed once there is a client id.
    Result<bool> ask_what_the_method_needs() {
        if (*method_ == AuthMethod::Basic) {
            username_ = TRY(console::prompt_required(console_, username_, "Username"));
        }
        if (*method_ == AuthMethod::OAuth) return ask_oauth_client_id();
        return true;
    }

    // Where the credential will go, decided before any secret is asked for.
    Result<void> decide_storage() {
        if (*method_ == AuthMethod::Browser) return {};
        storage_ =
            TRY(plaintext_storage_warning(io_, run_.env, run_.secrets, request_.insecure_storage))
                ? StorageChoice::ConfigFile
                : StorageChoice::Keychain;
        return {};
    }

    Result<void> obtain_credential(config::StoredCredential& credential) {
        switch (*method_) {
            case AuthMethod::Basic: {
                auto password =
                    TRY(prompt_secret(console_, request_.secret_stdin, "Password", false));
                credential.value = config::StoredCredential::Basic{std::move(password)};
                break;
            }
            case AuthMethod::Bearer: {
                auto token =
                    TRY(prompt_secret(console_, request_.secret_stdin, "Access token", false));
                credential.value = config::StoredCredential::Bearer{std::move(token)};
                break;
            }
            case AuthMethod::OAuth:
                credential = TRY(ask_oauth_credential());
                break;
            case AuthMethod::Browser:
                credential = TRY(browser_credential(run_, request_, instance_));
                break;
        }
        return {};
    }

    // Verify, store, save, report.
    Result<bool> complete(Completion& completion) {
        completion.profile = name_;
        completion.instance = std::move(instance_);
        completion.method = *method_;
        completion.username = std::move(username_);
        if (*method_ == AuthMethod::OAuth) completion.client_id = std::move(client_id_);
        completion.scope = scope_;
        completion.redirect_uri = redirect_uri_;
        completion.read_only = read_only_;
        completion.storage = storage_;
        completion.insecure_storage = request_.insecure_storage;
        return complete_sign_in(run_, completion, out_, transport_);
    }

  private:
    // Without a client id a person at a terminal may stop here and come back with one.
    Result<bool> ask_oauth_client_id() {
        if (!has_text(client_id_)) {
            oauth_app_required_heading(io_, out_, redirect_uri_);
            if (io_.stdin_is_terminal()) {
                const bool ready = TRY(ask_oauth_readiness(console_));
                if (!ready) {
                    TRY(oauth_profile_record(run_.env, run_.clock, name_, instance_, scope_,
                                             redirect_uri_, read_only_));
                    report_oauth_early_stop(io_, out_, name_, instance_);
                    return false;
                }
            }
        }
        client_id_ = TRY(console::prompt_required(console_, client_id_, "OAuth client ID"));
        return true;
    }

    // The optional client secret, then the authorization in the browser; the flow's copy of the
    // secret is wiped whatever the exchange gives.
    Result<config::StoredCredential> ask_oauth_credential() {
        auto secret =
            TRY(prompt_secret(console_, request_.secret_stdin,
                              "OAuth client secret (optional; press Enter to skip)", true));
        std::optional<std::string> client_secret;
        if (!secret.empty()) client_secret = std::move(secret);
        auto credential = oauth_credential(run_, out_, instance_, *client_id_, client_secret,
                                           scope_, redirect_uri_, !request_.no_browser);
        if (client_secret) util::wipe(*client_secret);
        return credential;
    }

    const run::Context& run_;
    const SignInRequest& request_;
    console::Streams& io_;
    const console::OutputSettings& out_;
    const std::string& name_;
    const console::Console console_;
    std::shared_ptr<SharedTransport> transport_ = std::make_shared<SharedTransport>(run_.clock);

    std::optional<config::ProfileSettings> saved_;
    std::string instance_;
    std::optional<AuthMethod> method_;
    std::optional<std::string> username_;
    std::optional<std::string> client_id_;
    std::string scope_;
    std::string redirect_uri_;
    bool read_only_ = false;
    StorageChoice storage_ = StorageChoice::Undecided;
};

}  // namespace

Result<void> check_browser_session(std::string_view cookie, std::string_view user_token) {
    // Each is stored, and then sent on every request: one far beyond any real one would only
    // make every later command fail.
    const auto too_long = [](std::string_view what) {
        return CliError::unexpected(fmt::format("the browser returned {} larger than {} KiB", what,
                                                config::kMaxCredentialTextBytes >> 10));
    };
    if (cookie.size() > config::kMaxCredentialTextBytes) {
        return fail(too_long("a session cookie"));
    }
    if (!util::is_header_value_safe(cookie)) {
        return fail(CliError::unexpected("the browser returned an invalid session cookie"));
    }
    if (user_token.size() > config::kMaxCredentialTextBytes) return fail(too_long("a user token"));
    if (!util::is_header_value_safe(user_token)) {
        return fail(CliError::unexpected("the browser returned an invalid user token"));
    }
    return {};
}

std::string sign_in_scope(const std::optional<std::string>& option,
                          const std::optional<std::string>& saved) {
    // Unlike the other settings, a blank scope is a value of its own: it is how a user asks for
    // no scope, and what keeps a profile asking for none once it has been saved.
    if (option) return std::string(util::trim(*option));
    if (saved) return std::string(util::trim(*saved));
    return std::string(kDefaultScope);
}

Result<bool> sign_in(const run::Context& run, const SignInRequest& request) {
    // The name rule comes before anything is shown.
    TRY(config::validate_profile_name(request.profile));
    SignInFlow flow(run, request);
    flow.show_banner();
    TRY(flow.settle_instance());
    const std::optional<AuthMethod> stored_method = TRY(flow.stored_method());
    flow.take_options_over_saved(stored_method);
    TRY(flow.settle_method());
    const bool go_on = TRY(flow.ask_what_the_method_needs());
    if (!go_on) return false;
    TRY(flow.decide_storage());

    Completion completion;
    CredentialWipe wipe{completion.credential};
    TRY(flow.obtain_credential(completion.credential));
    return flow.complete(completion);
}

}  // namespace korvane::auth
