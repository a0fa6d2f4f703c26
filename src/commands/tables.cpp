/*
 * Runs the table commands, the table schema and choice listings and the reference lookup, all on a
 * borrowed `Session`. `run_tables` dispatches a parsed variant to one function per operation, and
 * the operations that write check the profile's write permission before anything else. Schema and
 * choices share a metadata loader that prefers the cache. Errors travel back as `Result` values
 * through `TRY`, so the steps after a failed one do not run.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/client.hpp"
#include "api/error_mapping.hpp"
#include "api/http_client.hpp"
#include "api/rules.hpp"
#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/record_output.hpp"
#include "console/prompt.hpp"
#include "console/status.hpp"
#include "console/stdout_writer.hpp"
#include "metadata/build.hpp"
#include "metadata/cache.hpp"
#include "metadata/fetch.hpp"
#include "output/record_list.hpp"
#include "output/record_list_table.hpp"
#include "output/render.hpp"
#include "record/fields.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;

Result<void> tables_list(const cli::TablesCommand::List& a, Session& s) {
    api::QueryOptions options;
    options.query = a.query;
    options.fields = record::parse_field_list(a.fields);
    options.limit = a.limit;
    options.offset = a.offset;
    options.all = a.all;
    options.display_value = a.display_value;
    // The list is created before the request because the page handler below captures it by
    // reference. The requested fields serve both as the query's field list and as the table
    // columns.
    output::RecordList list(s.run.io, s.run.env, s.run.out, options.fields, "No records found.");
    // `read` supplies the `wait` that the paged query runs with. Each page handed to the inner
    // callback goes into the list through `add_record_page`, whose summary goes back to
    // `query_pages`.
    TRY(list.read([&](const util::Wait& wait) {
        return api::client::query_pages(
            s.client, a.table, options,
            [&](api::Response& page) { return add_record_page(list, page, s.client); }, wait);
    }));
    // Reached only when reading succeeded; an error from `read` returns above without finishing
    // the list.
    return std::move(list).finish();
}

Result<void> tables_get(const cli::TablesCommand::Get& a, Session& s) {
    auto record = TRY(api::client::get_record(s.client, a.table, a.sys_id,
                                              record::parse_field_list(a.fields), a.display_value));
    emit_record(s.run.io, s.run.env, s.run.out, std::move(record));
    return {};
}

Result<void> tables_create(const cli::TablesCommand::Create& a, Session& s) {
    // The guard comes first, so a read-only profile never reads stdin for `--data -`.
    TRY(s.profile.ensure_writable());
    auto fields =
        TRY(record::parse_field_args(a.data, a.fields, record::stdin_reader(s.run.io.input_fd())));
    auto created = TRY(api::client::create_record(s.client, a.table, fields));
    // Printed only after the request has succeeded, and apart from the record, which goes through
    // the record writer.
    console::status(s.run.io, s.run.out, "Record created.");
    emit_record(s.run.io, s.run.env, s.run.out, std::move(created));
    return {};
}

Result<void> tables_update(const cli::TablesCommand::Update& a, Session& s) {
    // Same order as in `tables_create`: the write check comes before the field arguments, whose
    // parsing may read stdin.
    TRY(s.profile.ensure_writable());
    auto fields =
        TRY(record::parse_field_args(a.data, a.fields, record::stdin_reader(s.run.io.input_fd())));
    auto updated = TRY(api::client::update_record(s.client, a.table, a.sys_id, fields));
    console::status(s.run.io, s.run.out, "Record updated.");
    emit_record(s.run.io, s.run.env, s.run.out, std::move(updated));
    return {};
}

Result<void> tables_delete(const cli::TablesCommand::Delete& a, Session& s) {
    TRY(s.profile.ensure_writable());
    // The names are checked only after the question, as the other destructive commands do; the
    // question shows them terminal-safe because they are not checked yet.
    const std::string question =
        util::terminal_safe(fmt::format("Permanently delete {}/{}?", a.table, a.sys_id));
    // With an initializer in the `if`, a refusal or a prompt error is returned unchanged, before
    // the delete request is sent.
    if (auto confirmed = console::confirm_or_cancel(
            {s.run.io, s.run.waiter, s.run.signals}, a.yes, question,
            "table record deletion cancelled; use --yes for non-interactive deletion");
        !confirmed) {
        return confirmed;
    }
    // Both names become path segments of the request URL below, so they have to pass validation
    // before that URL is put together.
    TRY(api::client::validate_table_name(a.table));
    TRY(api::client::validate_sys_id(a.sys_id));

    if (auto deleted = api::client::delete_resource(
            s.client, fmt::format("{}/{}/{}", s.client.table_api(), a.table, a.sys_id));
        !deleted) {
        return deleted;
    }

    // Machine formats get an object that repeats the table and id, so a script can tell which
    // record was deleted without parsing the sentence printed for people.
    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out,
                             json{{"deleted", true}, {"table", a.table}, {"sys_id", a.sys_id}});
    } else {
        s.run.io.print_stdout("Deleted {}/{}.\n", a.table, a.sys_id);
    }
    return {};
}

// The metadata of `schema TABLE` and `choices`: fetched with `--refresh` or when nothing is
// cached, else the cached copy whatever its age.
Result<metadata::TableMetadata> table_metadata(Session& s, std::string_view table, bool refresh,
                                               bool announce_fetch) {
    // A refresh skips the cache lookup entirely and goes straight to the fetch.
    if (!refresh) {
        // An error from `load_cached` ends the command; only an empty result counts as a miss and
        // leads on to the fetch.
        auto cached = TRY(metadata::load_cached(s.run.env, s.profile.name, table));
        if (cached) return std::move(*cached);
        if (announce_fetch) {
            console::status(s.run.io, s.run.out,
                            "No cached metadata found; fetching it from the instance.");
        }
    }
    return metadata::fetch_table_metadata(s.client, s.run.env, s.profile.name, table);
}

}  // namespace

Result<void> run_tables(const cli::TablesCommand& command, Session& s) {
    // Each alternative of the variant needs its own lambda here. An operation added to the variant
    // without one fails to compile instead of being ignored at run time.
    return std::visit(util::Overloaded{
                          [&](const cli::TablesCommand::List& a) { return tables_list(a, s); },
                          [&](const cli::TablesCommand::Get& a) { return tables_get(a, s); },
                          [&](const cli::TablesCommand::Create& a) { return tables_create(a, s); },
                          [&](const cli::TablesCommand::Update& a) { return tables_update(a, s); },
                          [&](const cli::TablesCommand::Delete& a) { return tables_delete(a, s); },
                      },
                      command.command);
}

Result<void> run_table_schema(const cli::Schema& args, Session& s) {
    // `value()` throws when no table was given, so the caller must route a `schema` command
    // without a table to `run_schema_document` instead.
    const std::string& table = args.table.value();
    auto meta = TRY(table_metadata(s, table, args.refresh, true));

    // Machine output carries the whole metadata object; the count and the table rows below are
    // only worked out for human output.
    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out,
                             json{{"result", metadata::serialize_value(meta)}});
        return {};
    }
    std::size_t choice_fields = 0;
    for (const auto& [field, choices] : meta.choices) {
        // A field can be listed with no choices and is then left out of the count: three entries
        // of which one is empty give 2.
        if (!choices.empty()) ++choice_fields;
    }
    s.run.io.print_stdout("{}  {} fields  {} choice fields\n\n",
                          console::highlight(s.run.out, util::terminal_safe(meta.table)),
                          meta.fields.size(), choice_fields);
    const std::vector<json> rows = metadata::schema_rows(meta);
    output::print_records(s.run.io, s.run.env, rows,
                          std::vector<std::string>{"field", "label", "type", "reference",
                                                   "mandatory", "read_only", "choices"},
                          s.run.out.colour);
    return {};
}

Result<void> run_choices(const cli::Choices& args, Session& s) {
    // Passing false keeps a cache miss silent here, whereas `run_table_schema` announces the
    // fetch.
    auto meta = TRY(table_metadata(s, args.table, args.refresh, false));
    // An unknown field is an error, while a known field without choices is a valid empty result.
    // This check keeps the two apart, because both would be absent from `meta.choices`.
    if (meta.field(args.field) == nullptr) {
        return fail(CliError::not_found(fmt::format("field {}.{}", args.table, args.field)));
    }

    json choices = json::array();
    if (auto it = meta.choices.find(args.field); it != meta.choices.end()) {
        for (const auto& choice : it->second) {
            choices.push_back(
                {{"value", choice.value}, {"label", choice.label}, {"sequence", choice.sequence}});
        }
    }

    if (s.run.out.machine) {
        output::render_value(
            s.run.io, s.run.out,
            json{{"table", args.table}, {"field", args.field}, {"result", choices}});
        return {};
    }
    // Only human output gets this sentence; a machine format has already printed an empty `result`
    // array above.
    if (choices.empty()) {
        s.run.io.write_stdout(util::terminal_safe(
            fmt::format("No configured choices for {}.{}.", args.table, args.field)));
        // The line feed is kept out of the text that goes through `terminal_safe`, so it reaches
        // stdout as it is.
        s.run.io.write_stdout("\n");
        return {};
    }
    // Copies the elements out of the JSON array because the table printer is given a vector of
    // rows.
    const std::vector<json> rows(choices.begin(), choices.end());
    output::print_records(s.run.io, s.run.env, rows,
                          std::vector<std::string>{"value", "label", "sequence"}, s.run.out.colour);
    return {};
}

Result<void> run_resolve(const cli::Resolve& args, Session& s) {
    // The kind and value are passed on as typed; a failed lookup returns its error before anything
    // is printed.
    auto record = TRY(metadata::resolve_reference(s.client, args.kind, args.value));
    emit_record(s.run.io, s.run.env, s.run.out, std::move(record));
    return {};
}

}  // namespace korvane::commands
