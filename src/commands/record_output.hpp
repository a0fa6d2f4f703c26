#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/pages.hpp"
#include "api/transport.hpp"
#include "console/settings.hpp"
#include "console/streams.hpp"
#include "output/record_list.hpp"
#include "record/fields.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// The two envelopes every record-printing command uses, {"result": record} and
// {"count": n, "result": [records]}, and small helpers on record objects.

namespace korvane::commands {

/// Prints one record: machine formats render {"result": record}; human output is the
/// FIELD / VALUE table of an object, or the cell text of any other value, as wide as
/// `output::table_width(env, io)` says. A failed stdout write does not return (stdout writer).
void emit_record(console::Streams& io, const util::Environment& env,
                 const console::OutputSettings& out, nlohmann::json record);

/// Prints a record list: machine formats render {"count": n, "result": [records]} (JSON lines:
/// one line per record, so no count); human output is the table with the `columns` given (else
/// the record table's default columns), or `empty_text` and a line feed when there are none.
/// The errors are those of `output::RecordList::add_page` and `finish`.
Result<void> emit_record_list(console::Streams& io, const util::Environment& env,
                              const console::OutputSettings& out,
                              std::vector<nlohmann::json> records,
                              const std::optional<std::vector<std::string>>& columns,
                              std::string_view empty_text);

/// Adds the records of a Table API page response to `list` (a `PageHandler`): read from the
/// body where the list's format can (`output::RecordList::add_body`), else decoded with
/// `api::client::read_record_list`. Returns what the page held; errors are the decoding error and
/// those of `add_page`.
Result<api::PageSummary> add_record_page(output::RecordList& list, api::Response& response,
                                         const api::ApiClient& client);

// Kept below the commands so that sign-in reads identities with the same rule.
using record::field_display_text;

/// Replaces every null member of an object with the string "n/a"; other values, and values that
/// are not objects, stay as they are.
void nulls_to_not_available(nlohmann::json& object);

/// Sets `key` to `text` when a text is given (replacing a member of that name); otherwise leaves
/// the object alone.
void insert_optional_text(nlohmann::json& object, std::string_view key,
                          std::optional<std::string> text);

}  // namespace korvane::commands
