/*
 * Turns records into command output. A single record goes straight to the writer for the chosen
 * format, while lists pass through an `output::RecordList` that takes pages and is finished once
 * at the end. The other helpers edit JSON objects in place.
 */
#include "commands/record_output.hpp"

#include <fmt/format.h>

#include <utility>

#include "api/table_api.hpp"
#include "output/writer.hpp"

namespace korvane::commands {

using nlohmann::json;

void emit_record(console::Streams& io, const util::Environment& env,
                 const console::OutputSettings& out, json record) {
    output::writer_for(out.format).record(output::Printer{io, env, out}, std::move(record));
}

Result<void> emit_record_list(console::Streams& io, const util::Environment& env,
                              const console::OutputSettings& out, std::vector<json> records,
                              const std::optional<std::vector<std::string>>& columns,
                              std::string_view empty_text) {
    output::RecordList list(io, env, out, columns, empty_text);
    TRY(list.add_page(records));
    return std::move(list).finish();
}

Result<api::PageSummary> add_record_page(output::RecordList& list, api::Response& response,
                                         const api::ApiClient& client) {
    if (response.is_success()) {
        if (auto page = TRY(list.add_body(response.body))) {
            return api::PageSummary{page->count, std::move(page->first_sys_id),
                                    std::move(page->last_sys_id)};
        }
    }
    // Reached both for a non-success response and for a body that `add_body` gave no page for, so
    // the two cases share one decoder and its errors.
    auto records = TRY(api::client::read_record_list(response, client));
    TRY(list.add_page(records));
    return api::client::record_page_summary(records);
}

void nulls_to_not_available(json& object) {
    // Without this check `items()` would also walk an array and replace its null elements.
    if (!object.is_object()) return;
    for (auto& [key, value] : object.items()) {
        if (value.is_null()) value = "n/a";
    }
}

void insert_optional_text(json& object, std::string_view key, std::optional<std::string> text) {
    // Returning first matters because `operator[]` would insert a null member for a missing key.
    if (!text) return;
    object[std::string(key)] = std::move(*text);
}

}  // namespace korvane::commands
