/*
 * Takes one parsed command from its variant alternative to the handler that carries it out.
 * Commands that talk to the platform go through shared_path, which resolves the profile, refreshes
 * the token, builds the client, runs the body and then stores a changed session cookie; local and
 * offline forms leave out some or all of these steps. The terminal UI has its own loop over the
 * same steps, because it answers a missing or rejected sign-in with a gate and a new turn. Errors
 * travel up through TRY to the caller of run_command.
 */
#include "app/runner.hpp"

#include <functional>
#include <optional>
#include <variant>

#include "api/client.hpp"
#include "app/missing_setup.hpp"
#include "app/tui_gate.hpp"
#include "auth/oauth.hpp"
#include "auth/profile_instance.hpp"
#include "auth/sign_in.hpp"
#include "commands/handlers.hpp"
#include "config/profiles.hpp"
#include "config/resolve.hpp"
#include "console/settings.hpp"
#include "console/status.hpp"
#include "run/context.hpp"
#include "tui/kit/held_terminal.hpp"
#include "tui/options.hpp"
#include "tui/run.hpp"
#include "util/optional_view.hpp"
#include "util/overloaded.hpp"

namespace korvane::app {

namespace {

using commands::Session;

// The run and the command line it carries out, which every route of the runner reads.
struct Invocation {
    // Both members are borrowed, and the object itself lives in run_command's frame. Handlers
    // capture it by reference, so nothing may keep it after that call returns.
    const run::Context& run;
    const cli::Cli& cli;
};

using Body = std::function<Result<void>(Session&)>;

// `init` and `auth login`: the profile named by --profile (or KORVANE_PROFILE) or by the legacy
// positional argument, else "default". Only `init` ends a completed sign-in with what to try next.
Result<void> run_sign_in(const Invocation& invocation, const cli::SignInArgs& args,
                         bool next_hint) {
    // Two sources are refused even when they name the same profile, so neither has to win silently
    // over the other.
    if (invocation.cli.profile && args.legacy_profile) {
        return fail(CliError::invalid_input(
            "provide the profile with --profile or the legacy positional argument, not both"));
    }
    const auth::SignInRequest request{
        .profile = invocation.cli.profile.value_or(args.legacy_profile.value_or("default")),
        .instance = args.instance,
        .username = args.username,
        .client_id = args.client_id,
        .scope = args.scope,
        .redirect_uri = args.redirect_uri,
        .method = args.method,
        .secret_stdin = args.secret_stdin,
        .insecure_storage = args.insecure_storage,
        .no_browser = args.no_browser,
        .read_only = args.read_only,
        .out = invocation.run.out,
        .verbose = invocation.cli.verbose,
    };
    // An error leaves here; a sign-in that ends without completing yields false, which only
    // suppresses the hint and still counts as success.
    const bool completed = TRY(auth::sign_in(invocation.run, request));
    // Machine output gets no hint, since free text on stdout would break whatever parses it.
    if (next_hint && completed && !invocation.run.out.machine) {
        invocation.run.io.write_stdout("\nNext\n  korvane doctor\n  korvane incidents mine\n");
    }
    return {};
}

// Resolution alone, for the offline forms of the auth status and doctor commands. Unlike
// resolve_and_refresh it never asks for a token refresh, and its callers build no client.
Result<config::ResolvedProfile> resolve_offline(const Invocation& invocation) {
    return config::resolve_profile(invocation.run.env, invocation.run.secrets,
                                   invocation.cli.instance, invocation.cli.username,
                                   invocation.cli.profile);
}

// The first two steps of the shared path: profile resolution and the OAuth refresh.
Result<config::ResolvedProfile> resolve_and_refresh(const Invocation& invocation) {
    auto profile = TRY(config::resolve_profile(invocation.run.env, invocation.run.secrets,
                                               invocation.cli.instance, invocation.cli.username,
                                               invocation.cli.profile));
    // An OAuth access token close to expiry is renewed before any client is built.
    if (TRY(auth::refresh_oauth_token_if_needed(profile, invocation.run))) {
        console::status(invocation.run.io, invocation.run.out, "OAuth access token refreshed.");
    }
    return profile;
}

// Call this only after the refresh: the secret and the user token are read from the profile here,
// so a client built earlier would be given the values from before it. The optional strings are
// passed as views into the profile, which therefore has to stay alive during the call.
Result<api::ApiClient> make_client(const config::ResolvedProfile& profile,
                                   const util::Clock& clock) {
    return api::ApiClient::create(profile.instance, util::view(profile.username), profile.secret,
                                  profile.auth_method, util::view(profile.user_token), clock);
}

// A rotated browser-session cookie is stored back silently; only a failed store is news. One
// that another instance set for this run is not the profile's.
Result<void> write_back_session(const run::Context& run, const api::ApiClient& client,
                                config::ResolvedProfile& profile) {
    if (auto cookie = client.session_cookie_if_changed()) {
        // The instance is checked only once there is a changed cookie to store. On a mismatch the
        // cookie is dropped and the result is still success, so the cookie stored for the
        // profile's own instance is not overwritten by one from elsewhere.
        if (!TRY(auth::runs_on_profile_instance(profile, run.env))) return {};
        return profile.persist_session_cookie(run.env, run.clock, run.secrets, *cookie);
    }
    return {};
}

// Profile resolution, OAuth refresh and client construction, shared by every platform command.
Result<void> shared_path(const Invocation& invocation, const Body& body) {
    // The order is fixed: the refresh may change the profile, the client is built from the result,
    // and the session needs both. Profile and client are locals of this function, so a body must
    // finish its work with the session before it returns.
    auto profile = TRY(resolve_and_refresh(invocation));
    auto client = TRY(make_client(profile, invocation.run.clock));

    Session session{invocation.cli, invocation.run, profile, client};
    TRY(body(session));
    // Reached only when the body succeeded; a failed body returns above and stores nothing. A
    // failure to store the cookie becomes the command's result, even though the body has already
    // done its work.
    return write_back_session(invocation.run, client, profile);
}

// The terminal UI: checked before any profile work, then started afresh on every turn, so that
// a sign-in completed at the gate is picked up from the configuration and the keychain. A
// profile that cannot sign in, or a session the platform rejected, leads to the gate instead of
// an error.
Result<void> run_tui(const Invocation& invocation, const cli::Tui& args) {
    TRY(tui::kit::require_terminals(invocation.run.io));
    const tui::TuiOptions options{args.table, args.query, args.page_size,
                                  invocation.run.out.colour};
    // Bad options are reported before the configuration is read, so they fail the same way whether
    // or not a profile is set up.
    TRY(tui::validate_options(options));
    // The name is settled once, outside the loop, and handed to every resolution below. A sign-in
    // at the gate therefore leads back to the same profile, even if the active one changes in the
    // meantime.
    const std::string profile_name = invocation.cli.profile
                                         ? *invocation.cli.profile
                                         : TRY(config::active_profile_name(invocation.run.env));
    while (true) {
        // A new request on each turn keeps values from an earlier one out. This matters for
        // sign_in_instance, which is assigned only when the profile has no stored settings.
        SignInGateRequest gate;
        gate.out = invocation.run.out;
        gate.verbose = invocation.cli.verbose;
        auto profile = config::resolve_profile(invocation.run.env, invocation.run.secrets,
                                               invocation.cli.instance, invocation.cli.username,
                                               std::optional<std::string>(profile_name));
        if (!profile) {
            // Only errors that a sign-in can cure go on to the gate; the rest end the command.
            if (!is_missing_setup_error(profile.error())) return fail(profile.error());
            auto settings = TRY(config::load_profile_settings(invocation.run.env, profile_name));
            gate.profile = profile_name;
            // Without stored settings the sign-in starts from the instance on the command line, if
            // there is one. With stored settings the field stays empty and the sign-in finds the
            // instance itself.
            if (!settings) gate.sign_in_instance = invocation.cli.instance;
            gate.username = invocation.cli.username;
            gate.display_instance = invocation.cli.instance;
            // The gate names the command line's instance first and the stored one second. With no
            // instance given and settings stored, the user sees the stored instance while
            // sign_in_instance stays empty; with neither, the gate has none to name.
            if (!gate.display_instance && settings) gate.display_instance = settings->instance;
            gate.message = missing_setup_message(profile.error());
        } else {
            // Fills the gate from the resolved profile, for a failed refresh and for a rejected
            // session alike. It captures this turn's gate and profile by reference, so it must not
            // be used outside this branch. Loading the settings can fail, hence the Result.
            auto gate_for = [&](std::string message) -> Result<void> {
                auto settings =
                    TRY(config::load_profile_settings(invocation.run.env, profile->name));
                gate.profile = profile->name;
                if (!settings) gate.sign_in_instance = profile->instance;
                gate.username = profile->username;
                gate.display_instance = profile->instance;
                gate.message = std::move(message);
                return {};
            };
            // No status line here: the workspace takes the screen next.
            if (auto missing = TRY(refresh_before_tui(*profile, invocation.run))) {
                TRY(gate_for(std::move(*missing)));
            } else {
                auto client = TRY(make_client(*profile, invocation.run.clock));
                // True means the platform rejected the session, false that the user left the
                // workspace. Only the second case stores a changed cookie; after a rejection the
                // client is dropped, and the next turn builds another from a freshly resolved
                // profile.
                if (!TRY(tui::run_workspace(invocation.run, *profile, client, options))) {
                    return write_back_session(invocation.run, client, *profile);
                }
                TRY(
                    gate_for("Korvane rejected the current session. Sign in again to continue "
                             "where you left off."));
            }
        }
        // False means that the user left or the sign-in did not complete, and the command then
        // ends with success. True starts the next turn, which resolves the profile again and so
        // sees what the sign-in stored.
        if (!TRY(tui_sign_in_gate(invocation.run, gate))) return {};
    }
}

// Every incidents subcommand needs a client, so the whole group runs inside one shared_path body.
// Capturing the command by reference is fine because the body runs before shared_path returns.
// std::visit demands a handler for each alternative, so a new subcommand without one does not
// compile.
Result<void> run_incidents(const Invocation& invocation, const cli::IncidentsCommand& command) {
    return shared_path(invocation, [&](Session& s) -> Result<void> {
        return std::visit(util::Overloaded{
                              [&](const cli::IncidentsCommand::List& a) {
                                  return commands::incidents_list(a, s);
                              },
                              [&](const cli::IncidentsCommand::Mine& a) {
                                  return commands::incidents_mine(a, s);
                              },
                              [&](const cli::IncidentsCommand::Show& a) {
                                  return commands::incidents_show(a, s);
                              },
                              [&](const cli::IncidentsCommand::Create& a) {
                                  return commands::incidents_create(a, s);
                              },
                              [&](const cli::IncidentsCommand::Update& a) {
                                  return commands::incidents_update(a, s);
                              },
                              [&](const cli::IncidentsCommand::Resolve& a) {
                                  return commands::incidents_resolve(a, s);
                              },
                              [&](const cli::IncidentsCommand::Edit& a) {
                                  return commands::incidents_edit(a, s);
                              },
                              [&](const cli::IncidentsCommand::Note& a) {
                                  return commands::incidents_note(a, s);
                              },
                              [&](const cli::IncidentsCommand::Assign& a) {
                                  return commands::incidents_assign(a, s);
                              },
                              [&](const cli::IncidentsCommand::Open& a) {
                                  return commands::incidents_open(a, s);
                              },
                              [&](const cli::IncidentsCommand::Watch& a) {
                                  return commands::incidents_watch(a, s);
                              },
                          },
                          command.command);
    });
}

// Each subcommand needs a different amount of set-up, so the route is chosen per alternative.
// Logout resolves nothing here and passes on the profile option as given, possibly empty.
Result<void> run_auth(const Invocation& invocation, const cli::AuthCommand& command) {
    return std::visit(
        util::Overloaded{
            [&](const cli::AuthCommand::Login& a) -> Result<void> {
                // False leaves out the closing hint, which is the only difference from the init
                // command in this runner.
                return run_sign_in(invocation, a, false);
            },
            [&](const cli::AuthCommand::Logout& a) -> Result<void> {
                return commands::run_auth_logout(a, invocation.cli.profile, invocation.run);
            },
            [&](const cli::AuthCommand::Status& a) -> Result<void> {
                if (a.offline) {
                    auto profile = TRY(resolve_offline(invocation));
                    return commands::run_auth_status_offline(profile, invocation.run.out,
                                                             invocation.run.io);
                }
                // The online status goes through the full path, so it may renew the token first
                // and store a changed cookie afterwards.
                return shared_path(invocation,
                                   [](Session& s) { return commands::run_auth_status(s); });
            },
        },
        command.command);
}

// Only showing the configuration resolves a profile. The other two subcommands get just the run,
// so a profile that does not resolve cannot stop them here.
Result<void> run_config(const Invocation& invocation, const cli::ConfigCommand& command) {
    return std::visit(util::Overloaded{
                          [&](const cli::ConfigCommand::Show&) -> Result<void> {
                              // Stops after the refresh: no client, no write-back.
                              auto profile = TRY(resolve_and_refresh(invocation));
                              return commands::run_config_show(profile, invocation.run);
                          },
                          [&](const cli::ConfigCommand::Init&) {
                              return commands::run_config_init(invocation.run);
                          },
                          [&](const cli::ConfigCommand::Path&) {
                              return commands::run_config_path(invocation.run);
                          },
                      },
                      command.command);
}

}  // namespace

// The invocation is a local that the handlers capture by reference, which holds because std::visit
// runs the chosen one before this function returns. As in the groups above, an alternative without
// a handler is a compile error.
Result<void> run_command(const cli::Cli& cli, const run::Context& run) {
    const Invocation invocation{run, cli};

    return std::visit(
        util::Overloaded{
            [&](const cli::Init& a) -> Result<void> { return run_sign_in(invocation, a, true); },
            [&](const cli::AuthCommand& c) { return run_auth(invocation, c); },
            [&](const cli::ProfileCommand& c) { return commands::run_profile(c, invocation.run); },
            [&](const cli::Tui& t) { return run_tui(invocation, t); },
            [&](const cli::IncidentsCommand& c) { return run_incidents(invocation, c); },
            [&](const cli::AttachmentsCommand& c) {
                return shared_path(invocation,
                                   [&](Session& s) { return commands::run_attachments(c, s); });
            },
            [&](const cli::TablesCommand& c) {
                return shared_path(invocation,
                                   [&](Session& s) { return commands::run_tables(c, s); });
            },
            [&](const cli::ConfigCommand& c) { return run_config(invocation, c); },
            [&](const cli::Doctor& d) -> Result<void> {
                if (d.offline) {
                    auto profile = TRY(resolve_offline(invocation));
                    return commands::run_doctor_offline(profile, invocation.run.out,
                                                        invocation.run.io);
                }
                return shared_path(invocation, [](Session& s) { return commands::run_doctor(s); });
            },
            [&](const cli::Schema& a) -> Result<void> {
                // Without a table the schema document is printed locally, with no profile or
                // client. Naming a table requires the shared path, so the same command can then
                // fail on profile or sign-in errors.
                if (!a.table)
                    return commands::run_schema_document(a, invocation.run.out, invocation.run.io);
                return shared_path(invocation,
                                   [&](Session& s) { return commands::run_table_schema(a, s); });
            },
            [&](const cli::Choices& a) {
                return shared_path(invocation,
                                   [&](Session& s) { return commands::run_choices(a, s); });
            },
            [&](const cli::Resolve& a) {
                return shared_path(invocation,
                                   [&](Session& s) { return commands::run_resolve(a, s); });
            },
            [&](const cli::Completions& a) {
                // Needs only the streams, so it works before any profile exists.
                return commands::run_completions(a, invocation.run.io);
            },
        },
        cli.command);
}

}  // namespace korvane::app
