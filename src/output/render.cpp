#include "output/render.hpp"

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "field/field.hpp"
#include "format/csv.hpp"
#include "format/json_text.hpp"
#include "format/yaml.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;
using Sink = CsvWriter::Sink;

constexpr std::size_t kCsvBuffer = 8192;

std::string compact(const json& value) { return format::json_text(value); }

const json* result_array(const json& value) {
    if (!value.is_object()) return nullptr;
    auto it = value.find("result");
    if (it == value.end() || !it->is_array()) return nullptr;
    return &*it;
}

void render_csv(const json& value, CsvWriter& writer) {
    std::vector<const json*> rows;
    if (const json* list = result_array(value)) {
        if (list->empty()) return;
        for (const json& row : *list) rows.push_back(&row);
    } else if (value.is_object() && value.contains("result")) {
        rows.push_back(&*value.find("result"));
    } else {
        rows.push_back(&value);
    }
    std::set<std::string> names;
    for (const json* row : rows) {
        if (!row->is_object()) continue;
        for (const auto& [name, member] : row->items()) names.insert(name);
    }
    std::vector<std::string> headers(names.begin(), names.end());
    writer.write_record(headers);
    for (const json* row : rows) write_csv_records(writer, headers, *row);
    writer.flush();
}

// Each document is complete in memory before the first byte is written, so a failed write
// never leaves half a document behind a successful one.
void render(const OutputSettings& settings, const json& value, const Sink& sink, bool terminal) {
    switch (settings.format) {
        case OutputFormat::Human:
        case OutputFormat::Json:
            sink(format::json_text(value, 2) + "\n");
            return;
        case OutputFormat::JsonLines:
            if (const json* rows = result_array(value)) {
                for (const json& row : *rows) sink(compact(row) + "\n");
            } else {
                sink(compact(value) + "\n");
            }
            return;
        case OutputFormat::Yaml:
            sink(format::to_yaml(value));
            return;
        case OutputFormat::Csv: {
            CsvWriter writer(sink, terminal);
            render_csv(value, writer);
            return;
        }
    }
}

}  // namespace

CsvWriter::CsvWriter(Sink sink, bool terminal) : sink_(std::move(sink)), terminal_(terminal) {
    buffer_.reserve(kCsvBuffer);
}

void CsvWriter::write_record(std::span<const std::string> fields) {
    if (fields.empty() || (fields.size() == 1 && fields.front().empty())) {
        buffer_ += "\"\"";
    } else {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) buffer_ += ',';
            // The field itself unless it has to be made safe: a copy of a huge field is costly.
            std::string storage;
            format::append_csv_field(buffer_, terminal_
                                                  ? util::terminal_safe_view(fields[i], storage)
                                                  : std::string_view(fields[i]));
        }
    }
    buffer_ += '\n';
    if (buffer_.size() >= kCsvBuffer) flush();
}

void CsvWriter::flush() {
    if (buffer_.empty()) return;
    // Cleared first: if the sink throws, the writer holds nothing that could be written twice.
    std::string chunk = std::exchange(buffer_, {});
    buffer_.reserve(kCsvBuffer);
    sink_(chunk);
}

std::string csv_cell(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "";
        case json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::object:
            if (auto text = field::text(value, field::Prefer::Display)) return std::string(*text);
            return compact(value);
        default:
            return compact(value);
    }
}

void write_csv_records(CsvWriter& writer, std::span<const std::string> headers, const json& row) {
    std::vector<std::string> fields;
    fields.reserve(headers.size());
    for (const std::string& name : headers) {
        auto it = row.is_object() ? row.find(name) : row.end();
        fields.push_back(row.is_object() && it != row.end() ? csv_cell(*it) : std::string());
    }
    writer.write_record(fields);
}

void render_value(Streams& io, const OutputSettings& settings, const json& value) {
    render(
        settings, value, [&io](std::string_view bytes) { io.write_stdout(bytes); },
        io.stdout_is_terminal());
}

std::string render_to_string(const OutputSettings& settings, const json& value, bool terminal) {
    std::string out;
    render(
        settings, value, [&out](std::string_view bytes) { out += bytes; }, terminal);
    return out;
}

}  // namespace korvane::output
