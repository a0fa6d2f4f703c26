#include "output/table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "output/cell_style.hpp"
#include "output/cell_text.hpp"
#include "output/record_list_columns.hpp"
#include "output/record_list_table.hpp"
#include "output/record_table.hpp"
#include "output/record_view.hpp"
#include "support/cost.hpp"
#include "support/temp_dir.hpp"
#include "util/environment.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

const std::string kGoldenDir = KORVANE_TEST_SUPPORT_DIR "/../record/golden/";

std::vector<json> fixture_records() {
    return json::parse(testing::read_file(kGoldenDir + "records.json")).get<std::vector<json>>();
}

// Drops SGR sequences, so that a coloured line can be measured like a plain one.
std::string strip_styles(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i = text.find('m', i);
            if (i == std::string_view::npos) break;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Set KORVANE_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
void expect_golden(const std::string& name, const std::string& actual) {
    const std::string path = kGoldenDir + name;
    if (std::getenv("KORVANE_UPDATE_GOLDEN") != nullptr) testing::write_file(path, actual);
    EXPECT_EQ(actual, testing::read_file(path)) << "golden file " << name;
}

TEST(RecordTable, GoldenListsFitEveryWidth) {
    const std::vector<json> records = fixture_records();
    for (const char* columns_env : {"40", "100", "500"}) {
        const std::size_t width = table_width_from(columns_env, std::nullopt);
        for (bool colour : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "COLUMNS=" << columns_env << " colour=" << colour);
            const std::string list =
                render_record_list(records, std::nullopt, colour, "No records found.", width);
            const std::string one = render_record(records[2], colour, width);
            expect_golden(fmt::format("list_{}{}.txt", width, colour ? "_colour" : ""), list);
            expect_golden(fmt::format("record_{}{}.txt", width, colour ? "_colour" : ""), one);

            for (const std::string& text : {list, one}) {
                ASSERT_TRUE(text.ends_with("\n"));
                EXPECT_EQ(text.find('\x1b') == std::string::npos, !colour);
                for (const std::string& line : lines_of(text)) {
                    EXPECT_LE(util::display_width(strip_styles(line)), width) << line;
                    EXPECT_EQ(line.find('\n'), std::string::npos);
                }
                // The escape sequence and the line feed of the record print as spaces.
                EXPECT_NE(strip_styles(text).find(" [2Jwiped"), std::string::npos);
            }
        }
    }
}

TEST(RecordTable, BordersAndCells) {
    const std::vector<std::string> columns = {"number", "short_description"};
    const std::vector<std::vector<std::string>> rows = {{"INC1", "x"}, {"INC2", "y\x07z"}};
    EXPECT_EQ(render_table(columns, rows, false, 120),
              "┌────────┬─────────────┐\n"
              "│ NUMBER ┆ DESCRIPTION │\n"
              "╞════════╪═════════════╡\n"
              "│ INC1   ┆ x           │\n"
              "│ INC2   ┆ y z         │\n"
              "└────────┴─────────────┘");
    EXPECT_EQ(render_table(columns, rows, true, 120),
              "┌────────┬─────────────┐\n"
              "│ \x1b[1;36mNUMBER\x1b[0m ┆ \x1b[1;36mDESCRIPTION\x1b[0m │\n"
              "╞════════╪═════════════╡\n"
              "│ \x1b[1;36mINC1\x1b[0m   ┆ x           │\n"
              "│ \x1b[1;36mINC2\x1b[0m   ┆ y z         │\n"
              "└────────┴─────────────┘");
}

TEST(RecordTable, WideAndCombiningCellsAreMeasuredInColumns) {
    const std::vector<std::string> columns = {"a", "b"};
    const std::vector<std::vector<std::string>> rows = {{"日本", "e\u0301"}, {"x", "y"}};
    EXPECT_EQ(render_table(columns, rows, false, 120),
              "┌──────┬───┐\n"
              "│ A    ┆ B │\n"
              "╞══════╪═══╡\n"
              "│ 日本 ┆ e\u0301 │\n"
              "│ x    ┆ y │\n"
              "└──────┴───┘");

    // Squeezed: words wrap, an overlong word is cut between grapheme clusters.
    const std::vector<std::string> one = {"v"};
    const std::string long_word =
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        "e\u0301bbbbbbbbbbbbbbbbbb 日本語日本語";
    const std::string text = render_table(one, {{{long_word}}}, false, 20);
    for (const std::string& line : lines_of(text)) EXPECT_EQ(util::display_width(line), 20u);
    EXPECT_NE(text.find("e\u0301"), std::string::npos);
}

TEST(RecordTable, CellStylesOnlyWithColour) {
    const Cell plain{"1 - Critical", std::nullopt, false};
    EXPECT_EQ(table_cell("priority", "1 - Critical", false), plain);
    EXPECT_EQ(table_cell("number", "INC1", true), (Cell{"INC1", CellColor::Cyan, true}));
    EXPECT_EQ(table_cell("priority", "1 - Critical", true),
              (Cell{"1 - Critical", CellColor::Red, true}));
    EXPECT_EQ(table_cell("priority", "2 - High", true),
              (Cell{"2 - High", CellColor::Yellow, false}));
    EXPECT_EQ(table_cell("priority", "3 - Moderate", true),
              (Cell{"3 - Moderate", std::nullopt, false}));
    for (const char* grey : {"sys_id", "sys_updated_on", "sys_created_on"})
        EXPECT_EQ(table_cell(grey, "x", true), (Cell{"x", CellColor::DarkGrey, false})) << grey;
    EXPECT_EQ(table_cell("state", "New", true), (Cell{"New", std::nullopt, false}));
}

TEST(RecordTable, CellTextAndHeaders) {
    const std::pair<json, std::string> rows[] = {
        {nullptr, "—"},
        {true, "Yes"},
        {false, "No"},
        {2.5, "2.5"},
        {" padded ", " padded "},
        {"\t ", "—"},
        {json::parse(R"({"display_value": " ", "value": "v"})"), "—"},
        {json::parse(R"({"display_value": 1, "value": "v"})"), "v"},
        {json::parse(R"({"value": 3})"), R"({"value":3})"},
        {json::object(), "{}"},
        {json::parse(R"([1,"a"])"), R"([1,"a"])"},
    };
    for (const auto& [value, want] : rows) EXPECT_EQ(cell_text(value), want) << value.dump();

    const std::pair<std::string, std::string> headers[] = {
        {"file_name", "FILE"},
        {"assigned_to", "ASSIGNEE"},
        {"content_type", "TYPE"},
        {"sys_updated_on", "UPDATED"},
        {"sys_created_on", "CREATED"},
        {"sys_created_by", "CREATED BY"},
        {"short_description", "DESCRIPTION"},
        {"sys_id", "SYS ID"},
        {"u_straße", "U STRASSE"},
    };
    for (const auto& [name, want] : headers)
        EXPECT_EQ(output::column_header(name, output::HeaderLabels::PrintedTable), want);
}

TEST(RecordTable, DefaultColumns) {
    using Names = std::vector<std::string>;
    json eight = json::object();
    for (const char* name : {"h", "g", "f", "e", "d", "c", "b", "a"}) eight[name] = 1;
    EXPECT_EQ(record_list_columns(std::vector<json>{eight}, std::nullopt),
              (Names{"a", "b", "c", "d", "e", "f"}));

    const std::vector<json> mixed = {json{{"number", "1"}}, json{{"priority", "2"}}, json(3)};
    EXPECT_EQ(record_list_columns(mixed, std::nullopt), (Names{"number", "priority"}));
    const std::string table = render_record_list(mixed, std::nullopt, false, "none", 120);
    EXPECT_EQ(table,
              "┌────────┬──────────┐\n"
              "│ NUMBER ┆ PRIORITY │\n"
              "╞════════╪══════════╡\n"
              "│ 1      ┆ —        │\n"
              "│ —      ┆ 2        │\n"
              "│ —      ┆ —        │\n"
              "└────────┴──────────┘\n");

    json all = json::object();
    for (const char* name : {"number", "name", "short_description", "state", "priority",
                             "sys_updated_on", "sys_id", "zzz"})
        all[name] = "x";
    EXPECT_EQ(
        record_list_columns(std::vector<json>{all}, std::nullopt),
        (Names{"number", "name", "short_description", "state", "priority", "sys_updated_on"}));
    EXPECT_EQ(record_list_columns(std::vector<json>{all}, Names{"zzz", "sys_id"}),
              (Names{"zzz", "sys_id"}));
    EXPECT_EQ(record_list_columns(std::vector<json>{all}, Names{}).size(), 6u);
}

TEST(RecordTable, EmptyListsAndNonObjects) {
    EXPECT_EQ(render_record_list({}, std::nullopt, true, "No profiles yet.", 120),
              "No profiles yet.\n");
    EXPECT_EQ(render_record(json("a\x1b[2Jb"), true, 120), "a [2Jb\n");
    EXPECT_EQ(render_record(json(nullptr), false, 120), "—\n");
    EXPECT_EQ(render_record_list(std::vector<json>{json::object(), json("s")}, std::nullopt, false,
                                 "none", 120),
              "┌───────┐\n"
              "│ VALUE │\n"
              "╞═══════╡\n"
              "│ {}    │\n"
              "│ s     │\n"
              "└───────┘\n");
}

// The table of a list as `render_table` draws it from every record at once, to check the
// list gathered record by record against.
std::string whole_table(const std::vector<json>& records,
                        const std::optional<std::vector<std::string>>& requested, bool colour,
                        std::size_t width) {
    std::vector<std::string> columns = record_list_columns(records, requested);
    std::vector<std::vector<std::string>> rows;
    for (const json& record : records) {
        std::vector<std::string>& row = rows.emplace_back();
        if (columns.empty()) row.push_back(cell_text(record));
        for (const std::string& column : columns) {
            const bool has = record.is_object() && record.contains(column);
            row.push_back(has ? cell_text(record.at(column)) : "\u2014");
        }
    }
    if (columns.empty()) columns = {"VALUE"};
    return render_table(columns, rows, colour, width) + "\n";
}

// The list keeps only the cells it may still show, as the columns change with each record, and
// measures and writes every row from them; cells that need a terminal-safe copy sit beside
// cells shown as they are.
TEST(RecordTable, AListGatheredRecordByRecordIsTheWholeListsTable) {
    using Names = std::vector<std::string>;
    std::vector<json> mixed_rows;
    for (int i = 0; i < 40; ++i) {
        mixed_rows.push_back(json{{"number", fmt::format("INC{}{}", i, i % 3 == 0 ? "\x07" : "")},
                                  {"state", i % 2 == 0 ? "New" : "On\x1b[2J hold"},
                                  {"priority", fmt::format("{} - P", i % 5)},
                                  {"short_description", i % 7 == 0 ? "caf\xe9" : "printer"}});
    }
    const struct {
        std::string name;
        std::vector<json> records;
        std::optional<Names> requested;
    } cases[] = {
        {"member names, then a preferred one",
         {json{{"b", "x\ty"}, {"a", "1"}}, json{{"c", "3"}, {"0", "zero"}},
          json{{"state", "New"}, {"b", "late"}}},
         std::nullopt},
        {"smaller names arriving later",
         {json{
              {"g", "g"}, {"h", "h\n"}, {"i", "i"}, {"j", "j"}, {"k", "k"}, {"l", "l"}, {"m", "m"}},
          json{{"c", "\x1b[31mred"}, {"d", "plain"}, {"m", "m2"}},
          json{{"a", 1}, {"m", "m3"}, {"h", "h3"}}},
         std::nullopt},
        {"more than six preferred names",
         {json{{"sys_id", "s1"}, {"number", "n1"}},
          json{{"name", "x"},
               {"short_description", "d\nline"},
               {"state", "1"},
               {"priority", "1 - Critical"},
               {"sys_updated_on", "t"}},
          json{{"sys_id", "s3"}, {"number", "n3"}, {"name", "\x7f"}}},
         std::nullopt},
        {"whole records, then members",
         {json::object(), json("s\x07"), json(3), json{{"x", "1"}}, json("t")},
         std::nullopt},
        {"whole records only",
         {json::array({1, "\x01"}), json(nullptr), json::object()},
         std::nullopt},
        {"requested, repeated and missing",
         {json{{"number", "INC1\x1b"}}, json("s"),
          json{{"number", "INC2"}, {"zzz", json{{"display_value", "Z\r"}, {"value", "z"}}}}},
         Names{"number", "zzz", "number"}},
        {"copies beside plain cells", mixed_rows, std::nullopt},
        {"copies beside plain cells, requested", mixed_rows, Names{"state", "number", "x"}},
    };
    for (const auto& [name, records, requested] : cases) {
        for (const std::size_t width : {std::size_t{72}, std::size_t{160}}) {
            for (const bool colour : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << name << " width " << width << " colour " << colour);
                EXPECT_EQ(render_record_list(records, requested, colour, "none", width),
                          whole_table(records, requested, colour, width));
            }
        }
    }
}

// About `bytes` bytes of `piece` over and over.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text.append(piece);
    return text;
}

// One huge field, in the shapes that take different ways through the layout: words that wrap,
// one word that is cut between clusters, and wide, combining and accented characters with
// controls that have to be replaced. Time and memory grow with the text, not faster: each line
// is laid out once, nothing copies the text per line or keeps a record per character.
TEST(RecordTable, AHugeCellCostsTimeAndMemoryInProportionToItsText) {
    constexpr std::size_t kSmall = 256 << 10, kLarge = 2 << 20;
    const std::string_view pieces[] = {"lorem ipsum dolor sit amet, ", "x",
                                       "Caf\u00e9 \u65e5\u672c e\u0301 \U0001F600\t\x1b[0m "};
    // A record shown alone, and one row of a list with colour.
    const auto record_of = [](const std::string& text) {
        return std::vector<json>{json{{"number", "INC1"}, {"description", text}}};
    };
    const auto list_of = [](const std::string& text) {
        return std::vector<json>{
            json{{"number", "INC1"}, {"short_description", text}, {"state", "New"}}};
    };
    using Render = std::function<std::string(const std::vector<json>&)>;
    const std::tuple<std::string, std::function<std::vector<json>(const std::string&)>, Render>
        cases[] = {
            {"record", record_of,
             [](const std::vector<json>& r) { return render_record(r[0], false, 120); }},
            {"list", list_of,
             [](const std::vector<json>& r) {
                 return render_record_list(r, std::nullopt, true, "none", 120);
             }},
        };
    for (const std::string_view piece : pieces) {
        for (const auto& [name, input, render] : cases) {
            SCOPED_TRACE(::testing::Message() << name << " of " << piece);
            const std::vector<json> small = input(repeated(piece, kSmall));
            const std::vector<json> large = input(repeated(piece, kLarge));
            std::string out;
            const auto peak = testing::peak_heap_growth([&] { out = render(large); });
            if (peak) {
                EXPECT_LE(*peak, 5 * kLarge);
            }
            // Nothing of the text is lost on the way.
            if (piece == "x") {
                EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'x')),
                          kLarge);
            }
            const double small_time = testing::best_seconds([&] { (void)render(small); });
            const double large_time = testing::best_seconds([&] { (void)render(large); });
            // Eight times the text: linear work takes about eight times as long.
            EXPECT_LE(large_time, 20 * small_time + 0.05) << small_time;
        }
    }
}

TEST(TableWidth, ColumnsVariableThenTerminalThenDefault) {
    struct Row {
        std::optional<std::string_view> env;
        std::optional<std::size_t> terminal;
        std::size_t want;
    };
    const Row rows[] = {
        {"40", std::nullopt, 72},
        {"500", std::nullopt, 160},
        {"+100", 90, 100},
        {"0", std::nullopt, 72},
        {"65535", std::nullopt, 160},
        {"65536", 100, 100},
        {"abc", 90, 90},
        {"abc", std::nullopt, 120},
        {"", 130, 130},
        {" 100", std::nullopt, 120},
        {"-5", 300, 160},
        {"+", std::nullopt, 120},
        {std::nullopt, 50, 72},
        {std::nullopt, std::nullopt, 120},
    };
    for (const auto& row : rows)
        EXPECT_EQ(table_width_from(row.env, row.terminal), row.want)
            << row.env.value_or("(unset)") << " " << row.terminal.value_or(0);

    // The run's: its COLUMNS, whatever the test process's own environment says.
    const auto captured = output::Streams::capture(true, true);
    EXPECT_EQ(table_width(util::Environment{{"COLUMNS", "+100"}}, captured), 100u);
    EXPECT_EQ(table_width(util::Environment{{"COLUMNS", "500"}}, captured), 160u);
    EXPECT_EQ(table_width(util::Environment{}, captured), 120u);
}

// The terminal measured is the one the run's streams write to, not the test process's own.
TEST(TableWidth, TheTerminalIsTheRunsStreams) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    {
        auto io =
            output::Streams::standard({.in = -1, .out = slave, .err = -1, .out_terminal = true});
        EXPECT_EQ(table_width(util::Environment{}, io), 100u);
        EXPECT_EQ(table_width(util::Environment{{"COLUMNS", "abc"}}, io), 100u);
        EXPECT_EQ(table_width(util::Environment{{"COLUMNS", "90"}}, io), 90u);
        size.ws_col = 140;  // a resize is seen by the next table
        ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
        EXPECT_EQ(table_width(util::Environment{}, io), 140u);
    }
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace korvane::output
