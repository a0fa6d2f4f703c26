/*
 * Turns records into tables and other values into indented JSON. A list gathers its rows in one
 * table, either from decoded records or from cells read straight out of a page body, and nothing
 * is printed until `print` is called. Single records are printed at once, while watch events are
 * returned as text for the caller to show. The writer itself has no state, so one constant
 * instance serves every caller.
 */
#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/status.hpp"
#include "format/json_text.hpp"
#include "output/record_list_table.hpp"
#include "output/record_table.hpp"
#include "output/writers.hpp"

// The human format: records as tables as wide as the terminal, values as pretty JSON.

namespace korvane::output {
namespace {

using nlohmann::json;

class HumanList final : public HeldList {
  public:
    HumanList(std::optional<std::vector<std::string>> columns, std::string_view empty_text)
        : table_(std::move(columns)), empty_text_(empty_text) {}

    void add(std::span<const json> records) override {
        for (const json& record : records) table_.add(record);
    }

    // The cells are taken as the page has them; they are made terminal-safe when kept.
    [[nodiscard]] bool reads_raw_pages() const override { return true; }

    // When the reader gives no cells, this returns before the table is touched, so no row of that
    // page is held. Otherwise the rows are added in page order, and only the count and the first
    // and last ids are reported back.
    std::optional<PageText> add_body(RawPageReader& reader, std::string_view body) override {
        auto cells = reader.read_cells(body);
        if (!cells) return std::nullopt;
        for (std::size_t r = 0; r < cells->count; ++r) table_.add_cells(cells->record(r));
        PageText page;
        page.count = cells->count;
        page.first_sys_id = std::move(cells->first_sys_id);
        page.last_sys_id = std::move(cells->last_sys_id);
        return page;
    }

    [[nodiscard]] std::uint64_t count() const override { return table_.size(); }
    [[nodiscard]] std::uint64_t held_bytes() const override { return table_.held_bytes(); }

    // Printing the table returns no result, so this reports success whenever it returns.
    [[nodiscard]] Result<void> print(const Printer& printer) const override {
        table_.print(printer.io, printer.env, printer.settings.colour, empty_text_);
        return {};
    }

  private:
    RecordListTable table_;
    // An owned copy, since the list is printed later than the view passed in need last.
    std::string empty_text_;
};

class HumanWriter final : public Writer {
  public:
    // A value that is no record reads best as the JSON it is.
    void document(const json& value, const Sink& sink, bool /*terminal*/) const override {
        sink(format::json_text(value, 2) + "\n");
    }

    void record(const Printer& printer, json record) const override {
        print_record(printer.io, printer.env, record, printer.settings.colour);
    }

    [[nodiscard]] std::unique_ptr<HeldList> list(bool /*terminal*/,
                                                 std::optional<std::vector<std::string>> columns,
                                                 std::string_view empty_text) const override {
        return std::make_unique<HumanList>(std::move(columns), empty_text);
    }

    [[nodiscard]] std::string watch_event(const console::OutputSettings& settings,
                                          const WatchEvent& event,
                                          std::size_t width) const override {
        // An event with a record gives the opening text: the title, then the whole record. One
        // without gives a table with a row for each changed field, its columns fixed in the order
        // field, before, after.
        if (event.record) {
            return fmt::format("Watching {}. Press Ctrl-C to stop.\n\n", event.incident) +
                   render_record(*event.record, settings.colour, width);
        }
        const std::vector<json> rows(event.changes.begin(), event.changes.end());
        const std::vector<std::string> columns = {"field", "before", "after"};
        return fmt::format("\n{} changed\n", highlight(settings, event.incident)) +
               render_record_list(rows, columns, settings.colour, "No records found.", width);
    }
};

const HumanWriter kWriter;

}  // namespace

const Writer& human_writer() { return kWriter; }

}  // namespace korvane::output
