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

#include "output/record_list_table.hpp"
#include "output/record_table.hpp"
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
    const auto captured = console::Streams::capture(true, true);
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
            console::Streams::standard({.in = -1, .out = slave, .err = -1, .out_terminal = true});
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
