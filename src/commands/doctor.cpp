/*
 * Checks that a profile can reach its instance and reports the outcome as a list of JSON check
 * objects. The online run makes two one-row reads, current user then incident table, and builds
 * the list only once both succeed, so a failed read returns its error instead of a partial report.
 * The offline run takes no client and marks the checks that need the network as skipped. Both
 * render the same list, as JSON for machine output or as text lines otherwise.
 */
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/local.hpp"
#include "commands/record_output.hpp"
#include "console/stdout_writer.hpp"
#include "output/render.hpp"
#include "util/text.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;

constexpr std::string_view kSkipped = "network check skipped";

json passed(std::string_view name, std::string detail) {
    return {{"name", name}, {"ok", true}, {"detail", std::move(detail)}};
}

// Carries no "ok" key, so a reader of the JSON must test "skipped" before relying on "ok".
json skipped(std::string_view name) {
    return {{"name", name}, {"skipped", true}, {"detail", kSkipped}};
}

// Reports the profile's setting only; no write is attempted to test it.
std::string write_safety(const config::ResolvedProfile& profile) {
    return profile.read_only ? "read-only mode enabled" : "write operations enabled";
}

api::QueryOptions one_row(std::optional<std::string> query, std::vector<std::string> fields) {
    api::QueryOptions options;
    options.query = std::move(query);
    options.fields = std::move(fields);
    options.limit = 1;
    options.offset = 0;
    options.display_value = DisplayValue::False;
    return options;
}

// A missing key and a non-string value both give the fallback, so printing a check does not throw
// on either.
std::string text_or(const json& check, std::string_view key, std::string_view fallback) {
    auto it = check.find(key);
    if (it == check.end() || !it->is_string()) return std::string(fallback);
    return it->get<std::string>();
}

// The human report: a heading, one line per check, and whatever closes it.
void print_checks(console::Streams& io, std::string_view heading, const json& checks,
                  std::string_view closing) {
    std::string text = fmt::format("{}\n\n", heading);
    for (const json& check : checks) {
        // Passed checks have no "skipped" key, so the default of false gives them the tick. Names
        // are padded to 16 columns: "authentication" has 14 characters and gets two more, which
        // keeps the details aligned.
        const bool was_skipped = check.value("skipped", false);
        // Instance and user name come from the configuration and the platform.
        text += fmt::format("  {} {:<16} {}\n", was_skipped ? "\u2013" : "\u2713",
                            util::terminal_safe(text_or(check, "name", "check")),
                            util::terminal_safe(text_or(check, "detail", "")));
    }
    text += closing;
    io.write_stdout(text);
}

}  // namespace

Result<void> run_doctor(Session& s) {
    // The server evaluates the script in the query, so the filter matches whichever user the
    // credentials belong to.
    auto users = TRY(api::client::query_records(
        s.client, "sys_user",
        one_row("sys_id=javascript:gs.getUserID()", {"sys_id", "user_name", "name", "active"})));
    // A query that matches no row still succeeds, so the empty list needs its own error before
    // front() is called.
    if (users.empty()) {
        return fail(CliError::unexpected(
            "authentication succeeded, but the current user was not returned"));
    }
    std::string user = field_display_text(users.front(), "user_name").value_or("unknown");

    // Only the success of this read counts: it proves the incident table answers.
    auto incidents = TRY(api::client::query_records(s.client, "incident",
                                                    one_row(std::nullopt, {"sys_id", "number"})));

    json checks = json::array({
        passed("configuration", s.profile.instance),
        passed("authentication", std::move(user)),
        passed("credentials", std::string(credential_store_label(s.profile.credential_source))),
        passed("table_api", "incident table is readable"),
        passed("write_safety", write_safety(s.profile)),
    });
    if (s.run.out.machine) {
        output::render_value(
            s.run.io, s.run.out,
            json{{"ok", true}, {"instance", s.client.instance_url()}, {"checks", checks}});
    } else {
        print_checks(s.run.io, "Korvane connection", checks, "\nReady.\n");
    }
    return {};
}

Result<void> run_doctor_offline(const config::ResolvedProfile& profile,
                                const console::OutputSettings& out, console::Streams& io) {
    json checks = json::array({
        passed("configuration", profile.instance),
        passed("credentials", std::string(credential_store_label(profile.credential_source))),
        skipped("authentication"),
        skipped("table_api"),
        passed("write_safety", write_safety(profile)),
    });
    if (out.machine) {
        // Here "ok" rests on no server reply; "verified" set to false tells a script so.
        output::render_value(
            io, out,
            json{{"ok", true}, {"offline", true}, {"verified", false}, {"checks", checks}});
    } else {
        print_checks(io, "Korvane connection (offline)", checks, "");
    }
    return {};
}

}  // namespace korvane::commands
