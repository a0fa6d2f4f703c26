#include "commands/incidents_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/record_output.hpp"
#include "incident/choices.hpp"
#include "incident/lifecycle.hpp"
#include "incident/patches.hpp"
#include "metadata/cache.hpp"
#include "metadata/fetch.hpp"
#include "output/render.hpp"
#include "output/status.hpp"
#include "output/stdout_writer.hpp"
#include "record/fields.hpp"
#include "record/table.hpp"
#include "util/file_text.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::commands {

using nlohmann::json;

namespace {

constexpr std::string_view kIncident = "incident";

// The sys_id of the incident the user named, looked up with only that field.
Result<std::string> incident_sys_id(const api::ApiClient& client, std::string_view identifier) {
    auto found = api::client::find_record(client, kIncident, identifier,
                                          std::vector<std::string>{"sys_id"}, DisplayValue::False);
    if (!found) return fail(found.error());
    return record::record_sys_id(*found);
}

// The last step of every write: the success line on stderr, then the record the platform
// returned.
Result<void> report_written(const Session& s, const Result<json>& written,
                            std::string_view success) {
    if (!written) return fail(written.error());
    output::success(s.out, success);
    emit_record(s.out, std::move(*written));
    return {};
}

// Sets `key` to the text when one is given.
void put_optional(json& fields, std::string_view key, const std::optional<std::string>& text) {
    if (text) fields[std::string(key)] = *text;
}

Result<void> put_reference(json& fields, std::string_view key,
                           const std::optional<std::string>& text, ResolveKind kind,
                           const api::ApiClient& client) {
    auto sys_id = resolve_reference_sys_id(text, kind, client);
    if (!sys_id) return fail(sys_id.error());
    if (*sys_id) fields[std::string(key)] = **sys_id;
    return {};
}

// The table metadata a resolution is matched against: fetched afresh when asked, else the
// cached copy, fetched only when nothing is cached.
Result<metadata::TableMetadata> resolution_metadata(const Session& s, bool refresh) {
    if (!refresh) {
        auto cached = metadata::load_cached(s.profile.name, kIncident);
        if (!cached) return fail(cached.error());
        if (*cached) return std::move(**cached);
    }
    return metadata::fetch_table_metadata(s.client, s.profile.name, kIncident);
}

}  // namespace

Result<std::optional<std::string>> resolve_reference_sys_id(const std::optional<std::string>& text,
                                                            ResolveKind kind,
                                                            const api::ApiClient& client) {
    if (!text) return std::nullopt;
    auto found = metadata::resolve_reference(client, kind, *text);
    if (!found) return fail(found.error());
    auto sys_id = record::record_sys_id(*found);
    if (!sys_id) return fail(sys_id.error());
    return std::move(*sys_id);
}

json dry_run_report(std::string_view operation, std::string_view identifier, const json& changes) {
    return json{{"changes", changes},
                {"dryRun", true},
                {"incident", identifier},
                {"operation", operation},
                {"table", kIncident}};
}

void emit_dry_run(const output::OutputSettings& out, std::string_view operation,
                  std::string_view identifier, const json& changes) {
    if (out.machine) {
        output::render_value(out, dry_run_report(operation, identifier, changes));
        return;
    }
    output::print_stdout("Dry run: {} {}\n\n", operation, identifier);
    record::print_record(changes, out.colour);
}

Result<std::string> read_text_arg(const std::filesystem::path& path, std::string_view label,
                                  const record::StdinReader& read_stdin) {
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
    if (auto writable = s.profile.ensure_writable(); !writable) return writable;
    auto fields = record::parse_field_args(std::nullopt, args.fields);
    if (!fields) return fail(fields.error());
    (*fields)["short_description"] = args.short_description;
    put_optional(*fields, "description", args.description);
    put_optional(*fields, "category", args.category);
    put_optional(*fields, "impact", args.impact);
    put_optional(*fields, "urgency", args.urgency);
    if (auto r = put_reference(*fields, "assignment_group", args.assignment_group,
                               ResolveKind::Group, s.client);
        !r)
        return r;
    if (auto r = put_reference(*fields, "assigned_to", args.assignee, ResolveKind::User, s.client);
        !r)
        return r;
    return report_written(s, api::client::create_record(s.client, kIncident, *fields),
                          "Incident created.");
}

Result<void> incidents_update(const cli::IncidentsCommand::Update& args, Session& s) {
    if (auto writable = s.profile.ensure_writable(); !writable) return writable;
    auto fields = record::parse_field_args(std::nullopt, args.fields);
    if (!fields) return fail(fields.error());
    put_optional(*fields, "short_description", args.short_description);
    put_optional(*fields, "description", args.description);
    // Sent as typed: an update is the escape hatch for states the choice list does not know.
    put_optional(*fields, "state", args.state);
    if (auto r = put_reference(*fields, "assigned_to", args.assignee, ResolveKind::User, s.client);
        !r)
        return r;
    put_optional(*fields, "work_notes", args.work_notes);
    if (fields->empty()) {
        return fail(CliError::invalid_input("at least one field must be supplied"));
    }
    auto sys_id = incident_sys_id(s.client, args.identifier);
    if (!sys_id) return fail(sys_id.error());
    return report_written(s, api::client::update_record(s.client, kIncident, *sys_id, *fields),
                          "Incident updated.");
}

Result<void> incidents_note(const cli::IncidentsCommand::Note& args, Session& s) {
    if (args.text && args.file) {
        return fail(CliError::invalid_input("provide work note text or --file, not both"));
    }
    if (!args.text && !args.file) {
        return fail(CliError::invalid_input("work note text or --file is required"));
    }
    std::string text;
    if (args.text) {
        text = *args.text;
    } else {
        auto read = read_text_arg(*args.file, "work note");
        if (!read) return fail(read.error());
        text = std::move(*read);
    }
    auto patch = incident::work_note_patch(text);
    if (!patch) return fail(patch.error());

    auto found = api::client::find_record(s.client, kIncident, args.identifier,
                                          std::vector<std::string>{"sys_id"}, DisplayValue::False);
    if (!found) return fail(found.error());
    if (args.dry_run) {
        emit_dry_run(s.out, "append_work_note", args.identifier, *patch);
        return {};
    }
    if (auto writable = s.profile.ensure_writable(); !writable) return writable;
    auto sys_id = record::record_sys_id(*found);
    if (!sys_id) return fail(sys_id.error());
    return report_written(s, api::client::update_record(s.client, kIncident, *sys_id, *patch),
                          fmt::format("Added a work note to {}.", args.identifier));
}

Result<void> incidents_assign(const cli::IncidentsCommand::Assign& args, Session& s) {
    auto target = incident::require_assignment_target(
        args.assignee ? std::optional<std::string_view>(*args.assignee) : std::nullopt,
        args.group ? std::optional<std::string_view>(*args.group) : std::nullopt);
    if (!target) return target;
    json patch = json::object();
    if (auto r = put_reference(patch, "assigned_to", args.assignee, ResolveKind::User, s.client);
        !r)
        return r;
    if (auto r = put_reference(patch, "assignment_group", args.group, ResolveKind::Group, s.client);
        !r)
        return r;

    auto found = api::client::find_record(s.client, kIncident, args.identifier,
                                          std::vector<std::string>{"sys_id"}, DisplayValue::False);
    if (!found) return fail(found.error());
    if (args.dry_run) {
        emit_dry_run(s.out, "assign", args.identifier, patch);
        return {};
    }
    if (auto writable = s.profile.ensure_writable(); !writable) return writable;
    auto sys_id = record::record_sys_id(*found);
    if (!sys_id) return fail(sys_id.error());
    return report_written(s, api::client::update_record(s.client, kIncident, *sys_id, patch),
                          fmt::format("Assigned {}.", args.identifier));
}

Result<void> incidents_resolve(const cli::IncidentsCommand::Resolve& args, Session& s) {
    std::string notes;
    if (args.notes) {
        notes = *args.notes;
    } else if (args.notes_file) {
        auto read = read_text_arg(*args.notes_file, "resolution notes");
        if (!read) return fail(read.error());
        notes = std::move(*read);
    } else {
        return fail(CliError::invalid_input(
            "resolution notes are required; provide --notes or --notes-file"));
    }
    if (auto r = incident::require_resolution_text(args.code, notes); !r) return r;

    auto changes = record::parse_field_args(std::nullopt, args.fields);
    if (!changes) return fail(changes.error());
    for (std::string_view key : {"state", "close_code", "close_notes"}) {
        if (changes->contains(key)) {
            return fail(CliError::invalid_input(
                fmt::format("--field {}=... conflicts with the dedicated resolution option", key)));
        }
    }
    if (!args.dry_run) {
        if (auto writable = s.profile.ensure_writable(); !writable) return writable;
    }

    auto metadata = resolution_metadata(s, args.refresh);
    if (!metadata) return fail(metadata.error());
    auto patch = incident::resolution_patch(
        *metadata, args.code, notes,
        args.state ? std::optional<std::string_view>(*args.state) : std::nullopt);
    if (!patch) return fail(patch.error());
    const std::string resolved_value = (*patch)["state"].get<std::string>();
    changes->update(*patch);

    auto found = api::client::find_record(s.client, kIncident, args.identifier,
                                          std::vector<std::string>{"sys_id", "number", "state"},
                                          DisplayValue::All);
    if (!found) return fail(found.error());
    if (auto r = incident::check_resolvable(*found, resolved_value, *metadata); !r) return r;
    if (args.dry_run) {
        emit_dry_run(s.out, "resolve", args.identifier, *changes);
        return {};
    }
    auto sys_id = record::record_sys_id(*found);
    if (!sys_id) return fail(sys_id.error());
    return report_written(s, api::client::update_record(s.client, kIncident, *sys_id, *changes),
                          fmt::format("Resolved {}.", args.identifier));
}

}  // namespace korvane::commands
