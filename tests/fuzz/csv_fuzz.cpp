#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/csv_writer.hpp"
#include "output/render.hpp"
#include "util/text.hpp"

// The CSV writer is our own, so its output is checked against a reader (a small RFC 4180 one
// below): piped, it must read back as the fields written; for a terminal it must hold no control
// character.

namespace {

using nlohmann::json;

[[noreturn]] void fault() { __builtin_trap(); }

std::vector<std::vector<std::string>> read_csv(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            while (true) {
                if (i >= text.size()) fault();
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        }
        while (i < text.size() && text[i] != ',' && text[i] != '\n') {
            if (text[i] == '"') fault();
            field += text[i++];
        }
        if (i >= text.size()) fault();  // every record ends with a line feed
        record.push_back(std::move(field));
        field.clear();
        if (text[i++] == '\n') records.push_back(std::exchange(record, {}));
    }
    return records;
}

void check_terminal_text(std::string_view out) {
    std::size_t pos = 0;
    while (pos < out.size()) {
        const char32_t c = korvane::util::next_char(out, pos);
        if (korvane::util::is_control(c) && c != '\n') fault();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // CSV: the input's lines are records, its tabs separate fields.
    std::vector<std::vector<std::string>> records;
    std::string_view rest = text;
    while (!rest.empty() && records.size() < 64) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            fields.emplace_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        records.push_back(std::move(fields));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    for (bool terminal : {false, true}) {
        std::string csv;
        korvane::output::CsvWriter writer([&](std::string_view bytes) { csv += bytes; }, terminal);
        for (const auto& record : records) writer.write_record(record);
        writer.flush();
        if (terminal) {
            check_terminal_text(csv);
            continue;
        }
        auto back = read_csv(csv);
        if (back.size() != records.size()) fault();
        for (std::size_t i = 0; i < records.size(); ++i) {
            // An empty record is written as one empty quoted field.
            const bool empty = records[i].size() == 1 && records[i][0].empty();
            if (empty ? back[i] != std::vector<std::string>{""} : back[i] != records[i]) fault();
        }
    }
    return 0;
}
