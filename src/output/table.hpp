#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/streams.hpp"
#include "output/sink.hpp"
#include "output/table_layout.hpp"
#include "util/environment.hpp"

// The bordered human table: a header of the column labels, then one row per record, each cell
// styled (see `cell_style.hpp`) and laid out in its column (see `table_layout.hpp`). A table is
// written as it is made, never held whole. The render_* functions are pure (explicit width and
// colour flag); the printers take the width from the run (its COLUMNS, else the width of its
// terminal) and write through the stdout writer, which ends the run itself on a failed write.

namespace korvane::output {

/// The table width: `COLUMNS` when it is a number from 0 to 65535 (a leading "+" allowed), else
/// the terminal's column count, else 120; clamped to 72..160.
std::size_t table_width_from(std::optional<std::string_view> columns_env,
                             std::optional<std::size_t> terminal_columns);
/// `table_width_from` with the run's COLUMNS (`env`) and the width of the terminal that `io`'s
/// stdout, stderr or stdin is (`Streams::terminal_columns`), asked only when COLUMNS is unusable.
std::size_t table_width(const util::Environment& env, const console::Streams& io);
/// The width a table has when nothing says otherwise.
inline constexpr std::size_t kFallbackTableWidth = 120;

/// What a row reader gives for a cell whose display width it does not know.
inline constexpr std::size_t kUnknownWidth = std::numeric_limits<std::size_t>::max();

/// Hands out the texts of one row, one per column, valid until the next call, and their display
/// widths where the reader knows them (`kUnknownWidth` where it does not).
using RowReader = std::function<void(std::size_t row, std::span<std::string_view> cells,
                                     std::span<std::size_t> widths)>;

/// The bordered table (see `render_table`) of `row_count` rows whose terminal-safe texts
/// `read_row` gives, and a line feed after it when `line_feed`, handed to `sink` piece by piece
/// (a table of up to 64 KiB in one piece, as a terminal shows it best). `measured`: each column's
/// cells measured (see `ColumnExtent`), with a cap of at least `width`; the rows are read once
/// more to weigh their words when even the longest words do not fit (see `column_widths`).
void write_safe_table(std::span<const std::string> columns, std::vector<ColumnExtent> measured,
                      std::size_t row_count, const RowReader& read_row, bool colour,
                      std::size_t width, bool line_feed, const Sink& sink);

/// The bordered table of rows whose raw texts `read_row` gives (see `write_safe_table`). The rows
/// are read twice, to measure and to write, so that a list keeps its cells once and no view of
/// them per row.
void write_table(std::span<const std::string> columns, std::size_t row_count,
                 const RowReader& read_row, bool colour, std::size_t width, bool line_feed,
                 const Sink& sink);

/// The bordered table (no final line feed): a header of the column labels
/// (`column_header` with the printed-table labels) and one row per
/// entry of `rows` (one text per column), every text terminal-safe, cells wrapped so that each
/// line fits `width` display columns when the columns allow it. No escape sequence at all when
/// `colour` is off.
std::string render_table(std::span<const std::string> columns,
                         std::span<const std::vector<std::string>> rows, bool colour,
                         std::size_t width);

/// What `write` hands its sink, as one text. The pieces are joined once at the end: a string
/// grown as they come would briefly hold three times the text each time it moves to a larger
/// buffer.
std::string collect_table(const std::function<void(const Sink&)>& write);

/// A sink that writes through the stdout writer, which ends the run itself on a failed write.
Sink stdout_sink(console::Streams& io);

}  // namespace korvane::output
