/*
 * Turns the arguments of the incident read commands into requests and prints what comes back. The
 * two listing commands fill in query options, build a record list and pass both to one shared
 * helper, which feeds pages from the table API into the list; finishing the list comes last and is
 * reached only when the read succeeded. They differ in their filter, their message for an empty
 * result, and whether the user can choose fields and an offset. Showing a single record needs no
 * list: it is looked up by identifier and emitted at once.
 */
#include "commands/incidents_read.hpp"

#include <utility>

#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/record_output.hpp"
#include "output/record_list.hpp"
#include "record/fields.hpp"
#include "util/optional_view.hpp"
#include "vocab/incident_list.hpp"

namespace korvane::commands {
namespace {

constexpr std::string_view kTable = "incident";
constexpr std::string_view kActiveFilter = "active=true";
// The platform evaluates the script to the signed-in user.
constexpr std::string_view kMineFilter = "assigned_to=javascript:gs.getUserID()";
constexpr std::string_view kListEmpty =
    "No incidents matched. Try broadening --query or removing --active.";
constexpr std::string_view kMineEmpty =
    "Nothing is assigned to you. You\u2019re clear for now. Explore with `korvane incidents list "
    "--active`.";

// The request asks for kIncidentListFields, a separate constant, so a column added to this set has
// data only if its field is listed there too.
std::vector<std::string> default_columns() {
    return {kIncidentListColumns.begin(), kIncidentListColumns.end()};
}

// Every page of the read goes to the list as it arrives.
Result<void> read_incidents(Session& s, const api::QueryOptions& options,
                            output::RecordList& list) {
    // The list supplies the wait, which is passed on to the page requests; the callback's result
    // goes back to query_pages.
    return list.read([&](const util::Wait& wait) {
        return api::client::query_pages(
            s.client, kTable, options,
            [&](api::Response& page) { return add_record_page(list, page, s.client); }, wait);
    });
}

}  // namespace

std::optional<std::string> join_queries(std::optional<std::string_view> first,
                                        std::optional<std::string_view> second) {
    // None and an empty text count the same, so `--query ""` beside `--active` gives "active=true"
    // with no dangling "^".
    const bool has_first = first && !first->empty();
    const bool has_second = second && !second->empty();
    if (has_first && has_second) return std::string(*first) + "^" + std::string(*second);
    if (has_first) return std::string(*first);
    if (has_second) return std::string(*second);
    return std::nullopt;
}

std::vector<std::string> list_fields_or_default(std::optional<std::vector<std::string>> fields) {
    if (fields) return std::move(*fields);
    return {kIncidentListFields.begin(), kIncidentListFields.end()};
}

DisplayValue list_display_value(std::optional<DisplayValue> requested,
                                const console::OutputSettings& out) {
    if (requested) return *requested;
    return out.machine ? DisplayValue::False : DisplayValue::True;
}

Result<void> incidents_list(const cli::IncidentsCommand::List& args, Session& s) {
    auto requested = record::parse_field_list(util::view(args.fields));
    api::QueryOptions options;
    options.query = join_queries(args.active ? std::optional(kActiveFilter) : std::nullopt,
                                 util::view(args.query));
    // Passes a copy, because `requested` is still needed: it is moved into the columns below.
    options.fields = list_fields_or_default(requested);
    options.limit = args.limit;
    options.offset = args.offset;
    options.all = args.all;
    options.display_value = list_display_value(args.display_value, s.run.out);

    // Given fields are the columns too, even an empty list (the table then picks its own).
    auto columns = args.fields ? std::move(requested) : std::optional(default_columns());
    output::RecordList list(s.run.io, s.run.env, s.run.out, std::move(columns), kListEmpty);
    TRY(read_incidents(s, options, list));
    return std::move(list).finish();
}

Result<void> incidents_mine(const cli::IncidentsCommand::Mine& args, Session& s) {
    api::QueryOptions options;
    // With `--query priority=1` this gives "assigned_to=javascript:gs.getUserID()^priority=1",
    // where "^" means that both conditions must hold.
    options.query = join_queries(kMineFilter, util::view(args.query));
    options.fields = list_fields_or_default(std::nullopt);
    options.limit = args.limit;
    options.offset = 0;
    options.all = args.all;
    options.display_value = list_display_value(args.display_value, s.run.out);

    output::RecordList list(s.run.io, s.run.env, s.run.out, default_columns(), kMineEmpty);
    TRY(read_incidents(s, options, list));
    return std::move(list).finish();
}

Result<void> incidents_show(const cli::IncidentsCommand::Show& args, Session& s) {
    // Without `--fields` no default list is filled in here, and the display value goes on as given
    // instead of through list_display_value.
    auto record = TRY(api::client::find_record(s.client, kTable, args.identifier,
                                               record::parse_field_list(util::view(args.fields)),
                                               args.display_value));
    emit_record(s.run.io, s.run.env, s.run.out, std::move(record));
    return {};
}

}  // namespace korvane::commands
