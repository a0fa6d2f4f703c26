/*
 * Renders records as box-drawn text tables, either one record as field and value rows or a list
 * with one row per record. Values become text through `cell_text`, `render_table` cleans and
 * styles them and measures each column, `column_widths` shares out the available width, and
 * `append_row` wraps the cells to it. `RecordListTable` collects a list one record at a time,
 * keeping just the cell texts that can still be shown, and picks its columns when it is rendered.
 * The `render_` functions return text for a given width, while the `print_` functions work out the
 * width and write to the output streams.
 */
#include "record/table.hpp"

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <set>

#include "output/display.hpp"
#include "util/text.hpp"

namespace korvane::record {
namespace {

using nlohmann::json;

// Shown for null, for a blank string and for a member that a record does not have.
constexpr std::string_view kEmpty = "\u2014";
constexpr std::size_t kMinWidth = 72;
constexpr std::size_t kMaxWidth = 160;
constexpr std::size_t kFallbackWidth = 120;
// Shared by `default_columns` and `RecordListTable::add`. Both must use the same limit, or `add`
// would drop cells that the rendered table needs.
constexpr std::size_t kMaxDefaultColumns = 6;
// The order is both the priority and the order on screen. When all seven names are present, the
// limit of six leaves out `sys_id`.
constexpr std::array<std::string_view, 7> kDefaultColumns = {
    "number", "name", "short_description", "state", "priority", "sys_updated_on", "sys_id"};

// Trimming is for the blank test alone; a text with content keeps its outer spaces.
std::string text_or_empty(const std::string& text) {
    return util::trim(text).empty() ? std::string(kEmpty) : text;
}

// Invalid UTF-8 inside a string is replaced instead of making `dump` throw, and any other JSON
// error costs one cell its text rather than the whole table.
std::string compact_json(const json& value) {
    try {
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
        return "?";
    }
}

// A text split into grapheme clusters, so that a wrapped cell never separates a base
// character from its combining marks.
std::vector<std::string_view> graphemes(std::string_view text) {
    // The pieces are views into `text`, so they must not outlive it.
    std::vector<std::string_view> out;
    std::size_t pos = 0, start = 0;
    // Carried from one call to the next, because some breaks depend on more than two neighbouring
    // characters, such as pairs of regional indicators that form a flag.
    utf8proc_int32_t state = 0;
    char32_t previous = 0;
    bool first = true;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const char32_t c = util::next_char(text, pos);
        if (!first && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                       static_cast<utf8proc_int32_t>(c), &state)) {
            out.push_back(text.substr(start, here - start));
            start = here;
        }
        first = false;
        previous = c;
    }
    // The loop emits a cluster when the next one begins, so the last is still pending here.
    if (pos > start) out.push_back(text.substr(start));
    return out;
}

// Greedy word wrap to `width` display columns; spaces at a break are dropped, a word wider than
// the column is cut between grapheme clusters.
std::vector<std::string> wrap_cell(std::string_view text, std::size_t width) {
    // Example with width 7 and "fix the bug": "fix" takes 3 columns, " the" brings it to 7 and
    // still fits, " bug" would make 11, so the lines are "fix the" and "bug".
    std::vector<std::string> lines;
    std::string current;
    std::size_t current_width = 0;
    auto emit = [&] {
        lines.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before it is used again.
        current.clear();
        current_width = 0;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t word_start = text.find_first_not_of(' ', pos);
        const std::string_view spaces = text.substr(pos, std::min(word_start, text.size()) - pos);
        // Nothing but spaces is left. They are kept when they fit and dropped otherwise, so they
        // never open a line of their own.
        if (word_start == std::string_view::npos) {
            if (current_width + spaces.size() <= width) current.append(spaces);
            break;
        }
        std::size_t word_end = text.find(' ', word_start);
        if (word_end == std::string_view::npos) word_end = text.size();
        const std::string_view word = text.substr(word_start, word_end - word_start);
        const std::size_t word_width = util::display_width(word);
        pos = word_end;

        if (current_width + spaces.size() + word_width <= width) {
            current.append(spaces);
            current.append(word);
            current_width += spaces.size() + word_width;
            continue;
        }
        // The check avoids a blank first line when the very first word is too wide for the column.
        if (!current.empty()) emit();
        if (word_width <= width) {
            current.assign(word);
            current_width = word_width;
            continue;
        }
        // The last piece stays in `current`, so following words can share its line: "abcdefgh ij"
        // at width 6 gives "abcdef" and "gh ij".
        for (std::string_view g : graphemes(word)) {
            const std::size_t g_width = util::display_width(g);
            // A cluster wider than the column, such as a two-column character at width 1, still
            // gets a line to itself. That line is then wider than `width`, which `append_row` has
            // to allow for.
            if (!current.empty() && current_width + g_width > width) emit();
            current.append(g);
            current_width += g_width;
        }
    }
    // Runs for an empty text too, so a cell has at least one line.
    lines.push_back(std::move(current));
    return lines;
}

// The content widths of the columns: their natural widths when the table fits, else a fair
// share of the space, where narrow columns keep their natural width and give the rest to the
// wide ones.
std::vector<std::size_t> column_widths(const std::vector<std::size_t>& natural, std::size_t width) {
    const std::size_t n = natural.size();
    // Each column has a space on both sides, and n columns need n + 1 vertical borders: 2n + n +
    // 1. Three columns take 10, which leaves 62 of 72 for content.
    const std::size_t chrome = 3 * n + 1;
    std::size_t budget = width > chrome ? width - chrome : 0;
    std::size_t total = 0;
    for (std::size_t w : natural) total += w;
    if (total <= budget) return natural;

    std::vector<std::size_t> widths(n, 0);
    std::vector<bool> fixed(n, false);
    std::size_t open = n;
    bool changed = true;
    // Each pass fixes the columns that fit an equal share, which can raise the share of the rest,
    // so it repeats until a pass fixes none. Natural widths 5, 10, 80 and 90 with a budget of 100:
    // the share is 25, so 5 and 10 are fixed; the next share is 85 / 2 = 42 and fixes nothing. A
    // fixed column takes no more than the share, so the budget cannot drop below zero.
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
        // The remainder goes out one column at a time from the left. In the example above 85
        // leaves 1 over, so the wide columns get 43 and 42 and the sum is exactly 100.
        std::size_t extra = budget % open;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i]) continue;
            // At least one column of text each, even when the borders alone use up the width. With
            // 60 columns at width 160 the borders need 181, the budget is 0, and the table comes
            // out wider than asked.
            widths[i] = std::max<std::size_t>(1, share + (extra > 0 ? 1 : 0));
            if (extra > 0) --extra;
        }
    }
    return widths;
}

// Builds one escape sequence for both attributes: bold cyan gives the codes "1;36". A plain cell
// gives an empty text, which tells `append_row` to write no reset either.
std::string style_prefix(const Cell& cell) {
    std::string codes;
    if (cell.bold) codes = "1";
    if (cell.color) {
        if (!codes.empty()) codes.push_back(';');
        switch (*cell.color) {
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
        // The 2 stands for the spaces that `append_row` puts around each cell; the two must change
        // together or the borders no longer line up.
        out.append(repeat(line, widths[i] + 2));
    }
    out.append(right);
    return out;
}

// Needs a width for each cell. All cells are wrapped first, because the tallest one decides how
// many lines the row takes.
void append_row(std::string& out, const std::vector<Cell>& cells,
                const std::vector<std::size_t>& widths, bool colour) {
    std::vector<std::vector<std::string>> wrapped;
    std::size_t height = 1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        wrapped.push_back(wrap_cell(cells[i].text, widths[i]));
        height = std::max(height, wrapped.back().size());
    }
    for (std::size_t line = 0; line < height; ++line) {
        out.append("\u2502");
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out.append("\u2506");
            const std::string text = line < wrapped[i].size() ? wrapped[i][line] : std::string();
            // The style is opened and reset on each line, around the text alone. Otherwise the
            // padding, the borders and the neighbouring cells would take it on.
            const std::string prefix = colour && !text.empty() ? style_prefix(cells[i]) : "";
            out.push_back(' ');
            out.append(prefix);
            out.append(text);
            if (!prefix.empty()) out.append("\x1b[0m");
            // Measured without the escape codes, which take no room on screen. The comparison
            // below also keeps the unsigned subtraction from wrapping when a wide cluster
            // overflows its column.
            const std::size_t used = util::display_width(text);
            if (used < widths[i]) out.append(widths[i] - used, ' ');
            out.push_back(' ');
        }
        out.append("\u2502\n");
    }
}

// `from_chars` does not take a leading "+", so one is removed first. The whole text must be a
// number: "+80" gives 80, while "80x", " 80", "-5" and "65536" give none.
std::optional<std::size_t> parse_columns(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return value;
}

// Standard output may be a pipe or a file while another stream is still on the terminal, so all
// three are asked in turn. A reported size with a zero in it is passed over.
std::optional<std::size_t> terminal_columns() {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        winsize size{};
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
            return size.ws_col;
    }
    return std::nullopt;
}

// The first six of the preferred columns that some record has, else its first six member names.
std::vector<std::string> default_columns(const std::set<std::string>& present) {
    std::vector<std::string> columns;
    for (std::string_view name : kDefaultColumns) {
        if (columns.size() == kMaxDefaultColumns) break;
        if (present.contains(std::string(name))) columns.emplace_back(name);
    }
    // The two sources are not mixed: if records have `number` and `zeta`, the table shows `number`
    // alone. The result is empty just when `present` is.
    if (!columns.empty()) return columns;
    for (const std::string& name : present) {
        if (columns.size() == kMaxDefaultColumns) break;
        columns.push_back(name);
    }
    return columns;
}

}  // namespace

// In an object the first of the two keys that holds a string decides, even a blank one: a blank
// `display_value` shows the dash and does not fall through to `value`, whereas a null
// `display_value` does. Numbers, arrays and other objects are shown as compact JSON.
std::string cell_text(const json& value) {
    if (value.is_null()) return std::string(kEmpty);
    if (value.is_boolean()) return value.get<bool>() ? "Yes" : "No";
    if (value.is_string()) return text_or_empty(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const char* key : {"display_value", "value"}) {
            if (auto it = value.find(key); it != value.end() && it->is_string())
                return text_or_empty(it->get_ref<const std::string&>());
        }
    }
    return compact_json(value);
}

// Goes by the member name, not by the header label. For `priority` just the first character of the
// text counts, so "1 - Critical" is bold red.
Cell table_cell(std::string_view column, std::string text, bool colour) {
    Cell cell{std::move(text), std::nullopt, false};
    if (!colour) return cell;
    if (column == "number") {
        cell.color = CellColor::Cyan;
        cell.bold = true;
    } else if (column == "priority" && cell.text.starts_with('1')) {
        cell.color = CellColor::Red;
        cell.bold = true;
    } else if (column == "priority" && cell.text.starts_with('2')) {
        cell.color = CellColor::Yellow;
    } else if (column == "sys_id" || column == "sys_updated_on" || column == "sys_created_on") {
        cell.color = CellColor::DarkGrey;
    }
    return cell;
}

std::vector<std::string> record_list_columns(
    std::span<const json> records, const std::optional<std::vector<std::string>>& requested) {
    // An empty request counts as no request, as in the `RecordListTable` constructor.
    if (requested && !requested->empty()) return *requested;
    std::set<std::string> present;
    for (const json& record : records) {
        if (!record.is_object()) continue;
        for (const auto& [key, value] : record.items()) present.insert(key);
    }
    return default_columns(present);
}

// A usable COLUMNS value wins over the terminal, and the bounds apply to every source: "200" gives
// 160 and "0" gives 72. With "abc" and a terminal of 100 columns the result is 100; with neither
// source it is 120.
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

std::size_t table_width() {
    const char* env = std::getenv("COLUMNS");
    std::optional<std::string_view> columns_env;
    if (env != nullptr) columns_env = env;
    // Tested first so that the terminal is not queried when its answer would not be used.
    if (columns_env && parse_columns(*columns_env)) return table_width_from(columns_env, {});
    return table_width_from(columns_env, terminal_columns());
}

// Returns the table without a final newline, which the callers add. `width` is taken as it is; the
// limits are applied in `table_width_from`.
std::string render_table(std::span<const std::string> columns,
                         std::span<const std::vector<std::string>> rows, bool colour,
                         std::size_t width) {
    const std::size_t n = columns.size();
    std::vector<Cell> header;
    for (const std::string& column : columns) {
        Cell cell{output::column_header(column, output::HeaderLabels::PrintedTable), std::nullopt,
                  true};
        if (colour) cell.color = CellColor::Cyan;
        header.push_back(std::move(cell));
    }
    std::vector<std::vector<Cell>> body;
    for (const auto& row : rows) {
        std::vector<Cell> cells;
        for (std::size_t i = 0; i < n; ++i) {
            // A short row is filled with empty cells, and values beyond the last column are
            // ignored. The text is made terminal safe before it is measured, so that the widths
            // match what is printed.
            std::string text = i < row.size() ? util::terminal_safe(row[i]) : std::string();
            cells.push_back(table_cell(columns[i], std::move(text), colour));
        }
        body.push_back(std::move(cells));
    }

    // Starts at 1 so that a column with no visible text still has a width.
    std::vector<std::size_t> natural(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        natural[i] = std::max(natural[i], util::display_width(header[i].text));
        for (const auto& cells : body)
            natural[i] = std::max(natural[i], util::display_width(cells[i].text));
    }
    const std::vector<std::size_t> widths = column_widths(natural, width);

    std::string out = rule(widths, "\u250c", "\u2500", "\u252c", "\u2510") + "\n";
    append_row(out, header, widths, colour);
    out += rule(widths, "\u255e", "\u2550", "\u256a", "\u2561") + "\n";
    for (const auto& cells : body) append_row(out, cells, widths, colour);
    out += rule(widths, "\u2514", "\u2500", "\u2534", "\u2518");
    return out;
}

std::string render_record(const json& record, bool colour, std::size_t width) {
    // This path does not go through `render_table`, so it has to make the text terminal safe
    // itself.
    if (!record.is_object()) return util::terminal_safe(cell_text(record)) + "\n";
    const std::vector<std::string> columns = {"FIELD", "VALUE"};
    std::vector<std::vector<std::string>> rows;
    for (const auto& [key, value] : record.items()) rows.push_back({key, cell_text(value)});
    return render_table(columns, rows, colour, width) + "\n";
}

std::string render_record_list(std::span<const json> records,
                               const std::optional<std::vector<std::string>>& requested,
                               bool colour, std::string_view empty_text, std::size_t width) {
    RecordListTable table(requested);
    for (const json& record : records) table.add(record);
    return table.render(colour, empty_text, width);
}

RecordListTable::RecordListTable(std::optional<std::vector<std::string>> requested) {
    // An empty list is left unset, so wherever `requested_` is set it has at least one column.
    if (requested && !requested->empty()) requested_ = std::move(requested);
}

// Stores texts and no reference to `record`, so the caller may release it after the call.
void RecordListTable::add(const json& record) {
    Row row;
    auto cell_of = [&](const std::string& column) {
        // A record that is not an object shows the dash in each requested column.
        auto it = record.is_object() ? record.find(column) : record.end();
        return record.is_object() && it != record.end() ? cell_text(*it) : std::string(kEmpty);
    };
    if (requested_) {
        for (const std::string& column : *requested_)
            row.cells.emplace_back(column, cell_of(column));
        rows_.push_back(std::move(row));
        return;
    }
    if (record.is_object()) {
        for (const auto& [key, value] : record.items()) present_.insert(key);
    }
    // No record so far has had a member, so the table may end up without columns; the whole text
    // is kept for that case. If a later record brings members, this row shows dashes instead.
    if (present_.empty()) {
        row.whole = cell_text(record);
        rows_.push_back(std::move(row));
        return;
    }
    // The default columns are preferred names, else the first member names in byte order. A
    // name outside the first few now never gets back in (names are only ever added), and a
    // name that gets in later is one this record does not have, so these cells are enough.
    auto last_candidate = present_.begin();
    // Needs the names of this record already inserted, and a set that is not empty, or the
    // subtraction would wrap. With eight names a to h it moves by min(6, 8) - 1 = 5 to f, so g and
    // h are dropped unless they are preferred names.
    std::advance(last_candidate, std::min(kMaxDefaultColumns, present_.size()) - 1);
    if (record.is_object()) {
        for (const auto& [key, value] : record.items()) {
            const bool preferred = std::find(kDefaultColumns.begin(), kDefaultColumns.end(), key) !=
                                   kDefaultColumns.end();
            if (preferred || key <= *last_candidate) row.cells.emplace_back(key, cell_text(value));
        }
    }
    rows_.push_back(std::move(row));
}

std::string RecordListTable::render(bool colour, std::string_view empty_text,
                                    std::size_t width) const {
    if (rows_.empty()) return std::string(empty_text) + "\n";
    // Chosen here and not in `add`, because the default columns depend on the member names of all
    // the records.
    const std::vector<std::string> columns = requested_ ? *requested_ : default_columns(present_);
    std::vector<std::vector<std::string>> rows;
    rows.reserve(rows_.size());
    if (columns.empty()) {
        // No record has a member to show as a column: show each record whole rather than a
        // table without columns.
        for (const Row& row : rows_) rows.push_back({row.whole.value_or(std::string(kEmpty))});
        return render_table(std::vector<std::string>{"VALUE"}, rows, colour, width) + "\n";
    }
    for (const Row& row : rows_) {
        std::vector<std::string> cells;
        cells.reserve(columns.size());
        for (const std::string& column : columns) {
            // A missing cell means that the record lacks the member, since `add` kept each one
            // that could become a column.
            auto it = std::find_if(row.cells.begin(), row.cells.end(),
                                   [&](const auto& cell) { return cell.first == column; });
            cells.push_back(it != row.cells.end() ? it->second : std::string(kEmpty));
        }
        rows.push_back(std::move(cells));
    }
    return render_table(columns, rows, colour, width) + "\n";
}

void print_table(output::Streams& io, std::span<const std::string> columns,
                 std::span<const std::vector<std::string>> rows, bool colour) {
    io.write_stdout(render_table(columns, rows, colour, table_width()) + "\n");
}

void print_record(output::Streams& io, const json& record, bool colour) {
    io.write_stdout(render_record(record, colour, table_width()));
}

void RecordListTable::print(output::Streams& io, bool colour, std::string_view empty_text) const {
    // Without rows the width has no effect on the text, so the environment and the terminal are
    // not consulted.
    io.write_stdout(render(colour, empty_text, rows_.empty() ? kFallbackWidth : table_width()));
}

void print_record_list(output::Streams& io, std::span<const json> records,
                       const std::optional<std::vector<std::string>>& requested, bool colour,
                       std::string_view empty_text) {
    RecordListTable table(requested);
    for (const json& record : records) table.add(record);
    table.print(io, colour, empty_text);
}

void print_records(output::Streams& io, std::span<const json> records,
                   const std::optional<std::vector<std::string>>& requested, bool colour) {
    print_record_list(io, records, requested, colour, "No records found.");
}

}  // namespace korvane::record
