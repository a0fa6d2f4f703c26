#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/streams.hpp"
#include "output/cell_value.hpp"
#include "output/sink.hpp"
#include "output/table_layout.hpp"
#include "output/text_arena.hpp"
#include "util/environment.hpp"

// A record list as a human table (see `table.hpp`), with the requested columns or those that
// `record_list_columns` picks.

namespace korvane::output {

/// What `print_record_list` writes: the empty-list text when there are no records, else the
/// table; with a final line feed.
std::string render_record_list(std::span<const nlohmann::json> records,
                               const std::optional<std::vector<std::string>>& requested,
                               bool colour, std::string_view empty_text, std::size_t width);

/// A record list table gathered record by record, for lists that arrive page by page: it keeps
/// only the cell texts of the columns it may still show (the requested ones, else those that
/// `record_list_columns` could still pick), and renders exactly what `render_record_list` gives
/// for all the records at once.
class RecordListTable {
  public:
    explicit RecordListTable(std::optional<std::vector<std::string>> requested);

    void add(const nlohmann::json& record);
    /// Adds a record that is an object, given as its members: in byte order of their names, each
    /// name once (as a decoded object holds them), each value as `cell_value` describes it.
    /// The same row as `add` of the decoded record.
    void add_cells(std::span<const NamedCell> members);
    [[nodiscard]] std::size_t size() const { return rows_.size(); }
    /// About the memory the rows take: their texts (as they came) and the entries that find them.
    [[nodiscard]] std::uint64_t held_bytes() const { return held_bytes_; }

    /// See `render_record_list`.
    [[nodiscard]] std::string render(bool colour, std::string_view empty_text,
                                     std::size_t width) const;
    /// See `print_record_list`.
    void print(console::Streams& io, const util::Environment& env, bool colour,
               std::string_view empty_text) const;

  private:
    void write(bool colour, std::string_view empty_text, std::size_t width, const Sink& sink) const;

    /// One kept cell: its column and the size of its text, which follows the texts of the
    /// row's cells before it. A text of 2 GiB or more is kept as pieces of the same column.
    struct HeldCell {
        /// The top bit of `sized`: the whole text is printable ASCII, its width its size.
        static constexpr std::uint32_t kPlain = std::uint32_t{1} << 31;

        /// The requested column's place; else a preferred name's place among the preferred
        /// names, `kWhole` for the whole record, or another name's place in `name_places_`.
        std::uint32_t column;
        /// The size, and `kPlain`.
        std::uint32_t sized;

        [[nodiscard]] std::size_t size() const { return sized & ~kPlain; }
        [[nodiscard]] bool plain() const { return (sized & kPlain) != 0; }
    };
    /// One row: where its cell texts start and its first cell in `cells_`.
    struct HeldRow {
        const char* text;
        std::size_t first_cell;
    };

    /// The column of the whole record's text, after those of the seven preferred names.
    static constexpr std::uint32_t kWhole = 7;
    /// The first column of the other names.
    static constexpr std::uint32_t kOthers = kWhole + 1;

    /// The column of a member name outside the requested columns.
    std::uint32_t column_of(std::string_view name);
    /// Keeps `pending_` as the next row.
    void keep();
    /// The terminal-safe texts of row `row` in `out`, one per table column, "—" where the row has
    /// no cell, and in `widths` their display widths where they are known (else the largest
    /// `std::size_t`); `slots` gives the table column of each kept column (or none).
    void read_row(std::size_t row, std::span<const std::size_t> slots,
                  std::span<std::string_view> out, std::span<std::size_t> widths) const;

    std::optional<std::vector<std::string>> requested_;
    /// Every member name seen, for the default columns.
    std::set<std::string, std::less<>> present_;
    /// Which preferred names `present_` holds, one bit per place.
    std::uint32_t preferred_present_ = 0;
    /// The columns of the other names kept.
    std::map<std::string, std::uint32_t, std::less<>> name_places_;
    TextArena texts_;
    // Deques grow without moving what they hold, so a long list never needs twice its entries.
    std::deque<HeldCell> cells_;
    std::deque<HeldRow> rows_;
    std::uint64_t held_bytes_ = 0;
    // The record being added: its cells and the texts made for them.
    struct PendingCell {
        std::uint32_t column;
        std::string_view text;
        /// Set by `keep`: the text is printable ASCII.
        bool plain = false;
    };
    std::vector<PendingCell> pending_;
    std::vector<std::string> made_;
    std::vector<NamedCell> members_;
    /// Each kept column's terminal-safe texts, measured.
    std::vector<ColumnExtent> measured_;
    /// The terminal-safe copies of the record's cells that need one.
    std::vector<std::string> safe_;
    /// Requested columns: where each was found among the members of the record before, tried
    /// first on the next one, which nearly always has the same names.
    std::vector<std::size_t> found_at_;
};

/// Prints a record list with the requested or default columns, or `empty_text`,
/// `table_width(env, io)` wide.
void print_record_list(console::Streams& io, const util::Environment& env,
                       std::span<const nlohmann::json> records,
                       const std::optional<std::vector<std::string>>& requested, bool colour,
                       std::string_view empty_text);
/// `print_record_list` with the empty-list text "No records found.".
void print_records(console::Streams& io, const util::Environment& env,
                   std::span<const nlohmann::json> records,
                   const std::optional<std::vector<std::string>>& requested, bool colour);

}  // namespace korvane::output
