#include "output/table.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <set>

#include "field/field.hpp"
#include "format/json_number.hpp"
#include "output/record_view.hpp"
#include "util/grapheme.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

constexpr std::string_view kEmpty = "\u2014";
constexpr std::size_t kMinWidth = 72;
constexpr std::size_t kMaxWidth = 160;
constexpr std::size_t kFallbackWidth = 120;
constexpr std::size_t kMaxDefaultColumns = 6;
constexpr std::array<std::string_view, 7> kDefaultColumns = {
    "number", "name", "short_description", "state", "priority", "sys_updated_on", "sys_id"};

std::string compact_json(const json& value) {
    try {
        return format::compact_dump(value);
    } catch (const json::exception&) {
        return "?";
    }
}

// The cell text of a value (see `cell_text`) without a copy of a text that it can point into;
// a text made for it is kept in `storage`.
std::string_view cell_view(const json& value, std::string& storage) {
    return cell_text(cell_value(value, storage));
}

// The display width of the text, counted only until it passes `cap`: exact when it is at most
// `cap`, else some number above it. A cell's width matters only up to the table's.
std::size_t width_up_to(std::string_view text, std::size_t cap) {
    std::size_t width = 0, pos = 0;
    while (pos < text.size() && width <= cap) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            width += util::is_printable_ascii(byte) ? 1 : 0;
            ++pos;
        } else {
            width += static_cast<std::size_t>(util::char_width(util::next_char(text, pos)));
        }
    }
    return width;
}

// The display width of a terminal-safe text as `width_up_to` gives it.
std::size_t shown_width(std::string_view text, std::size_t cap) {
    return util::is_printable_ascii(text) ? text.size() : width_up_to(text, cap);
}

// The lines of one cell, greedily word-wrapped to `width` display columns and handed out one
// at a time: spaces at a break are dropped, a word wider than the column is cut between grapheme
// clusters. Every line is a piece of the text, so a cell of any size is laid out in one pass
// and without a copy.
class CellLines {
  public:
    CellLines(std::string_view text, std::size_t width) : text_(text), width_(width) {}

    /// The lines of a text known to fit its column on one line: that line, `text_width` wide.
    static CellLines one_line(std::string_view text, std::size_t text_width) {
        CellLines lines(text, text_width);
        lines.pos_ = lines.end_ = text.size();
        lines.used_ = text_width;
        return lines;
    }

    /// The next line and its display width; false once every line has been given (there is
    /// always at least one, empty for an empty text).
    bool next(std::string_view& line, std::size_t& line_width);

  private:
    // Hands out the current line and makes [begin, end) of width `used` the current one.
    bool give(std::string_view& line, std::size_t& line_width, std::size_t begin, std::size_t end,
              std::size_t used) {
        line = text_.substr(begin_, end_ - begin_);
        line_width = used_;
        begin_ = begin;
        end_ = end;
        used_ = used;
        return true;
    }
    // Extends the current line to `end` (its pieces follow each other in the text).
    void extend(std::size_t from, std::size_t end, std::size_t width) {
        if (begin_ == end_) begin_ = from;
        end_ = end;
        used_ += width;
    }

    std::string_view text_;
    std::size_t width_;
    // Where the text not yet laid out starts.
    std::size_t pos_ = 0;
    // The line being filled.
    std::size_t begin_ = 0, end_ = 0, used_ = 0;
    // Inside a word wider than the column: its clusters not yet placed.
    bool cutting_ = false;
    util::GraphemeClusters clusters_;
    bool done_ = false;
};

bool CellLines::next(std::string_view& line, std::size_t& line_width) {
    if (done_) return false;
    while (true) {
        if (cutting_) {
            std::size_t from = 0, to = 0, width = 0;
            while (clusters_.next(from, to, width)) {
                if (end_ > begin_ && used_ + width > width_)
                    return give(line, line_width, from, to, width);
                extend(from, to, width);
            }
            cutting_ = false;
        }
        if (pos_ >= text_.size()) break;
        const std::size_t word_start = text_.find_first_not_of(' ', pos_);
        if (word_start == std::string_view::npos) {
            // Trailing spaces stay when they fit.
            const std::size_t spaces = text_.size() - pos_;
            if (used_ + spaces <= width_) extend(pos_, text_.size(), spaces);
            pos_ = text_.size();
            break;
        }
        const std::size_t spaces = word_start - pos_;
        const std::size_t word_end = std::min(text_.find(' ', word_start), text_.size());
        const std::string_view word = text_.substr(word_start, word_end - word_start);
        const std::size_t word_width = shown_width(word, width_);
        const std::size_t from = pos_;
        pos_ = word_end;
        if (used_ + spaces + word_width <= width_) {
            extend(from, word_end, spaces + word_width);
            continue;
        }
        if (word_width <= width_) {
            if (end_ > begin_) return give(line, line_width, word_start, word_end, word_width);
            extend(word_start, word_end, word_width);
            continue;
        }
        clusters_ = util::GraphemeClusters(text_.substr(0, word_end), word_start);
        cutting_ = true;
        if (end_ > begin_) return give(line, line_width, word_start, word_start, 0);
    }
    done_ = true;
    line = text_.substr(begin_, end_ - begin_);
    line_width = used_;
    return true;
}

// The content widths of the columns: their natural widths when the table fits, else a fair
// share of the space, where narrow columns keep their natural width and give the rest to the
// wide ones.
std::vector<std::size_t> column_widths(const std::vector<std::size_t>& natural, std::size_t width) {
    const std::size_t n = natural.size();
    const std::size_t chrome = 3 * n + 1;
    std::size_t budget = width > chrome ? width - chrome : 0;
    std::size_t total = 0;
    for (std::size_t w : natural) total += w;
    if (total <= budget) return natural;

    std::vector<std::size_t> widths(n, 0);
    std::vector<bool> fixed(n, false);
    std::size_t open = n;
    bool changed = true;
    while (changed && open > 0) {
        changed = false;
        const std::size_t share = budget / open;
        for (std::size_t i = 0; i < n; ++i) {
            if (!fixed[i] && natural[i] <= share) {
                widths[i] = natural[i];
                fixed[i] = true;
                budget -= natural[i];
                --open;
                changed = true;
            }
        }
    }
    if (open > 0) {
        const std::size_t share = budget / open;
        std::size_t extra = budget % open;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i]) continue;
            widths[i] = std::max<std::size_t>(1, share + (extra > 0 ? 1 : 0));
            if (extra > 0) --extra;
        }
    }
    return widths;
}

// The style of a cell of `column` that shows `text` (see `table_cell`).
void style_cell(std::string_view column, std::string_view text, bool colour,
                std::optional<CellColor>& color, bool& bold) {
    if (!colour) return;
    if (column == "number") {
        color = CellColor::Cyan;
        bold = true;
    } else if (column == "priority" && text.starts_with('1')) {
        color = CellColor::Red;
        bold = true;
    } else if (column == "priority" && text.starts_with('2')) {
        color = CellColor::Yellow;
    } else if (column == "sys_id" || column == "sys_updated_on" || column == "sys_created_on") {
        color = CellColor::DarkGrey;
    }
}

std::string style_prefix(std::optional<CellColor> color, bool bold) {
    std::string codes;
    if (bold) codes = "1";
    if (color) {
        if (!codes.empty()) codes.push_back(';');
        switch (*color) {
            case CellColor::Cyan:
                codes += "36";
                break;
            case CellColor::Red:
                codes += "31";
                break;
            case CellColor::Yellow:
                codes += "33";
                break;
            case CellColor::DarkGrey:
                codes += "90";
                break;
        }
    }
    return codes.empty() ? std::string() : "\x1b[" + codes + "m";
}

// The escape sequences that style a column's cells, made once for the whole table: only a
// cell's first character can change a column's style (see `style_cell`).
class ColumnStyle {
  public:
    ColumnStyle(std::string_view column, bool colour) {
        const std::string_view starts[] = {"1", "2", ""};
        for (std::size_t i = 0; i < prefixes_.size(); ++i) {
            std::optional<CellColor> color;
            bool bold = false;
            style_cell(column, starts[i], colour, color, bold);
            prefixes_[i] = colour ? style_prefix(color, bold) : "";
        }
    }

    /// The sequence for a cell that shows `text`.
    [[nodiscard]] std::string_view prefix(std::string_view text) const {
        const std::size_t i = text.starts_with('1') ? 0 : text.starts_with('2') ? 1 : 2;
        return prefixes_[i];
    }

  private:
    std::array<std::string, 3> prefixes_;
};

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

using Sink = std::function<void(std::string_view)>;

// Bytes gathered before they go to the sink: a table is written as it is made, never held whole.
constexpr std::size_t kChunk = 64 * 1024;

// A cell on its way out: its terminal-safe text, the escape sequence that styles it and, where
// it has been measured, its display width (as `width_up_to` gives it with the column's width).
struct ShownCell {
    std::string_view text;
    std::string_view prefix;
    std::size_t width = std::numeric_limits<std::size_t>::max();
};

class TableWriter {
    static constexpr std::string_view kBorder = "\u2502";
    static constexpr std::string_view kSeparator = "\u2506";

  public:
    TableWriter(const Sink& sink, const std::vector<std::size_t>& widths)
        : sink_(sink), widths_(widths) {
        out_.reserve(kChunk + 1024);
    }

    void append(std::string_view text) { out_.append(text); }

    // The row's cells side by side, as many lines as its tallest cell needs.
    void row(const std::vector<ShownCell>& cells) {
        lines_.clear();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].width <= widths_[i]) {
                lines_.push_back(CellLines::one_line(cells[i].text, cells[i].width));
            } else {
                lines_.emplace_back(cells[i].text, widths_[i]);
            }
        }
        pieces_.assign(cells.size(), {});
        while (true) {
            bool any = false;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                Piece& piece = pieces_[i];
                piece = {};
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
                const bool styled = !piece.text.empty() && !prefix.empty();
                if (styled) put(prefix);
                put(piece.text);
                if (styled) put(kReset);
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
        if (out_.size() >= kChunk) flush();
    }

    const Sink& sink_;
    const std::vector<std::size_t>& widths_;
    std::string out_;
    std::vector<CellLines> lines_;
    std::vector<Piece> pieces_;
};

// Hands out the texts of one row, one per column, valid until the next call, and their display
// widths where the reader knows them (`kUnknownWidth` where it does not).
using RowReader = std::function<void(std::size_t row, std::span<std::string_view> cells,
                                     std::span<std::size_t> widths)>;
constexpr std::size_t kUnknownWidth = std::numeric_limits<std::size_t>::max();

// The bordered table (see `render_table`) of `row_count` rows whose terminal-safe texts
// `read_row` gives, and a line feed after it when `line_feed`, handed to `sink` piece by piece
// (a table of up to 64 KiB in one piece, as a terminal shows it best). `natural`: each column's
// widest cell, as `width_up_to` measures it with a cap of at least `width`.
void write_safe_table(std::span<const std::string> columns, std::vector<std::size_t> natural,
                      std::size_t row_count, const RowReader& read_row, bool colour,
                      std::size_t width, bool line_feed, const Sink& sink) {
    const std::size_t n = columns.size();
    std::vector<std::string> headers;
    headers.reserve(n);
    for (const std::string& column : columns)
        headers.push_back(column_header(column, HeaderLabels::PrintedTable));
    // Past the table's width a cell's width changes nothing: it is wrapped in any case.
    for (std::size_t i = 0; i < n; ++i)
        natural[i] = std::max({natural[i], std::size_t{1}, width_up_to(headers[i], width)});
    const std::vector<std::size_t> widths = column_widths(natural, width);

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
    std::vector<std::size_t> known(n, kUnknownWidth);
    for (std::size_t r = 0; r < row_count; ++r) {
        read_row(r, cells, known);
        bool one_line = true;
        for (std::size_t i = 0; i < n; ++i) {
            ShownCell& cell = shown[i];
            cell.text = cells[i];
            cell.prefix = styles[i].prefix(cell.text);
            // A cell no wider than its column is one line: the whole text.
            cell.width = known[i] != kUnknownWidth ? known[i] : shown_width(cell.text, widths[i]);
            one_line = one_line && cell.width <= widths[i];
        }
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

// The bordered table of rows whose raw texts `read_row` gives (see `write_safe_table`). The rows
// are read twice, to measure and to write, so that a list keeps its cells once and no view of
// them per row.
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
    std::vector<std::size_t> natural(n, 0);
    for (std::size_t r = 0; r < row_count; ++r) {
        read_row(r, cells, known);
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view text = util::terminal_safe_view(cells[i], scratch);
            if (text.data() == scratch.data()) {
                text = safe_copies.emplace_back(r * n + i, std::move(scratch)).second;
            }
            natural[i] = std::max(natural[i], shown_width(text, width));
        }
    }
    const RowReader read_safe = [&](std::size_t row, std::span<std::string_view> out,
                                    std::span<std::size_t> widths) {
        read_row(row, out, widths);
        auto copy =
            std::lower_bound(safe_copies.begin(), safe_copies.end(), row * n,
                             [](const auto& held, std::size_t at) { return held.first < at; });
        for (; copy != safe_copies.end() && copy->first < (row + 1) * n; ++copy)
            out[copy->first - row * n] = copy->second;
    };
    write_safe_table(columns, std::move(natural), row_count, read_safe, colour, width, line_feed,
                     sink);
}

// Reads the rows of a table given as texts; a row shorter than the columns has empty cells.
RowReader text_rows(std::span<const std::vector<std::string>> rows) {
    return [rows](std::size_t row, std::span<std::string_view> cells, std::span<std::size_t>) {
        const std::vector<std::string>& texts = rows[row];
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = i < texts.size() ? std::string_view(texts[i]) : std::string_view();
    };
}

// Collects what a table writer hands out, in its pieces, and joins them once at the end: a
// string grown as the pieces come would briefly hold three times the text each time it moves
// to a larger buffer.
class Collector {
  public:
    [[nodiscard]] Sink sink() {
        return [this](std::string_view bytes) {
            pieces_.emplace_back(bytes);
            size_ += bytes.size();
        };
    }
    [[nodiscard]] std::string join() && {
        std::string out;
        out.reserve(size_);
        for (std::string& piece : pieces_) {
            out.append(piece);
            std::string().swap(piece);
        }
        return out;
    }

  private:
    std::vector<std::string> pieces_;
    std::size_t size_ = 0;
};

// Writes through the stdout writer, which ends the run itself on a failed write.
Sink to_stdout(Streams& io) {
    return [&io](std::string_view bytes) { io.write_stdout(bytes); };
}

std::optional<std::size_t> parse_columns(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return value;
}

// Whether two member names are the same. Names are short: those of up to sixteen bytes are
// compared in words, without a call.
bool same_name(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    auto word = [](std::string_view text, std::size_t at, auto bytes) {
        decltype(bytes) value;
        std::memcpy(&value, text.data() + at, sizeof value);
        return value;
    };
    if (size >= 8 && size <= 16) {
        return word(a, 0, std::uint64_t{}) == word(b, 0, std::uint64_t{}) &&
               word(a, size - 8, std::uint64_t{}) == word(b, size - 8, std::uint64_t{});
    }
    if (size >= 4 && size < 8) {
        return word(a, 0, std::uint32_t{}) == word(b, 0, std::uint32_t{}) &&
               word(a, size - 4, std::uint32_t{}) == word(b, size - 4, std::uint32_t{});
    }
    return a == b;
}

// The place of a preferred column among the preferred names, if it is one.
std::optional<std::uint32_t> preferred_place(std::string_view name) {
    const auto it = std::find(kDefaultColumns.begin(), kDefaultColumns.end(), name);
    if (it == kDefaultColumns.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - kDefaultColumns.begin());
}

// The text arena's chunks: small for a short list, at most this for a long one.
constexpr std::size_t kFirstChunk = 4 << 10;
constexpr std::size_t kMaxChunk = 1 << 20;
// The room for terminal-safe copies kept from one record to the next.
constexpr std::size_t kKeptCopy = 4 << 10;
// The slot of a kept column that the table does not show.
constexpr std::size_t kNotShown = std::numeric_limits<std::size_t>::max();

// The first six of the preferred columns that some record has, else its first six member names.
template <class Names>
std::vector<std::string> default_columns(const Names& present) {
    std::vector<std::string> columns;
    for (std::string_view name : kDefaultColumns) {
        if (columns.size() == kMaxDefaultColumns) break;
        if (present.contains(name)) columns.emplace_back(name);
    }
    if (!columns.empty()) return columns;
    for (const std::string& name : present) {
        if (columns.size() == kMaxDefaultColumns) break;
        columns.push_back(name);
    }
    return columns;
}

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

std::string cell_text(const json& value) {
    std::string storage;
    return std::string(cell_view(value, storage));
}

std::string_view cell_text(const CellValue& value) {
    switch (value.kind) {
        case CellValue::Kind::Null:
            return kEmpty;
        case CellValue::Kind::True:
            return "Yes";
        case CellValue::Kind::False:
            return "No";
        case CellValue::Kind::Text:
            return util::is_blank(value.text) ? kEmpty : value.text;
        case CellValue::Kind::Json:
            return value.text;
    }
    return kEmpty;
}

CellValue cell_value(const json& value, std::string& storage) {
    if (value.is_null()) return {CellValue::Kind::Null, {}};
    if (value.is_boolean())
        return {value.get<bool>() ? CellValue::Kind::True : CellValue::Kind::False, {}};
    if (auto text = field::text(value, field::Prefer::Display))
        return {CellValue::Kind::Text, *text};
    storage = compact_json(value);
    return {CellValue::Kind::Json, storage};
}

Cell table_cell(std::string_view column, std::string text, bool colour) {
    Cell cell{std::move(text), std::nullopt, false};
    style_cell(column, cell.text, colour, cell.color, cell.bold);
    return cell;
}

std::vector<std::string> record_list_columns(
    std::span<const json> records, const std::optional<std::vector<std::string>>& requested) {
    if (requested && !requested->empty()) return *requested;
    std::set<std::string, std::less<>> present;
    for (const json& record : records) {
        if (!record.is_object()) continue;
        for (const auto& [key, value] : record.items()) present.insert(key);
    }
    return default_columns(present);
}

std::size_t table_width_from(std::optional<std::string_view> columns_env,
                             std::optional<std::size_t> terminal) {
    std::size_t width = kFallbackWidth;
    if (auto parsed = columns_env ? parse_columns(*columns_env) : std::nullopt) {
        width = *parsed;
    } else if (terminal) {
        width = *terminal;
    }
    return std::clamp(width, kMinWidth, kMaxWidth);
}

std::size_t table_width(const util::Environment& env, const Streams& io) {
    const std::optional<std::string_view> columns_env = env.get("COLUMNS");
    // A usable COLUMNS wins: the terminal is not asked then.
    if (columns_env && parse_columns(*columns_env)) return table_width_from(columns_env, {});
    return table_width_from(columns_env, io.terminal_columns());
}

std::string render_table(std::span<const std::string> columns,
                         std::span<const std::vector<std::string>> rows, bool colour,
                         std::size_t width) {
    Collector out;
    write_table(columns, rows.size(), text_rows(rows), colour, width, false, out.sink());
    return std::move(out).join();
}

std::string render_record(const json& record, bool colour, std::size_t width) {
    Collector out;
    write_record(record, colour, width, out.sink());
    return std::move(out).join();
}

std::string render_record_list(std::span<const json> records,
                               const std::optional<std::vector<std::string>>& requested,
                               bool colour, std::string_view empty_text, std::size_t width) {
    RecordListTable table(requested);
    for (const json& record : records) table.add(record);
    return table.render(colour, empty_text, width);
}

RecordListTable::RecordListTable(std::optional<std::vector<std::string>> requested) {
    static_assert(kWhole == kDefaultColumns.size());
    if (requested && !requested->empty()) requested_ = std::move(requested);
}

char* RecordListTable::TextArena::take(std::size_t size) {
    if (size > left_) {
        // A large text gets room of its own, and the chunk being filled stays for the rows
        // after it; chunks grow so that a short list takes little.
        if (size > kMaxChunk / 4) {
            return chunks_.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
        }
        next_chunk_ = std::clamp(2 * next_chunk_, kFirstChunk, kMaxChunk);
        const std::size_t chunk = std::max(next_chunk_, size);
        free_ = chunks_.emplace_back(std::make_unique_for_overwrite<char[]>(chunk)).get();
        left_ = chunk;
    }
    char* room = free_;
    free_ += size;
    left_ -= size;
    return room;
}

std::uint32_t RecordListTable::column_of(std::string_view name) {
    if (auto place = preferred_place(name)) return *place;
    if (auto it = name_places_.find(name); it != name_places_.end()) return it->second;
    const auto place = kOthers + static_cast<std::uint32_t>(name_places_.size());
    name_places_.emplace(std::string(name), place);
    return place;
}

void RecordListTable::keep() {
    // The texts are kept as the table shows them, terminal-safe, with the widest of each column,
    // so that the table is measured without reading its rows again.
    std::size_t raw = 0, size = 0;
    bool copied = false;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        auto& [column, text, plain] = pending_[k];
        raw += text.size();
        std::size_t width = text.size();
        plain = util::is_printable_ascii(text);
        if (!plain) {
            if (safe_.size() < pending_.size()) safe_.resize(pending_.size());
            text = util::terminal_safe_view(text, safe_[k]);
            copied = copied || text.data() == safe_[k].data();
            width = width_up_to(text, std::numeric_limits<std::size_t>::max());
        }
        if (column >= widest_.size()) widest_.resize(column + 1, 0);
        widest_[column] = std::max(widest_[column], width);
        size += text.size();
    }
    char* room = texts_.take(size);
    rows_.push_back(HeldRow{room, cells_.size()});
    std::size_t pieces = 0;
    for (auto [column, text, is_plain] : pending_) {
        if (!text.empty()) std::memcpy(room, text.data(), text.size());
        room += text.size();
        const std::uint32_t plain = is_plain ? HeldCell::kPlain : 0;
        do {
            const std::size_t piece = std::min<std::size_t>(text.size(), HeldCell::kPlain - 1);
            cells_.push_back(HeldCell{column, static_cast<std::uint32_t>(piece) | plain});
            text.remove_prefix(piece);
            ++pieces;
        } while (!text.empty());
    }
    // A long cell's copy is not kept for the rows after it.
    if (copied) {
        for (std::string& copy : safe_) {
            if (copy.capacity() > kKeptCopy) std::string().swap(copy);
        }
    }
    held_bytes_ += sizeof(HeldRow) + pieces * sizeof(HeldCell) + raw;
}

void RecordListTable::add(const json& record) {
    if (record.is_object()) {
        members_.clear();
        made_.resize(std::max(made_.size(), record.size()));
        for (const auto& [key, value] : record.items())
            members_.push_back({key, cell_value(value, made_[members_.size()])});
        add_cells(members_);
        return;
    }
    pending_.clear();
    if (requested_) {
        for (std::size_t i = 0; i < requested_->size(); ++i)
            pending_.emplace_back(static_cast<std::uint32_t>(i), kEmpty);
    } else if (present_.empty()) {
        made_.resize(std::max<std::size_t>(made_.size(), 1));
        pending_.emplace_back(kWhole, cell_view(record, made_[0]));
    }
    keep();
}

void RecordListTable::add_cells(std::span<const NamedCell> members) {
    pending_.clear();
    if (requested_) {
        const std::vector<std::string>& columns = *requested_;
        found_at_.resize(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string_view column = columns[i];
            std::size_t& at = found_at_[i];
            bool found = at < members.size() && same_name(members[at].name, column);
            if (!found) {
                const auto it =
                    std::lower_bound(members.begin(), members.end(), column,
                                     [](const NamedCell& member, std::string_view name) {
                                         return member.name < name;
                                     });
                at = static_cast<std::size_t>(it - members.begin());
                found = at < members.size() && members[at].name == column;
            }
            pending_.emplace_back(static_cast<std::uint32_t>(i),
                                  found ? cell_text(members[at].value) : kEmpty);
        }
        keep();
        return;
    }
    for (const NamedCell& member : members) {
        if (present_.contains(member.name)) continue;
        present_.emplace(member.name);
        if (auto place = preferred_place(member.name)) preferred_present_ |= 1u << *place;
    }
    if (present_.empty()) {
        // An object without members, shown whole.
        pending_.emplace_back(kWhole, "{}");
        keep();
        return;
    }
    // The default columns are the first six preferred names present, else the first member names
    // in byte order, and names are only ever added: once a preferred name is present no other
    // name shows, nor a preferred name with six present before it; a name outside the first few
    // now never gets back in, and a name that gets in later is one this record does not have. So
    // these cells are enough.
    auto last_candidate = present_.begin();
    std::advance(last_candidate, std::min(kMaxDefaultColumns, present_.size()) - 1);
    for (const NamedCell& member : members) {
        bool shown = false;
        if (preferred_present_ != 0) {
            const auto place = preferred_place(member.name);
            shown = place && static_cast<std::size_t>(std::popcount(
                                 preferred_present_ & ((1u << *place) - 1))) < kMaxDefaultColumns;
        } else {
            shown = member.name <= *last_candidate;
        }
        if (shown) pending_.emplace_back(column_of(member.name), cell_text(member.value));
    }
    keep();
}

void RecordListTable::read_row(std::size_t row, std::span<const std::size_t> slots,
                               std::span<std::string_view> out,
                               std::span<std::size_t> widths) const {
    std::fill(out.begin(), out.end(), kEmpty);
    std::fill(widths.begin(), widths.end(), std::size_t{1});
    const HeldRow& held = rows_[row];
    const std::size_t end = row + 1 < rows_.size() ? rows_[row + 1].first_cell : cells_.size();
    const char* text = held.text;
    std::uint32_t previous = std::numeric_limits<std::uint32_t>::max();
    for (auto it = cells_.begin() + static_cast<std::ptrdiff_t>(held.first_cell),
              last = cells_.begin() + static_cast<std::ptrdiff_t>(end);
         it != last; ++it) {
        const std::size_t size = it->size();
        const std::size_t slot = it->column < slots.size() ? slots[it->column] : kNotShown;
        if (slot != kNotShown) {
            // The next piece of the same column is the rest of its text, which follows it.
            out[slot] = previous == it->column
                            ? std::string_view(out[slot].data(), out[slot].size() + size)
                            : std::string_view(text, size);
            widths[slot] = it->plain() ? out[slot].size() : kUnknownWidth;
        }
        previous = it->column;
        text += size;
    }
}

std::string RecordListTable::render(bool colour, std::string_view empty_text,
                                    std::size_t width) const {
    Collector out;
    write(colour, empty_text, width, out.sink());
    return std::move(out).join();
}

void RecordListTable::write(bool colour, std::string_view empty_text, std::size_t width,
                            const std::function<void(std::string_view)>& sink) const {
    if (rows_.empty()) {
        sink(std::string(empty_text) + "\n");
        return;
    }
    std::vector<std::string> columns = requested_ ? *requested_ : default_columns(present_);
    // The table column that each kept column shows in.
    std::vector<std::size_t> slots;
    if (requested_) {
        slots.resize(columns.size());
        std::iota(slots.begin(), slots.end(), std::size_t{0});
    } else if (columns.empty()) {
        // No record has a member to show as a column: show each record whole rather than a
        // table without columns.
        columns = {"VALUE"};
        slots.assign(kWhole + 1, kNotShown);
        slots[kWhole] = 0;
    } else {
        slots.assign(kOthers + name_places_.size(), kNotShown);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (auto place = preferred_place(columns[i])) {
                slots[*place] = i;
            } else if (auto it = name_places_.find(columns[i]); it != name_places_.end()) {
                slots[it->second] = i;
            }
        }
    }
    std::vector<std::size_t> natural(columns.size(), 0);
    for (std::size_t column = 0; column < std::min(slots.size(), widest_.size()); ++column) {
        const std::size_t slot = slots[column];
        if (slot != kNotShown) natural[slot] = std::max(natural[slot], widest_[column]);
    }
    const RowReader read = [&](std::size_t row, std::span<std::string_view> cells,
                               std::span<std::size_t> widths) {
        read_row(row, slots, cells, widths);
    };
    write_safe_table(columns, std::move(natural), rows_.size(), read, colour, width, true, sink);
}

void print_record(Streams& io, const util::Environment& env, const json& record, bool colour) {
    write_record(record, colour, table_width(env, io), to_stdout(io));
}

void RecordListTable::print(Streams& io, const util::Environment& env, bool colour,
                            std::string_view empty_text) const {
    write(colour, empty_text, rows_.empty() ? kFallbackWidth : table_width(env, io), to_stdout(io));
}

void print_record_list(Streams& io, const util::Environment& env, std::span<const json> records,
                       const std::optional<std::vector<std::string>>& requested, bool colour,
                       std::string_view empty_text) {
    RecordListTable table(requested);
    for (const json& record : records) table.add(record);
    table.print(io, env, colour, empty_text);
}

void print_records(Streams& io, const util::Environment& env, std::span<const json> records,
                   const std::optional<std::vector<std::string>>& requested, bool colour) {
    print_record_list(io, env, records, requested, colour, "No records found.");
}

}  // namespace korvane::output
