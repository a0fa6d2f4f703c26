/*
 * Carries out the profile, auth and configuration commands. A handler gets the run context, an
 * open session or an already resolved profile, and leaves reading and changing stored state to the
 * config functions; TRY passes their failures up before any success is reported. The result then
 * goes out in one of two forms, chosen by the machine flag: a JSON value through render_value, or
 * text for people. Removing a profile and logging out share one order: settle the name, hold off
 * token refreshes, then delete the credential, with the hold kept until the handler returns. The
 * online auth check sends a query to the instance, while the offline one reports from the resolved
 * profile alone.
 */
#include "commands/local.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/record_output.hpp"
#include "config/config_file.hpp"
#include "config/paths.hpp"
#include "config/profiles.hpp"
#include "config/toml_writer.hpp"
#include "console/prompt.hpp"
#include "console/stdout_writer.hpp"
#include "output/record_list_table.hpp"
#include "output/record_table.hpp"
#include "output/render.hpp"
#include "util/text.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;

// Reported when the user query itself succeeds but brings back no row, so that it is not mistaken
// for a rejected login.
constexpr std::string_view kNoCurrentUser =
    "authentication succeeded, but the current user was not returned";
constexpr std::string_view kExampleFallback = "[default]\ninstance = \"dev12345\"";

// The conversion to UTF-8 can lose bytes of an unusual path, so the result is for showing and not
// for opening the file.
std::string config_path_text(const util::Environment& env) {
    return util::utf8_lossy(config::config_path(env).native());
}

// Names and instances may come from the configuration file: never raw on a terminal.
std::string safe(std::string_view text) { return util::terminal_safe(text); }

// Gives an empty view when the member is missing or is not a string. The view points into
// `object`, which must outlive it.
std::string_view text_member(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// Writes one table of the example: its scalars under `path`, then its sub-tables.
bool write_toml_table(config::TomlWriter& writer, std::vector<std::string_view>& path,
                      const json& table) {
    // The header has to be written before the first scalar, so a first pass finds out whether
    // there is one. Arrays and nulls count here too, but they make the second pass give up.
    bool has_scalars = false;
    for (const auto& [key, value] : table.items()) {
        if (!value.is_object()) has_scalars = true;
    }
    // The root table has an empty path and no header: its scalars stand at the top of the text.
    if (has_scalars && !path.empty()) writer.table(path);
    for (const auto& [key, value] : table.items()) {
        if (value.is_string()) {
            writer.string(key, value.get_ref<const std::string&>());
        } else if (value.is_boolean()) {
            writer.boolean(key, value.get<bool>());
        } else if (value.is_number_integer()) {
            writer.integer(key, value.get<std::int64_t>());
        } else if (!value.is_object()) {
            // An array, a null or a floating-point number ends the whole conversion. What the
            // writer already holds is then incomplete, and the caller drops it.
            return false;
        }
    }
    // Sub-tables wait until all scalars are out, because in TOML a key belongs to the last header
    // above it. For {"a": {"b": {"x": 1}, "y": 2}} this writes [a] with y, then [a.b] with x; in
    // member order, y would end up inside a.b.
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!it->is_object()) continue;
        path.push_back(it.key());
        const bool ok = write_toml_table(writer, path, *it);
        // Popped before the result is looked at, so `path` is back to this table's own path on
        // failure as well.
        path.pop_back();
        if (!ok) return false;
    }
    return true;
}

Result<void> profile_list(const run::Context& run) {
    const auto& out = run.out;
    auto& io = run.io;
    auto rows = TRY(config::list_profiles(run.env));
    std::vector<json> values;
    values.reserve(rows.size());
    for (const auto& row : rows) values.push_back(row.serialize_value());
    if (out.machine) {
        json envelope = json::object();
        // With no profiles this is still an empty array, so machine readers find `result` in every
        // case.
        envelope["result"] = std::move(values);
        output::render_value(io, out, envelope);
        return {};
    }
    output::print_record_list(io, run.env, std::span<const json>(values), std::nullopt, out.colour,
                              "No profiles yet. Start here: `korvane init`.");
    return {};
}

Result<void> profile_use(const cli::ProfileCommand::Use& args, const run::Context& run) {
    const auto& out = run.out;
    auto& io = run.io;
    TRY(config::use_profile(run.env, run.clock, args.name));
    if (out.machine) {
        output::render_value(io, out, json{{"activeProfile", args.name}});
    } else {
        io.print_stdout("Now using profile {}.\n", safe(args.name));
    }
    return {};
}

Result<void> profile_remove(const cli::ProfileCommand::Remove& args, const run::Context& run) {
    const auto& out = run.out;
    auto& io = run.io;
    // Asked before the lock is taken and before anything is deleted, so a cancelled removal leaves
    // the profile and its credential as they were.
    TRY(console::confirm_or_cancel(
        {run.io, run.waiter, run.signals}, args.yes,
        fmt::format("Remove profile '{}' and its stored credential?", safe(args.name)),
        "profile removal cancelled; use --yes for non-interactive removal"));
    // A refresh of the profile in flight would store its new tokens after they are gone.
    const config::RefreshLock refresh =
        TRY(config::hold_off_profile_refresh(run.env, run.waiter, run.signals, args.name));
    // The credential goes first: if removing the profile then fails, its entry is still listed and
    // the command can be run again.
    auto credential =
        TRY(config::delete_stored_credential(run.env, run.clock, run.secrets, args.name));
    auto removed = TRY(config::remove_profile(run.env, run.clock, args.name));
    // Either half alone counts as a removal, such as a credential left behind without a profile
    // entry. The name is unknown only when both were absent.
    if (!credential && !removed) {
        return fail(CliError::not_found(fmt::format("config profile '{}'", args.name)));
    }
    if (out.machine) {
        output::render_value(io, out, json{{"profile", args.name}, {"removed", true}});
    } else {
        io.print_stdout("Removed profile {}.\n", safe(args.name));
    }
    return {};
}

}  // namespace

std::string_view credential_store_label(std::string_view source) {
    namespace src = config::credential_source;
    if (source == src::kOsKeychain) return "OS keychain";
    if (source == src::kConfigFile) return "config file (plaintext, mode 0600)";
    if (source == src::kEnvironment) return "environment variable";
    if (source == src::kLegacyConfig) return "legacy plaintext config field";
    return "unknown";
}

std::string mask_secret(std::string_view secret) {
    const std::size_t count = util::char_count(secret);
    // Four characters or fewer would be shown whole by the tail below.
    if (count <= 4) return "****";
    // Skip to the fourth character from the end, on a character boundary.
    std::size_t pos = 0;
    // Counts characters, not bytes: for "abcdefgh" the count is 8, four steps move `pos` to 4, and
    // the result is "***efgh".
    for (std::size_t i = 0; i < count - 4; ++i) util::next_char(secret, pos);
    return "***" + std::string(secret.substr(pos));
}

Result<std::optional<std::string>> profile_name_arg(const std::optional<std::string>& global,
                                                    const std::optional<std::string>& legacy) {
    if (global && legacy) {
        return fail(CliError::invalid_input(
            "provide the profile with --profile or the legacy positional argument, not both"));
    }
    // Neither given is not an error: the caller decides what stands in, as logout does with the
    // active profile.
    return global ? global : legacy;
}

std::string example_config_text(const json& example) {
    if (!example.is_object()) return std::string(kExampleFallback);
    config::TomlWriter writer;
    std::vector<std::string_view> path;
    // A failed conversion may leave half a table in the writer, so the fixed text replaces all of
    // it.
    if (!write_toml_table(writer, path, example)) return std::string(kExampleFallback);
    auto text = std::move(writer).finish();
    if (!text) return std::string(kExampleFallback);
    return std::move(*text);
}

Result<void> run_auth_status(Session& s) {
    api::QueryOptions options;
    // The instance evaluates this script itself, so the row is that of whoever the request was
    // authenticated as. This works for every auth method without knowing a user name beforehand.
    options.query = "sys_id=javascript:gs.getUserID()";
    options.fields = std::vector<std::string>{"sys_id", "user_name", "name"};
    options.limit = 1;
    options.offset = 0;
    options.display_value = DisplayValue::False;
    auto users = TRY(api::client::query_records(s.client, "sys_user", options));
    if (users.empty()) return fail(CliError::unexpected(std::string(kNoCurrentUser)));
    const json& user = users.front();
    // Falls back from the login name to the full name, then to "unknown": a row without readable
    // names still proves that the login worked.
    std::string identity = field_display_text(user, "user_name")
                               .or_else([&] { return field_display_text(user, "name"); })
                               .value_or("unknown");

    const auto type = auth_method_name(s.profile.auth_method);
    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out,
                             json{
                                 {"profile", s.profile.name},
                                 {"status", "ok"},
                                 {"verified", true},
                                 {"identity", identity},
                                 {"instance", s.profile.instance},
                                 {"authType", type},
                                 {"credentialStore", s.profile.credential_source},
                             });
    } else {
        s.run.io.print_stdout("Authenticated as {} ({}, {})\n", safe(identity), type,
                              credential_store_label(s.profile.credential_source));
    }
    return {};
}

// Nothing is sent, so the report says "configured" and `verified` is false, and it has no identity
// to give.
Result<void> run_auth_status_offline(const config::ResolvedProfile& profile,
                                     const console::OutputSettings& out, console::Streams& io) {
    const auto type = auth_method_name(profile.auth_method);
    if (out.machine) {
        output::render_value(io, out,
                             json{
                                 {"profile", profile.name},
                                 {"status", "configured"},
                                 {"verified", false},
                                 {"instance", profile.instance},
                                 {"authType", type},
                                 {"credentialStore", profile.credential_source},
                             });
    } else {
        io.print_stdout(
            "Profile: {}\nStatus: configured (network not checked)\nAuthentication: {}\n"
            "Credentials: {}\n",
            safe(profile.name), type, credential_store_label(profile.credential_source));
    }
    return {};
}

Result<void> run_auth_logout(const cli::AuthCommand::Logout& args,
                             const std::optional<std::string>& profile_choice,
                             const run::Context& run) {
    const auto& out = run.out;
    auto& io = run.io;
    auto chosen = TRY(profile_name_arg(profile_choice, args.legacy_profile));
    std::string name;
    if (chosen) {
        name = std::move(*chosen);
    } else {
        // Looked up only when no name was given, so a failure here cannot stop the logout of a
        // named profile.
        name = TRY(config::active_profile_name(run.env));
    }
    // A refresh of the profile in flight would store its new tokens after they are gone.
    const config::RefreshLock refresh =
        TRY(config::hold_off_profile_refresh(run.env, run.waiter, run.signals, name));
    // Only the credential is deleted; the profile entry stays, unlike in profile_remove. False
    // means there was none, which is reported as a success with `loggedOut` false.
    const bool deleted =
        TRY(config::delete_stored_credential(run.env, run.clock, run.secrets, name));
    if (out.machine) {
        output::render_value(io, out, json{{"profile", name}, {"loggedOut", deleted}});
    } else if (deleted) {
        io.print_stdout("Logged out of profile {}.\n", safe(name));
    } else {
        io.print_stdout("Profile {} had no stored credential.\n", safe(name));
    }
    return {};
}

Result<void> run_profile(const cli::ProfileCommand& command, const run::Context& run) {
    return std::visit(
        [&](const auto& args) -> Result<void> {
            using Args = std::decay_t<decltype(args)>;
            // The branches are chosen at compile time because each handler takes its own argument
            // type. The last one takes whatever is left, so a new alternative needs its own branch
            // before it.
            if constexpr (std::is_same_v<Args, cli::ProfileCommand::List>) {
                return profile_list(run);
            } else if constexpr (std::is_same_v<Args, cli::ProfileCommand::Use>) {
                return profile_use(args, run);
            } else {
                return profile_remove(args, run);
            }
        },
        command.command);
}

Result<void> run_config_show(const config::ResolvedProfile& profile, const run::Context& run) {
    const auto& out = run.out;
    auto& io = run.io;
    // Both output forms print this same object, so the masking below covers them both. A profile
    // without a username shows null rather than losing the member.
    json shown = {
        {"configPath", config_path_text(run.env)},
        {"profile", profile.name},
        {"instance", profile.instance},
        {"username", profile.username ? json(*profile.username) : json(nullptr)},
        {"authType", auth_method_name(profile.auth_method)},
        // A session cookie's tail can still be replayed: show none of it.
        {"secretMasked",
         profile.auth_method == AuthMethod::Browser ? "****" : mask_secret(profile.secret)},
        {"readOnly", profile.read_only},
    };
    if (out.machine) {
        output::render_value(io, out, shown);
    } else {
        output::print_record(io, run.env, shown, out.colour);
    }
    return {};
}

Result<void> run_config_init(const run::Context& run) {
    const auto& out = run.out;
    auto& io = run.io;
    const json report = config::config_init_report(run.env);
    if (out.machine) {
        output::render_value(io, out, report);
        return {};
    }
    // The const operator[] must not be used with a missing key, hence the check. The null used
    // instead makes example_config_text return its fixed text.
    const json example = report.contains("example") ? report["example"] : json();
    io.print_stdout("Config path: {}\n", safe(text_member(report, "configPath")));
    io.print_stdout("\n{}\n", example_config_text(example));
    io.print_stdout("Next: {}\n", text_member(report, "initCommand"));
    return {};
}

Result<void> run_config_path(const run::Context& run) {
    if (run.out.machine) {
        output::render_value(run.io, run.out, json{{"configPath", config_path_text(run.env)}});
    } else {
        run.io.print_stdout("{}\n", config_path_text(run.env));
    }
    return {};
}

}  // namespace korvane::commands
