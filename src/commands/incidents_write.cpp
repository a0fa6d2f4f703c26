/*
 * Carries out the commands that change incidents. Each one gathers its changes in a JSON object of
 * field names and values, sends it through the API client and leaves the outcome to one shared
 * reporting step. Commands on an existing incident first look it up, since the update is addressed
 * by sys_id and not by what the user typed. Notes, assignments and resolutions can end in a dry
 * run, which does the same lookups but prints the changes instead of sending them. The profile
 * must be writable before anything is sent; a dry run skips that check, so a read-only profile can
 * still preview.
 */
#include "commands/incidents_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/record_output.hpp"
#include "console/status.hpp"
#include "console/stdout_writer.hpp"
#include "incident/actions.hpp"
#include "incident/patches.hpp"
#include "output/record_table.hpp"
#include "output/render.hpp"
#include "record/fields.hpp"
#include "util/file_text.hpp"
#include "util/optional_view.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "vocab/resolve_kind.hpp"

namespace korvane::commands {

using nlohmann::json;

namespace {

constexpr std::string_view kIncident = incident::kIncidentTable;

// The last step of every write: the success line on stderr, then the record the platform
// returned.
Result<void> report_written(const Session& s, Result<json> written, std::string_view success) {
    // Unwrapped before anything is printed: a failed write returns its error here, and no success
    // line appears.
    auto record = TRY(std::move(written));
    console::success(s.run.io, s.run.out, success);
    emit_record(s.run.io, s.run.env, s.run.out, std::move(record));
    return {};
}

// Sets `key` to the text when one is given.
void put_optional(json& fields, std::string_view key, const std::optional<std::string>& text) {
    // An absent option leaves the key alone, so a value set by `--field` survives. An empty text
    // still counts as given and is stored as "".
    if (text) fields[std::string(key)] = *text;
}

Result<void> put_reference(json& fields, std::string_view key,
                           const std::optional<std::string>& text, ResolveKind kind,
                           const api::ApiClient& client) {
    // Two outcomes are kept apart: a failed lookup returns its error from TRY, while no sys_id, as
    // for an option that was not given, leaves `fields` unchanged.
    if (auto sys_id = TRY(incident::resolve_reference_sys_id(text, kind, client))) {
        fields[std::string(key)] = std::move(*sys_id);
    }
    return {};
}

json dry_run_report(std::string_view operation, std::string_view identifier, const json& changes) {
    // The JSON object keeps its keys sorted, so their order does not depend on how they are listed
    // here.
    return json{{"changes", changes},
                {"dryRun", true},
                {"incident", identifier},
                {"operation", operation},
                {"table", kIncident}};
}

}  // namespace

void emit_dry_run(console::Streams& io, const util::Environment& env,
                  const console::OutputSettings& out, std::string_view operation,
                  std::string_view identifier, const json& changes) {
    // Machine formats get a single value holding the operation, the incident and the changes, so
    // the heading for people must not be printed as well.
    if (out.machine) {
        output::render_value(io, out, dry_run_report(operation, identifier, changes));
        return;
    }
    io.print_stdout("Dry run: {} {}\n\n", operation, identifier);
    output::print_record(io, env, changes, out.colour);
}

Result<std::string> read_text_arg(const std::filesystem::path& path, std::string_view label,
                                  const record::StdinReader& read_stdin) {
    // Only the exact path "-" means stdin; a file of that name can still be read as "./-". The
    // text is returned as read, with nothing trimmed here.
    if (path == "-") {
        auto text = read_stdin();
        if (!text) {
            return fail(CliError::unexpected(
                fmt::format("failed to read {} from stdin: {}", label, text.error())));
        }
        return std::move(*text);
    }
    auto text = util::read_text_file(path);
    if (!text) {
        return fail(CliError::unexpected(
            fmt::format("failed to read {} from {}: {}", label, path.string(), text.error())));
    }
    return std::move(*text);
}

Result<void> incidents_create(const cli::IncidentsCommand::Create& args, Session& s) {
    // Checked first, so a read-only profile fails before stdin is read or a group or user is
    // looked up.
    TRY(s.profile.ensure_writable());
    auto fields = TRY(record::parse_field_args(std::nullopt, args.fields,
                                               record::stdin_reader(s.run.io.input_fd())));
    // Dedicated options are written over the parsed `--field` values and win for the same key:
    // `--field category=a --category b` sends "b".
    fields["short_description"] = args.short_description;
    put_optional(fields, "description", args.description);
    put_optional(fields, "category", args.category);
    put_optional(fields, "impact", args.impact);
    put_optional(fields, "urgency", args.urgency);
    // Both references are resolved before the create request, so a group or user that cannot be
    // resolved leaves no half-filled incident behind.
    TRY(put_reference(fields, "assignment_group", args.assignment_group, ResolveKind::Group,
                      s.client));
    TRY(put_reference(fields, "assigned_to", args.assignee, ResolveKind::User, s.client));
    return report_written(s, api::client::create_record(s.client, kIncident, fields),
                          "Incident created.");
}

Result<void> incidents_update(const cli::IncidentsCommand::Update& args, Session& s) {
    TRY(s.profile.ensure_writable());
    auto fields = TRY(record::parse_field_args(std::nullopt, args.fields,
                                               record::stdin_reader(s.run.io.input_fd())));
    put_optional(fields, "short_description", args.short_description);
    put_optional(fields, "description", args.description);
    // Sent as typed: an update is the escape hatch for states the choice list does not know.
    put_optional(fields, "state", args.state);
    TRY(put_reference(fields, "assigned_to", args.assignee, ResolveKind::User, s.client));
    put_optional(fields, "work_notes", args.work_notes);
    // Tested only after every source has been merged, since one `--field` or one option is enough.
    // An empty update ends here, before the incident is looked up.
    if (fields.empty()) {
        return fail(CliError::invalid_input("at least one field must be supplied"));
    }
    auto found = TRY(incident::find_incident(s.client, args.identifier));
    auto sys_id = TRY(record::record_sys_id(found));
    return report_written(s, api::client::update_record(s.client, kIncident, sys_id, fields),
                          "Incident updated.");
}

Result<void> incidents_note(const cli::IncidentsCommand::Note& args, Session& s) {
    if (args.text && args.file) {
        return fail(CliError::invalid_input("provide work note text or --file, not both"));
    }
    if (!args.text && !args.file) {
        return fail(CliError::invalid_input("work note text or --file is required"));
    }
    // The two checks above leave exactly one source, so `args.file` holds a value whenever
    // `args.text` does not.
    const std::string text = args.text
                                 ? *args.text
                                 : TRY(read_text_arg(*args.file, "work note",
                                                     record::stdin_reader(s.run.io.input_fd())));
    auto patch = TRY(incident::work_note_patch(text));
    // Looked up even for a dry run, so a preview fails for an incident that cannot be found, just
    // as the real command would.
    auto found = TRY(incident::find_incident(s.client, args.identifier));
    if (args.dry_run) {
        emit_dry_run(s.run.io, s.run.env, s.run.out, "append_work_note", args.identifier, patch);
        return {};
    }
    // Comes after the dry run has returned, so that a preview does not need a writable profile.
    TRY(s.profile.ensure_writable());
    auto sys_id = TRY(record::record_sys_id(found));
    return report_written(s, incident::apply_update(s.client, sys_id, patch),
                          fmt::format("Added a work note to {}.", args.identifier));
}

Result<void> incidents_assign(const cli::IncidentsCommand::Assign& args, Session& s) {
    // The assignee and group are planned before the incident is looked up, so an error in them is
    // reported first. The resulting patch is used unchanged by both the dry run and the update.
    auto plan =
        TRY(incident::plan_assignment(s.client, util::view(args.assignee), util::view(args.group)));
    auto found = TRY(incident::find_incident(s.client, args.identifier));
    if (args.dry_run) {
        emit_dry_run(s.run.io, s.run.env, s.run.out, "assign", args.identifier, plan.patch);
        return {};
    }
    TRY(s.profile.ensure_writable());
    auto sys_id = TRY(record::record_sys_id(found));
    return report_written(s, incident::apply_update(s.client, sys_id, plan.patch),
                          fmt::format("Assigned {}.", args.identifier));
}

Result<void> incidents_resolve(const cli::IncidentsCommand::Resolve& args, Session& s) {
    std::string notes;
    // `--notes` takes precedence: when it is given, the notes file is not read.
    if (args.notes) {
        notes = *args.notes;
    } else if (args.notes_file) {
        notes = TRY(read_text_arg(*args.notes_file, "resolution notes",
                                  record::stdin_reader(s.run.io.input_fd())));
    } else {
        return fail(CliError::invalid_input(
            "resolution notes are required; provide --notes or --notes-file"));
    }
    // Code and notes are checked before the metadata and the incident are requested, so unusable
    // text fails early.
    TRY(incident::require_resolution_text(args.code, notes));

    auto extra = TRY(record::parse_field_args(std::nullopt, args.fields,
                                              record::stdin_reader(s.run.io.input_fd())));
    // Unlike create, where a dedicated option silently overrides `--field`, these three keys are
    // refused: `--field close_notes=x` is an error even if the value equals the one from
    // `--notes`.
    for (std::string_view key : {"state", "close_code", "close_notes"}) {
        if (extra.contains(key)) {
            return fail(CliError::invalid_input(
                fmt::format("--field {}=... conflicts with the dedicated resolution option", key)));
        }
    }
    // Placed ahead of the metadata and planning steps, so a real run on a read-only profile stops
    // before them.
    if (!args.dry_run) TRY(s.profile.ensure_writable());

    auto metadata =
        TRY(incident::resolution_metadata(s.client, s.run.env, s.profile.name, args.refresh));
    // The plan returns the incident along with the changes, which is why no separate lookup
    // follows. `extra` is moved into it and must not be used afterwards.
    auto plan = TRY(incident::plan_resolution(s.client, metadata, args.identifier, args.code, notes,
                                              util::view(args.state), std::move(extra)));
    if (args.dry_run) {
        emit_dry_run(s.run.io, s.run.env, s.run.out, "resolve", args.identifier, plan.changes);
        return {};
    }
    auto sys_id = TRY(record::record_sys_id(plan.incident));
    return report_written(s, incident::apply_update(s.client, sys_id, plan.changes),
                          fmt::format("Resolved {}.", args.identifier));
}

}  // namespace korvane::commands
