/*
 * Turns the decoded records of one page into text in the caller's buffer, in the format asked for,
 * and returns a view of that buffer with the record count and any CSV header findings. It also
 * loads the module that makes the same text from raw page bytes.
 */
#include "output/list_pages.hpp"

#include <algorithm>
#include <set>

#include "format/json_text.hpp"
#include "format/yaml.hpp"
#include "output/csv_writer.hpp"
#include "util/module.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

std::string compact(const json& value) { return format::json_text(value); }

// A record as it stands inside the list envelope: pretty-printed four spaces deep. Every line
// feed of pretty JSON is structural (strings escape theirs), so shifting each line is the same
// as printing the whole envelope at once.
void append_nested_record(std::string& out, const json& record) {
    const std::string text = format::json_text(record, 2);
    std::string_view rest = text;
    out += "    ";
    // Indents after each line feed: `{`, `  "a": 1`, `}` come out at 4, 6 and 4 spaces. The last
    // line has no line feed, so the loop leaves it in `rest` for the append below.
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        out += rest.substr(0, end + 1);
        out += "    ";
        rest.remove_prefix(end + 1);
    }
    out += rest;
}

void csv_rows(std::span<const json> records, const std::vector<std::string>& header, bool terminal,
              std::string& buffer) {
    CsvWriter writer([&buffer](std::string_view bytes) { buffer += bytes; }, terminal);
    for (const json& record : records) write_csv_records(writer, header, record);
    // Must come before the caller views `buffer`, so that the text holds every row.
    writer.flush();
}

}  // namespace

PageText page_text(std::span<const json> records, PageFormat format,
                   const std::vector<std::string>* csv_header, std::string& buffer, bool terminal) {
    buffer.clear();
    PageText page;
    page.count = records.size();
    switch (format) {
        case PageFormat::Json:
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (i > 0) buffer += ",\n";
                append_nested_record(buffer, records[i]);
            }
            break;
        case PageFormat::JsonLines:
            for (const json& record : records) {
                buffer += compact(record);
                buffer += '\n';
            }
            break;
        case PageFormat::Csv:
            if (csv_header) {
                for (const json& record : records) {
                    // A record that is not an object has no names to check; it still gets its row
                    // below.
                    if (!record.is_object()) continue;
                    for (const auto& [name, value] : record.items()) {
                        // Needs `csv_header` sorted in byte order; in an unsorted one the search
                        // can miss a name that is there and report it as unknown.
                        if (!std::binary_search(csv_header->begin(), csv_header->end(), name)) {
                            page.unknown_column = name;
                            // All names are checked before the first row is written, so `text` is
                            // still empty here, though `count` is already set.
                            return page;
                        }
                    }
                }
                csv_rows(records, *csv_header, terminal, buffer);
            } else {
                // The set both sorts and removes repeats: records with the names `b` and `a`, `b`
                // give the header `a`, `b`.
                std::set<std::string> names;
                for (const json& record : records) {
                    if (!record.is_object()) continue;
                    for (const auto& [name, value] : record.items()) names.insert(name);
                }
                page.header.assign(names.begin(), names.end());
                csv_rows(records, page.header, terminal, buffer);
            }
            break;
        case PageFormat::Yaml:
            for (const json& record : records) buffer += format::to_yaml_list_item(record);
            break;
    }
    // Viewed only after the last append, since growing the buffer can move its bytes.
    page.text = buffer;
    return page;
}

std::unique_ptr<RawPageReader> make_raw_page_reader() {
    // The entry is found by its name as a string, so that must match the `extern "C"` declaration
    // in the header, which also supplies the function's type.
    auto entry = util::module_entry<decltype(korvane_make_raw_page_reader)>(
        "korvane-pages.so", "korvane_make_raw_page_reader");
    if (!entry) return nullptr;
    return (*entry)();
}

}  // namespace korvane::output
