#include "commands/incidents_watch.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "api/client.hpp"
#include "api/http_client.hpp"
#include "api/rules.hpp"
#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/incidents_write.hpp"
#include "console/status.hpp"
#include "field/field.hpp"
#include "output/render.hpp"
#include "output/table.hpp"
#include "output/writer.hpp"
#include "record/fields.hpp"
#include "util/opener.hpp"
#include "util/signals.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace korvane::commands {

using nlohmann::json;

namespace {

constexpr std::string_view kIncident = "incident";
// How long an opener that fails at once may take to say so.
constexpr std::chrono::milliseconds kOpenerFailsAtOnce{2000};

// The record's number as text, else the identifier as the user typed it.
std::string number_or(const json& record, std::string_view identifier) {
    if (record.is_object()) {
        if (auto it = record.find("number"); it != record.end()) {
            if (auto text = field::text(*it, field::Prefer::Display)) return std::string(*text);
        }
    }
    return std::string(identifier);
}

void emit_watch_event(console::Streams& io, const util::Environment& env,
                      const console::OutputSettings& out, std::string_view identifier,
                      std::uint64_t poll, std::span<const incident::FieldChange> changes,
                      const json* record) {
    // Measured for each event: the terminal may have been resized since the last.
    const std::size_t width = out.machine ? 0 : output::table_width(env, io);
    io.write_stdout(watch_event_text(out, identifier, poll, changes, record, width));
    // One event per line as it happens, even into a pipe.
    io.flush_stdout();
}

CliError open_browser_error(const std::string& failure) {
    return CliError::unexpected(fmt::format("failed to open Korvane in a browser: {}", failure));
}

// Hands `url` to the desktop opener and waits for it a short while only: long enough to report
// an opener that fails at once, never as long as one that runs the browser in the foreground
// takes. A stop meanwhile gives the opening up, opener and all.
Result<void> open_in_browser(const run::Context& run, const std::string& url) {
    auto signals = TRY(run.signals.watch_stops());
    auto opener = util::StartedOpener::start(run.env, run.waiter, url);
    if (!opener) return fail(open_browser_error(opener.error()));
    util::Wait early{.deadline = util::time_after(run.clock.now(), kOpenerFailsAtOnce),
                     .stops = {&signals}};
    if (opener->exit_fd() >= 0) early.fds.push_back(util::readable(opener->exit_fd()));
    if (auto woken = run.waiter.wait(early); !woken) {
        opener->cancel();
        return fail(CliError::stopped(woken.error()));
    }
    if (auto failure = opener->failure()) return fail(open_browser_error(*failure));
    run.openers.keep(std::move(*opener));
    return {};
}

Result<void> stopped(console::Streams& io, const console::OutputSettings& out) {
    console::status(io, out, "Watch stopped.");
    return {};
}

}  // namespace

Result<void> check_watch_args(const cli::IncidentsCommand::Watch& args,
                              const console::OutputSettings& out) {
    if (args.interval == 0) {
        return fail(CliError::invalid_input("--interval must be greater than zero"));
    }
    if (args.count && *args.count == 0) {
        return fail(CliError::invalid_input("--count must be greater than zero"));
    }
    if (!output::writer_for(out.format).streams()) {
        return fail(CliError::invalid_input(
            "incident watch is a stream; use table, json, jsonl, or yaml output"));
    }
    return {};
}

std::vector<std::string> watch_fields_or_default(std::optional<std::vector<std::string>> fields) {
    if (fields) return std::move(*fields);
    return {"sys_id",   "number",      "short_description", "state",
            "priority", "assigned_to", "assignment_group",  "sys_updated_on"};
}

std::string watch_event_text(const console::OutputSettings& out, std::string_view identifier,
                             std::uint64_t poll, std::span<const incident::FieldChange> changes,
                             const json* record, std::size_t width) {
    json list = json::array();
    for (const auto& change : changes) list.push_back(change);
    const output::WatchEvent event{
        .incident = identifier, .poll = poll, .changes = list, .record = record};
    return output::writer_for(out.format).watch_event(out, event, width);
}

std::chrono::milliseconds watch_interval(std::uint64_t seconds) {
    constexpr auto kMaxSeconds = static_cast<std::uint64_t>(
        std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMaxSeconds)));
}

Result<void> incidents_open(const cli::IncidentsCommand::Open& args, Session& s) {
    auto found = TRY(api::client::find_record(s.client, kIncident, args.identifier,
                                              std::vector<std::string>{"sys_id", "number"},
                                              DisplayValue::False));
    auto sys_id = TRY(record::record_sys_id(found));
    // The answer's identifier becomes part of a URL the user's browser is sent to: one that is
    // not a sys_id could point it anywhere on the instance, or away from it.
    TRY(api::client::validate_sys_id(sys_id));
    const std::string url = api::client::record_url(s.client, kIncident, sys_id);

    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out,
                             json{{"incident", number_or(found, args.identifier)}, {"url", url}});
        return {};
    }
    if (args.print || !s.run.io.stdout_is_terminal()) {
        s.run.io.write_stdout(util::terminal_safe(url) + "\n");
        return {};
    }
    TRY(open_in_browser(s.run, url));
    console::success(s.run.io, s.run.out, "Opened incident in Korvane.");
    return {};
}

Result<void> incidents_watch(const cli::IncidentsCommand::Watch& args, Session& s) {
    TRY(check_watch_args(args, s.run.out));
    const auto fields = watch_fields_or_default(record::parse_field_list(args.fields));

    // Ctrl-C from here on stops the watch cleanly, whether it comes during a wait or while a
    // request is on its way: it is how a watch is meant to end, so a stop is shown as "Watch
    // stopped." and the watch succeeds. Other stop signals are not watched here; they end the
    // run by the signal, as everywhere.
    auto interrupts = TRY(s.run.signals.watch({SIGINT}));
    const util::Wait requests{.stops = {&interrupts}};
    const auto is_stop = [](const CliError& error) { return error.stop().has_value(); };

    auto previous = api::client::find_record(s.client, kIncident, args.identifier, fields,
                                             DisplayValue::All, requests);
    if (!previous) {
        if (is_stop(previous.error())) return stopped(s.run.io, s.run.out);
        return fail(previous.error());
    }
    auto sys_id = TRY(record::record_sys_id(*previous));
    emit_watch_event(s.run.io, s.run.env, s.run.out, args.identifier, 0, {}, &*previous);

    for (std::uint64_t polls = 0;;) {
        if (args.count && polls >= *args.count) return {};
        const util::Wait interval{
            .deadline = util::time_after(s.run.clock.now(), watch_interval(args.interval)),
            .stops = {&interrupts}};
        if (!s.run.waiter.wait(interval)) return stopped(s.run.io, s.run.out);
        ++polls;
        auto current = api::client::get_record(s.client, kIncident, sys_id, fields,
                                               DisplayValue::All, requests);
        if (!current) {
            if (is_stop(current.error())) return stopped(s.run.io, s.run.out);
            return fail(current.error());
        }
        auto changes = incident::field_changes(*previous, *current);
        if (!changes.empty())
            emit_watch_event(s.run.io, s.run.env, s.run.out, args.identifier, polls, changes,
                             nullptr);
        previous = std::move(current);
    }
}

}  // namespace korvane::commands
