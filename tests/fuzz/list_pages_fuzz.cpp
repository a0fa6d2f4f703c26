#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/envelope.hpp"
#include "output/csv_writer.hpp"
#include "output/held_csv.hpp"
#include "output/list_pages.hpp"
#include "output/record_list_table.hpp"
#include "output/render.hpp"
#include "support/page_compare.hpp"

namespace {

using korvane::output::PageFormat;

// The records as two pages of a CSV list, each held under its own header, must come out as the
// whole list renders: the rows of the page whose header is narrower are moved to their columns.
void check_held_csv(std::string_view body) {
    const auto records = korvane::api::Envelope::from_value_list(body);
    if (!records) return;
    const std::span<const nlohmann::json> all(*records);
    const std::size_t split = body.size() % (all.size() + 1);
    korvane::output::HeldCsv held;
    std::string buffer;
    for (auto part : {all.first(split), all.subspan(split)}) {
        auto page = korvane::output::page_text(part, PageFormat::Csv, nullptr, buffer);
        held.add(page.text, page.header, page.count);
    }
    std::string out;
    if (!held.write([&](std::string_view piece) { out += piece; }, false)) __builtin_trap();
    const korvane::console::OutputSettings csv{true, false, false,
                                               korvane::console::OutputFormat::Csv};
    const std::string expected = korvane::output::render_to_string(
        csv, {{"count", all.size()}, {"result", nlohmann::json(*records)}});
    if (out != expected) {
        std::fprintf(stderr, "held CSV differs: \"%s\", whole \"%s\"\n", out.c_str(),
                     expected.c_str());
        __builtin_trap();
    }
}

// What the raw reader takes as table cells are the decoded records' cells, and a table gathered
// from them, with its own columns or requested ones, is the decoded records' table.
void check_cells(korvane::output::RawPageReader& reader, std::string_view body) {
    const auto outcome = korvane::testing::compare_cells(reader, body);
    if (outcome.fault) {
        std::fprintf(stderr, "cells: %s\n", outcome.fault->c_str());
        __builtin_trap();
    }
    if (!outcome.raw_taken) return;
    const std::string input = korvane::testing::padded_body(body);
    const auto cells = reader.read_cells(input);
    const auto records = korvane::api::Envelope::from_value_list(body);
    using Columns = std::optional<std::vector<std::string>>;
    for (const Columns& columns : {Columns(), Columns({"number", "sys_id", "a", "zzz"})}) {
        korvane::output::RecordListTable table(columns);
        for (std::size_t r = 0; r < cells->count; ++r) table.add_cells(cells->record(r));
        const std::string raw = table.render(true, "none", 72);
        const std::string decoded =
            korvane::output::render_record_list(*records, columns, true, "none", 72);
        if (raw != decoded) {
            std::fprintf(stderr, "table differs: raw\n%s\ndecoded\n%s\n", raw.c_str(),
                         decoded.c_str());
            __builtin_trap();
        }
    }
}

}  // namespace

// The raw page reader may decline any body, but what it takes must come out exactly as the
// decoded records render, in every format and under an earlier page's CSV header too, and as the
// human table's cells.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One reader for the whole run, as a listing keeps one across its pages.
    static const auto reader = korvane_make_raw_page_reader();
    static const std::vector<std::string> header = {"a", "b", "number", "state"};
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto check = [&](PageFormat format, const std::vector<std::string>* csv_header) {
        auto outcome = korvane::testing::compare_page(*reader, body, format, csv_header);
        if (outcome.fault) {
            std::fprintf(stderr, "format %d%s: %s\n", static_cast<int>(format),
                         csv_header ? " under a header" : "", outcome.fault->c_str());
            __builtin_trap();
        }
    };
    check(PageFormat::Json, nullptr);
    check(PageFormat::JsonLines, nullptr);
    check(PageFormat::Csv, nullptr);
    check(PageFormat::Csv, &header);
    check(PageFormat::Yaml, nullptr);
    check_held_csv(body);
    check_cells(*reader, body);
    return 0;
}
