/*
 * Turns one JSON record into text. An object becomes a two-column table with one row per member,
 * and any other value becomes a single line of cell text. Both entry points run the same writer:
 * one collects its pieces in a string, the other passes them on to stdout.
 */
#include "output/record_table.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "output/cell_text.hpp"
#include "output/table.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

// What `render_record` gives, handed to `sink`.
void write_record(const json& record, bool colour, std::size_t width, const Sink& sink) {
    if (!record.is_object()) {
        std::string storage;
        sink(util::terminal_safe(cell_view(record, storage)) + "\n");
        return;
    }
    const std::vector<std::string> columns = {"FIELD", "VALUE"};
    // The values are shown from the record itself; only texts made for a cell are stored.
    std::vector<std::string> storage(record.size());
    // These views point into the record and into `storage`, so both must stay unchanged until
    // `write_table` returns. `storage` gets its full size up front, because growing it could move
    // its strings and leave earlier views dangling.
    std::vector<std::array<std::string_view, 2>> rows;
    rows.reserve(record.size());
    for (const auto& [key, value] : record.items())
        rows.push_back({key, cell_view(value, storage[rows.size()])});
    const RowReader read_row = [&rows](std::size_t row, std::span<std::string_view> cells,
                                       std::span<std::size_t>) {
        std::copy(rows[row].begin(), rows[row].end(), cells.begin());
    };
    write_table(columns, rows.size(), read_row, colour, width, true, sink);
}

}  // namespace

std::string render_record(const json& record, bool colour, std::size_t width) {
    return collect_table([&](const Sink& sink) { write_record(record, colour, width, sink); });
}

void print_record(console::Streams& io, const util::Environment& env, const json& record,
                  bool colour) {
    write_record(record, colour, table_width(env, io), stdout_sink(io));
}

}  // namespace korvane::output
