#include "commands/record_output.hpp"

#include <fmt/format.h>

#include <utility>

#include "commands/record_list.hpp"
#include "output/render.hpp"
#include "record/table.hpp"

namespace korvane::commands {

using nlohmann::json;

void emit_record(output::Streams& io, const output::OutputSettings& out, json record) {
    if (!out.machine) {
        record::print_record(io, record, out.colour);
        return;
    }
    json envelope = json::object();
    envelope["result"] = std::move(record);
    output::render_value(io, out, envelope);
}

void emit_record_list(output::Streams& io, const output::OutputSettings& out,
                      std::vector<json> records,
                      const std::optional<std::vector<std::string>>& columns,
                      std::string_view empty_text) {
    RecordListOutput list(io, out, columns, empty_text);
    // One page gives the CSV header itself, so no member can be missing from it.
    (void)list.add_page(records);
    std::move(list).finish();
}

std::optional<std::string> field_display_text(const json& record, std::string_view key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    const json& value = *it;
    switch (value.type()) {
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::object:
            for (const char* member : {"display_value", "value"}) {
                auto inner = value.find(member);
                if (inner != value.end() && inner->is_string()) return inner->get<std::string>();
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void nulls_to_not_available(json& object) {
    if (!object.is_object()) return;
    for (auto& [key, value] : object.items()) {
        if (value.is_null()) value = "n/a";
    }
}

void insert_optional_text(json& object, std::string_view key, std::optional<std::string> text) {
    if (!text) return;
    object[std::string(key)] = std::move(*text);
}

}  // namespace korvane::commands
