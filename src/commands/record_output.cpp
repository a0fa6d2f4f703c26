#include "commands/record_output.hpp"

#include <fmt/format.h>

#include <utility>

#include "commands/record_list.hpp"
#include "output/render.hpp"
#include "output/table.hpp"

namespace korvane::commands {

using nlohmann::json;

void emit_record(output::Streams& io, const util::Environment& env,
                 const output::OutputSettings& out, json record) {
    if (!out.machine) {
        output::print_record(io, env, record, out.colour);
        return;
    }
    json envelope = json::object();
    envelope["result"] = std::move(record);
    output::render_value(io, out, envelope);
}

Result<void> emit_record_list(output::Streams& io, const util::Environment& env,
                              const output::OutputSettings& out, std::vector<json> records,
                              const std::optional<std::vector<std::string>>& columns,
                              std::string_view empty_text) {
    RecordListOutput list(io, env, out, columns, empty_text);
    TRY(list.add_page(records));
    return std::move(list).finish();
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
