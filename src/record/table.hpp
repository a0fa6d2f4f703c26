#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/streams.hpp"
#include "util/environment.hpp"

// Human record tables: records and record lists as bordered text tables that fit the terminal.
// The render_* functions are pure (explicit width and colour flag); the print_* functions take the
// width from the run (its COLUMNS, else the width of its terminal) and write through the stdout
// writer, which ends the run itself on a failed write.

namespace korvane::record {

/// The foreground colours a cell can have.
enum class CellColor : std::uint8_t { Cyan, Red, Yellow, DarkGrey };

/// One cell: its text and, only when colour is on, its style.
struct Cell {
    std::string text;
    std::optional<CellColor> color;
    bool bold = false;

    friend bool operator==(const Cell&, const Cell&) = default;
};

/// The text a value shows in a table cell: "—" for null and blank text, "Yes"/"No",
/// numbers as JSON, a reference object's `display_value` (else `value`) text, other
/// objects and arrays as compact JSON. Not yet terminal-safe: the renderer makes it so.
std::string cell_text(const nlohmann::json& value);

/// The styled cell of `column` (number cyan bold, priority 1 red bold and 2 yellow, sys_id and
/// the timestamps dark grey); unstyled when `colour` is off.
Cell table_cell(std::string_view column, std::string text, bool colour);

/// The columns of a record list: the requested ones when the list is non-empty, else the first
/// six of number, name, short_description, state, priority, sys_updated_on, sys_id present in
/// any record, else the first six member names in byte order.
std::vector<std::string> record_list_columns(
    std::span<const nlohmann::json> records,
    const std::optional<std::vector<std::string>>& requested);

/// The table width: `COLUMNS` when it is a number from 0 to 65535 (a leading "+" allowed), else
/// the terminal's column count, else 120; clamped to 72..160.
std::size_t table_width_from(std::optional<std::string_view> columns_env,
                             std::optional<std::size_t> terminal_columns);
/// `table_width_from` with the run's COLUMNS (`env`) and the width of the terminal that `io`'s
/// stdout, stderr or stdin is (`Streams::terminal_columns`), asked only when COLUMNS is unusable.
std::size_t table_width(const util::Environment& env, const output::Streams& io);

/// The bordered table (no final line feed): a header of the column labels
/// (`output::column_header` with the printed-table labels) and one row per
/// entry of `rows` (one text per column), every text terminal-safe, cells wrapped so that each
/// line fits `width` display columns when the columns allow it. No escape sequence at all when
/// `colour` is off.
std::string render_table(std::span<const std::string> columns,
                         std::span<const std::vector<std::string>> rows, bool colour,
                         std::size_t width);

/// What `print_record` writes: an object as a FIELD / VALUE table, any other value as its cell
/// text; with a final line feed.
std::string render_record(const nlohmann::json& record, bool colour, std::size_t width);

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
    [[nodiscard]] std::size_t size() const { return rows_.size(); }
    /// About the memory the rows take: their texts and the strings that hold them.
    [[nodiscard]] std::uint64_t held_bytes() const { return held_bytes_; }

    /// See `render_record_list`.
    [[nodiscard]] std::string render(bool colour, std::string_view empty_text,
                                     std::size_t width) const;
    /// See `print_record_list`.
    void print(output::Streams& io, const util::Environment& env, bool colour,
               std::string_view empty_text) const;

  private:
    void write(bool colour, std::string_view empty_text, std::size_t width,
               const std::function<void(std::string_view)>& sink) const;

    struct Row {
        /// (column, cell text) of the members kept.
        std::vector<std::pair<std::string, std::string>> cells;
        /// The whole record's cell text, kept only while no record has shown a member.
        std::optional<std::string> whole;
    };

    void keep(Row row);

    std::optional<std::vector<std::string>> requested_;
    /// Every member name seen, for the default columns.
    std::set<std::string> present_;
    std::vector<Row> rows_;
    std::uint64_t held_bytes_ = 0;
};

/// Prints one record (see `render_record`), `table_width(env, io)` wide.
void print_record(output::Streams& io, const util::Environment& env, const nlohmann::json& record,
                  bool colour);
/// Prints a record list with the requested or default columns, or `empty_text`,
/// `table_width(env, io)` wide.
void print_record_list(output::Streams& io, const util::Environment& env,
                       std::span<const nlohmann::json> records,
                       const std::optional<std::vector<std::string>>& requested, bool colour,
                       std::string_view empty_text);
/// `print_record_list` with the empty-list text "No records found.".
void print_records(output::Streams& io, const util::Environment& env,
                   std::span<const nlohmann::json> records,
                   const std::optional<std::vector<std::string>>& requested, bool colour);

}  // namespace korvane::record
