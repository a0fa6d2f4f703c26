#include "commands/record_output.hpp"

#include <fmt/format.h>

#include <iterator>
#include <span>
#include <utility>

#include "output/json_text.hpp"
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

namespace {

std::string compact(const json& value) { return output::json_text(value); }

// A record as it stands inside the list envelope: pretty-printed four spaces deep. Every line
// feed of pretty JSON is structural (strings escape theirs), so shifting each line is the same
// as printing the whole envelope at once.
void append_nested_record(std::string& out, const json& record) {
    const std::string text = output::json_text(record, 2);
    std::string_view rest = text;
    out += "    ";
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        out += rest.substr(0, end + 1);
        out += "    ";
        rest.remove_prefix(end + 1);
    }
    out += rest;
}

}  // namespace

bool RecordListOutput::keeps_text() const {
    return out_.format == output::OutputFormat::Json ||
           out_.format == output::OutputFormat::JsonLines;
}

void RecordListOutput::add_page(std::vector<json> records) {
    if (!keeps_text()) {
        count_ += records.size();
        records_.insert(records_.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
        return;
    }
    std::string text;
    for (const json& record : records) {
        if (out_.format == output::OutputFormat::JsonLines) {
            text += compact(record);
            text += '\n';
        } else {
            if (count_ > 0) text += ",\n";
            append_nested_record(text, record);
        }
        ++count_;
    }
    if (!text.empty()) pages_.push_back(std::move(text));
}

void RecordListOutput::emit(const std::optional<std::vector<std::string>>& columns,
                            std::string_view empty_text) && {
    if (!out_.machine) {
        record::print_record_list(io_, std::span<const json>(records_), columns, out_.colour,
                                  empty_text);
        return;
    }
    if (!keeps_text()) {
        json envelope = json::object();
        envelope["count"] = count_;
        envelope["result"] = json::array();
        // Moved, not copied: a list read with --all can be large.
        envelope["result"].get_ref<json::array_t&>() = std::move(records_);
        output::render_value(io_, out_, envelope);
        return;
    }
    if (out_.format == output::OutputFormat::Json) {
        if (count_ == 0) {
            io_.write_stdout("{\n  \"count\": 0,\n  \"result\": []\n}\n");
            return;
        }
        io_.print_stdout("{{\n  \"count\": {},\n  \"result\": [\n", count_);
    }
    for (const std::string& page : pages_) io_.write_stdout(page);
    if (out_.format == output::OutputFormat::Json) io_.write_stdout("\n  ]\n}\n");
}

void emit_record_list(output::Streams& io, const output::OutputSettings& out,
                      std::vector<json> records,
                      const std::optional<std::vector<std::string>>& columns,
                      std::string_view empty_text) {
    RecordListOutput list(io, out);
    list.add_page(std::move(records));
    std::move(list).emit(columns, empty_text);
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
