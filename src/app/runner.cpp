#include "app/runner.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <variant>

#include "api/client.hpp"
#include "auth/oauth.hpp"
#include "auth/sign_in.hpp"
#include "commands/handlers.hpp"
#include "config/resolve.hpp"
#include "output/settings.hpp"
#include "output/status.hpp"

namespace korvane::app {

namespace {

using commands::Session;

// The failure of a command that is declared but not built yet.
CliError not_available(std::string_view command) {
    return CliError::unexpected(fmt::format("`korvane {}` is not available yet", command));
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// The values a command keeps from the start of the run to its end.
struct RunContext {
    const cli::Cli& cli;
    output::OutputSettings out;
    output::Streams& io;
    std::optional<std::string> profile_choice;
};

using Body = std::function<Result<void>(Session&)>;

// `init` and `auth login`: the profile named by --profile (or KORVANE_PROFILE) or by the legacy
// positional argument, else "default". Only `init` ends a completed sign-in with what to try next.
Result<void> run_sign_in(const RunContext& ctx, const cli::SignInArgs& args, bool next_hint) {
    if (ctx.profile_choice && args.legacy_profile) {
        return fail(CliError::invalid_input(
            "provide the profile with --profile or the legacy positional argument, not both"));
    }
    const auth::SignInRequest request{
        .profile = ctx.profile_choice.value_or(args.legacy_profile.value_or("default")),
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
        .out = ctx.out,
        .verbose = ctx.cli.verbose,
    };
    const bool completed = TRY(auth::sign_in(ctx.io, request));
    if (next_hint && completed && !ctx.out.machine) {
        ctx.io.write_stdout("\nNext\n  korvane doctor\n  korvane incidents mine\n");
    }
    return {};
}

Result<config::ResolvedProfile> resolve_offline(const RunContext& ctx) {
    return config::resolve_profile(ctx.cli.instance, ctx.cli.username, ctx.profile_choice);
}

// The first two steps of the shared path: profile resolution and the OAuth refresh.
Result<config::ResolvedProfile> resolve_and_refresh(const RunContext& ctx) {
    auto profile =
        TRY(config::resolve_profile(ctx.cli.instance, ctx.cli.username, ctx.profile_choice));
    // An OAuth access token close to expiry is renewed before any client is built.
    if (TRY(auth::refresh_oauth_token_if_needed(profile))) {
        output::status(ctx.io, ctx.out, "OAuth access token refreshed.");
    }
    return profile;
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Profile resolution, OAuth refresh and client construction, shared by every platform command.
Result<void> shared_path(RunContext& ctx, const Body& body) {
    auto profile = TRY(resolve_and_refresh(ctx));
    auto client =
        TRY(api::ApiClient::create(profile.instance, view(profile.username), profile.secret,
                                   profile.auth_method, view(profile.user_token)));

    Session session{ctx.cli, ctx.out, ctx.io, profile, client};
    TRY(body(session));

    // A rotated browser-session cookie is stored back silently; only a failed store is news.
    if (auto cookie = client.session_cookie_if_changed()) {
        return profile.persist_session_cookie(*cookie);
    }
    return {};
}

Result<void> run_incidents(RunContext& ctx, const cli::IncidentsCommand& command) {
    return shared_path(ctx, [&](Session& s) -> Result<void> {
        return std::visit(Overloaded{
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

Result<void> run_auth(RunContext& ctx, const cli::AuthCommand& command) {
    return std::visit(
        Overloaded{
            [&](const cli::AuthCommand::Login& a) -> Result<void> {
                return run_sign_in(ctx, a, false);
            },
            [&](const cli::AuthCommand::Logout& a) -> Result<void> {
                return commands::run_auth_logout(a, ctx.profile_choice, ctx.out, ctx.io);
            },
            [&](const cli::AuthCommand::Status& a) -> Result<void> {
                if (a.offline) {
                    auto profile = resolve_offline(ctx);
                    if (!profile) return fail(profile.error());
                    return commands::run_auth_status_offline(*profile, ctx.out, ctx.io);
                }
                return shared_path(ctx, [](Session& s) { return commands::run_auth_status(s); });
            },
        },
        command.command);
}

Result<void> run_config(RunContext& ctx, const cli::ConfigCommand& command) {
    return std::visit(Overloaded{
                          [&](const cli::ConfigCommand::Show&) -> Result<void> {
                              // Stops after the refresh: no client, no write-back.
                              auto profile = resolve_and_refresh(ctx);
                              if (!profile) return fail(profile.error());
                              return commands::run_config_show(*profile, ctx.out, ctx.io);
                          },
                          [&](const cli::ConfigCommand::Init&) {
                              return commands::run_config_init(ctx.out, ctx.io);
                          },
                          [&](const cli::ConfigCommand::Path&) {
                              return commands::run_config_path(ctx.out, ctx.io);
                          },
                      },
                      command.command);
}

}  // namespace

Result<void> run(const cli::Cli& cli, output::Streams& io) {
    auto out = TRY(output::resolve_output_settings(cli.output, cli.json, cli.quiet, cli.no_color));
    RunContext ctx{cli, out, io, cli.profile};

    return std::visit(
        Overloaded{
            [&](const cli::Init& a) -> Result<void> { return run_sign_in(ctx, a, true); },
            [&](const cli::AuthCommand& c) { return run_auth(ctx, c); },
            [&](const cli::ProfileCommand& c) { return commands::run_profile(c, ctx.out, ctx.io); },
            [&](const cli::Tui&) -> Result<void> { return fail(not_available("tui")); },
            [&](const cli::IncidentsCommand& c) { return run_incidents(ctx, c); },
            [&](const cli::AttachmentsCommand& c) {
                return shared_path(ctx,
                                   [&](Session& s) { return commands::run_attachments(c, s); });
            },
            [&](const cli::TablesCommand& c) {
                return shared_path(ctx, [&](Session& s) { return commands::run_tables(c, s); });
            },
            [&](const cli::ConfigCommand& c) { return run_config(ctx, c); },
            [&](const cli::Doctor& d) -> Result<void> {
                if (d.offline) {
                    auto profile = resolve_offline(ctx);
                    if (!profile) return fail(profile.error());
                    return commands::run_doctor_offline(*profile, ctx.out, ctx.io);
                }
                return shared_path(ctx, [](Session& s) { return commands::run_doctor(s); });
            },
            [&](const cli::Schema& a) -> Result<void> {
                if (!a.table) return commands::run_schema_document(a, ctx.out, ctx.io);
                return shared_path(ctx,
                                   [&](Session& s) { return commands::run_table_schema(a, s); });
            },
            [&](const cli::Choices& a) {
                return shared_path(ctx, [&](Session& s) { return commands::run_choices(a, s); });
            },
            [&](const cli::Resolve& a) {
                return shared_path(ctx, [&](Session& s) { return commands::run_resolve(a, s); });
            },
            [&](const cli::Completions& a) { return commands::run_completions(a, ctx.io); },
        },
        cli.command);
}

}  // namespace korvane::app
