/*
 * Draws a bordered table in two stages: the columns are measured, then lines are built in a buffer
 * that goes to the sink in chunks. `write_table` measures the raw rows and keeps terminal-safe
 * copies of the cells that need one; `write_safe_table` adds the headers, settles the widths and
 * drives `TableWriter`. Rows are read again rather than stored, so a reader must give the same
 * texts on each pass. `render_table` takes the same path into a string through `collect_table`.
 */
#include "output/table.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "output/cell_style.hpp"
#include "output/record_view.hpp"
#include "output/table_layout.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

constexpr std::size_t kMinWidth = 72;
constexpr std::size_t kMaxWidth = 160;

std::vector<ColumnStyle> column_styles(std::span<const std::string> columns, bool colour) {
    std::vector<ColumnStyle> styles;
    styles.reserve(columns.size());
    for (const std::string& column : columns) styles.emplace_back(column, colour);
    return styles;
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out.append(piece);
    return out;
}

// The 2 added to each width covers the spaces `put_line` sets around a cell, so rules and rows
// line up. Widths 3 and 5 give 5 + 7 line pieces, one junction and two ends: 15 columns, which is
// the 8 of content plus the 3 * n + 1 that `column_widths` sets aside.
std::string rule(const std::vector<std::size_t>& widths, std::string_view left,
                 std::string_view line, std::string_view middle, std::string_view right) {
    std::string out(left);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) out.append(middle);
        out.append(repeat(line, widths[i] + 2));
    }
    out.append(right);
    return out;
}

// Bytes gathered before they go to the sink: a table is written as it is made, never held whole.
constexpr std::size_t kChunk = 64 * 1024;

// A cell on its way out: its terminal-safe text, the escape sequence that styles it and, where
// it has been measured, its display width (as `width_up_to` gives it with the column's width).
struct ShownCell {
    std::string_view text;
    std::string_view prefix;
    std::size_t width = kUnknownWidth;
};

class TableWriter {
    static constexpr std::string_view kBorder = "\u2502";
    static constexpr std::string_view kSeparator = "\u2506";

  public:
    TableWriter(const Sink& sink, const std::vector<std::size_t>& widths)
        : sink_(sink), widths_(widths) {
        // Leaves room past the chunk limit, since the check for a flush comes after a line has
        // been added.
        out_.reserve(kChunk + 1024);
    }

    void append(std::string_view text) { out_.append(text); }

    // The row's cells side by side, as many lines as its tallest cell needs.
    void row(const std::vector<ShownCell>& cells) {
        // `lines_` and `pieces_` are members so that their storage is reused from row to row.
        lines_.clear();
        for (std::size_t i = 0; i < cells.size(); ++i)
            lines_.push_back(CellLines::of(cells[i].text, cells[i].width, widths_[i]));
        pieces_.assign(cells.size(), {});
        while (true) {
            bool any = false;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                Piece& piece = pieces_[i];
                piece = {};
                // `next` must stand before `any`: the other way round, `||` would skip it once one
                // cell had given a line, and the cells to its right would lose theirs. A cell that
                // has run out keeps the empty piece and is padded to blanks.
                any = lines_[i].next(piece.text, piece.width) || any;
            }
            if (!any) return;
            line(cells);
        }
    }

    // A row whose cells each fit their column on one line (see `ShownCell::width`): what `row`
    // writes of it.
    void single_line_row(const std::vector<ShownCell>& cells) {
        put_line(cells, [&cells](std::size_t i) { return Piece{cells[i].text, cells[i].width}; });
    }

    // The sink gets a view of the buffer that is overwritten by later lines, so it must use or
    // copy the bytes before it returns. An empty buffer is not handed on.
    void flush() {
        if (!out_.empty()) sink_(out_);
        out_.clear();
    }

  private:
    struct Piece {
        std::string_view text;
        std::size_t width = 0;
    };

    void line(const std::vector<ShownCell>& cells) {
        put_line(cells, [this](std::size_t i) { return pieces_[i]; });
    }

    // One line of the row: each cell's piece (`piece_of(i)`) in its style, padded to its column;
    // made in room taken once, since a line is many short pieces.
    template <class PieceOf>
    void put_line(const std::vector<ShownCell>& cells, PieceOf piece_of) {
        constexpr std::string_view kReset = "\x1b[0m";
        // An upper bound in bytes: it counts a separator, a reset and a full column of padding for
        // each cell, needed or not. Unstyled cells "ab" and "x" in widths 3 and 5 reserve 7 + 14 +
        // 15 = 36 bytes and use 22; the callback returns the real end, which trims the string.
        // `piece_of` is called in both passes and must give the same piece each time.
        std::size_t room = 2 * kBorder.size() + 1;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            room += kSeparator.size() + 2 + cells[i].prefix.size() + piece_of(i).text.size() +
                    kReset.size() + widths_[i];
        }
        const std::size_t start = out_.size();
        out_.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
            char* at = data + start;
            auto put = [&at](std::string_view bytes) {
                // An empty view may have no data at all.
                if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
                at += bytes.size();
            };
            put(kBorder);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const Piece piece = piece_of(i);
                const std::string_view prefix = cells[i].prefix;
                if (i > 0) put(kSeparator);
                *at++ = ' ';
                // An empty piece gets no escape sequences, and the reset comes before the padding,
                // so the style covers the text alone.
                const bool styled = !piece.text.empty() && !prefix.empty();
                if (styled) put(prefix);
                put(piece.text);
                if (styled) put(kReset);
                // Padding counts display columns, not bytes. The test also keeps the unsigned
                // subtraction from wrapping round if a piece is wider than its column.
                if (piece.width < widths_[i]) {
                    std::memset(at, ' ', widths_[i] - piece.width);
                    at += widths_[i] - piece.width;
                }
                *at++ = ' ';
            }
            put(kBorder);
            *at++ = '\n';
            return static_cast<std::size_t>(at - data);
        });
        // Checked after whole lines only, so no line is split between two calls of the sink.
        if (out_.size() >= kChunk) flush();
    }

    const Sink& sink_;
    const std::vector<std::size_t>& widths_;
    std::string out_;
    std::vector<CellLines> lines_;
    std::vector<Piece> pieces_;
};

// Reads the rows of a table given as texts; a row shorter than the columns has empty cells.
RowReader text_rows(std::span<const std::vector<std::string>> rows) {
    // The span is copied but the strings are not, so the rows must outlive the reader. Widths are
    // left untouched, which keeps the `kUnknownWidth` the callers filled in; texts beyond the last
    // column are ignored.
    return [rows](std::size_t row, std::span<std::string_view> cells, std::span<std::size_t>) {
        const std::vector<std::string>& texts = rows[row];
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = i < texts.size() ? std::string_view(texts[i]) : std::string_view();
    };
}

// Takes the whole text or nothing: "80" and "+80" give 80, while "", "+", "++80", "80x", "-5" and
// 65536 give none. The plus is removed by hand because `from_chars` does not accept one, and a
// number too large for `unsigned` comes back as an error in `ec`.
std::optional<std::size_t> parse_columns(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return value;
}

}  // namespace

std::size_t table_width_from(std::optional<std::string_view> columns_env,
                             std::optional<std::size_t> terminal) {
    std::size_t width = kFallbackTableWidth;
    if (auto parsed = columns_env ? parse_columns(*columns_env) : std::nullopt) {
        width = *parsed;
    } else if (terminal) {
        width = *terminal;
    }
    // The limits hold for every source: COLUMNS of "0" gives 72 and "200" gives 160, while "abc"
    // with no terminal gives 120.
    return std::clamp(width, kMinWidth, kMaxWidth);
}

std::size_t table_width(const util::Environment& env, const console::Streams& io) {
    const std::optional<std::string_view> columns_env = env.get("COLUMNS");
    // A usable COLUMNS wins: the terminal is not asked then.
    if (columns_env && parse_columns(*columns_env)) return table_width_from(columns_env, {});
    return table_width_from(columns_env, io.terminal_columns());
}

std::string render_table(std::span<const std::string> columns,
                         std::span<const std::vector<std::string>> rows, bool colour,
                         std::size_t width) {
    return collect_table([&](const Sink& sink) {
        write_table(columns, rows.size(), text_rows(rows), colour, width, false, sink);
    });
}

void write_safe_table(std::span<const std::string> columns, std::vector<ColumnExtent> measured,
                      std::size_t row_count, const RowReader& read_row, bool colour,
                      std::size_t width, bool line_feed, const Sink& sink) {
    const std::size_t n = columns.size();
    // The header cells are shown as views into these strings, so they must stay in place until the
    // header row is written.
    std::vector<std::string> headers;
    headers.reserve(n);
    for (const std::string& column : columns)
        headers.push_back(column_header(column, HeaderLabels::PrintedTable));
    // Past the table's width a cell's width changes nothing: it is wrapped in any case.
    for (std::size_t i = 0; i < n; ++i) measured[i].add(headers[i], width);
    // Handed over as a function because it costs another pass over all rows: `column_widths` calls
    // it only when the longest words together exceed the room. The header counts as one more text
    // of its column.
    const auto spread_words = [&] {
        std::vector<WordSpread> spreads(n);
        for (std::size_t i = 0; i < n; ++i) spreads[i].add(headers[i]);
        std::vector<std::string_view> texts(n);
        std::vector<std::size_t> widths(n, kUnknownWidth);
        for (std::size_t r = 0; r < row_count; ++r) {
            read_row(r, texts, widths);
            for (std::size_t i = 0; i < n; ++i) spreads[i].add(texts[i]);
        }
        return spreads;
    };
    const std::vector<std::size_t> widths = column_widths(measured, width, spread_words);

    TableWriter out(sink, widths);
    std::vector<ShownCell> shown(n);
    out.append(rule(widths, "\u250c", "\u2500", "\u252c", "\u2510") + "\n");
    const std::string header_prefix = colour ? style_prefix(CellColor::Cyan, true) : "";
    for (std::size_t i = 0; i < n; ++i) {
        shown[i].text = headers[i];
        shown[i].prefix = header_prefix;
    }
    out.row(shown);
    out.append(rule(widths, "\u255e", "\u2550", "\u256a", "\u2561") + "\n");
    const std::vector<ColumnStyle> styles = column_styles(columns, colour);
    std::vector<std::string_view> cells(n);
    // Not reset between rows: a reader that sets a cell's width in one row must set it in every
    // row, to `kUnknownWidth` where it has none, or the old width would be taken for the new text.
    std::vector<std::size_t> known(n, kUnknownWidth);
    for (std::size_t r = 0; r < row_count; ++r) {
        read_row(r, cells, known);
        bool one_line = true;
        for (std::size_t i = 0; i < n; ++i) {
            ShownCell& cell = shown[i];
            cell.text = cells[i];
            cell.prefix = styles[i].prefix(cell.text);
            // A width the reader gave saves measuring. Otherwise the column's width is the cap, as
            // it only matters whether the text fits and, if so, how much padding it needs.
            cell.width = known[i] != kUnknownWidth ? known[i] : shown_width(cell.text, widths[i]);
            one_line = one_line && fits_one_line(cell.width, widths[i]);
        }
        // When every cell fits, the row skips the splitting into lines that `row` does.
        if (one_line) {
            out.single_line_row(shown);
        } else {
            out.row(shown);
        }
    }
    out.append(rule(widths, "\u2514", "\u2500", "\u2534", "\u2518"));
    if (line_feed) out.append("\n");
    out.flush();
}

void write_table(std::span<const std::string> columns, std::size_t row_count,
                 const RowReader& read_row, bool colour, std::size_t width, bool line_feed,
                 const Sink& sink) {
    const std::size_t n = columns.size();
    // Terminal-safe copies only of the cells that need a change, by their place in the table
    // (row * n + column) in order; the rest are shown in place.
    std::vector<std::pair<std::size_t, std::string>> safe_copies;
    std::string scratch;
    std::vector<std::string_view> cells(n);
    std::vector<std::size_t> known(n, kUnknownWidth);
    std::vector<ColumnExtent> measured(n);
    for (std::size_t r = 0; r < row_count; ++r) {
        read_row(r, cells, known);
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view text = util::terminal_safe_view(cells[i], scratch);
            // A view into `scratch` means the text had to be changed. `text` is then pointed at
            // the stored string, because moving a short string copies its characters and would
            // leave the old view on `scratch`.
            if (text.data() == scratch.data()) {
                text = safe_copies.emplace_back(r * n + i, std::move(scratch)).second;
            }
            measured[i].add(text, width);
        }
    }
    // Reads the raw row, then replaces the cells that have a copy. The copies were added row by
    // row, so their keys are sorted and can be searched: with 3 columns, row 2 owns keys 6 to 8,
    // and key 7 is its column 1. The views into `safe_copies` stay valid because nothing is added
    // to it after the measuring pass.
    const RowReader read_safe = [&](std::size_t row, std::span<std::string_view> out,
                                    std::span<std::size_t> widths) {
        read_row(row, out, widths);
        auto copy =
            std::lower_bound(safe_copies.begin(), safe_copies.end(), row * n,
                             [](const auto& held, std::size_t at) { return held.first < at; });
        for (; copy != safe_copies.end() && copy->first < (row + 1) * n; ++copy)
            out[copy->first - row * n] = copy->second;
    };
    write_safe_table(columns, std::move(measured), row_count, read_safe, colour, width, line_feed,
                     sink);
}

std::string collect_table(const std::function<void(const Sink&)>& write) {
    std::vector<std::string> pieces;
    std::size_t size = 0;
    write([&](std::string_view bytes) {
        // Copied, since the bytes are the writer's buffer and do not outlast the call.
        pieces.emplace_back(bytes);
        size += bytes.size();
    });
    std::string out;
    out.reserve(size);
    for (std::string& piece : pieces) {
        out.append(piece);
        // Swapping with an empty string releases the piece's memory as soon as it is joined;
        // `clear` would keep it until the end.
        std::string().swap(piece);
    }
    return out;
}

// Holds `io` by reference, so the streams must outlive the sink.
Sink stdout_sink(console::Streams& io) {
    return [&io](std::string_view bytes) { io.write_stdout(bytes); };
}

}  // namespace korvane::output
