// Times whole frames of a 200×60 record table through the toolkit: painting the cell buffer and
// diffing it into terminal bytes. Prints time and bytes per frame for the first frame, a
// selection move and an unchanged frame, against their targets; exits 1 when one is missed.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tui/kit/block.hpp"
#include "tui/kit/buffer.hpp"
#include "tui/kit/renderer.hpp"
#include "tui/kit/table.hpp"

namespace kit = korvane::tui::kit;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kWidth = 200, kHeight = 60;
constexpr std::size_t kRows = 200;

const kit::Style kText =
    kit::Style{}.with_fg(kit::Color::hex(0xD3DCDA)).with_bg(kit::Color::reset());
const kit::Style kFill =
    kit::Style{}.with_fg(kit::Color::hex(0xD3DCDA)).with_bg(kit::Color::hex(0x080E12));

kit::Table make_table() {
    static const char* states[] = {"New", "In Progress", "On Hold", "Resolved"};
    static const char* people[] = {"Ada Lovelace", "Grace Hopper", "—", "Édouard Lucas",
                                   "山田 太郎"};
    kit::Table t;
    t.header = kit::TableRow{{kit::Line("NUMBER"), kit::Line("PRIORITY"), kit::Line("DESCRIPTION"),
                              kit::Line("STATE"), kit::Line("ASSIGNEE"), kit::Line("UPDATED")},
                             kit::Style{}
                                 .with_fg(kit::Color::hex(0x9AB1AE))
                                 .with_bg(kit::Color::hex(0x0F1B20))
                                 .with(kit::kBold)};
    for (std::size_t i = 0; i < kRows; ++i) {
        t.rows.push_back(kit::TableRow{
            {kit::Line(fmt::format("INC{:07}", 10000 + i), kText),
             kit::Line(fmt::format("{} - {}", 1 + i % 4, i % 2 ? "High" : "Moderate"), kText),
             kit::Line(fmt::format("Printer on floor {} is out of paper again, and the queue is "
                                   "stuck behind job {}",
                                   i % 9, i * 7),
                       kText),
             kit::Line(states[i % 4], kText), kit::Line(people[i % 5], kText),
             kit::Line(fmt::format("2024-05-{:02} 10:{:02}:00", 1 + i % 28, i % 60), kText)},
            {}});
    }
    t.widths = {kit::Constraint::ratio(2, 16), kit::Constraint::ratio(2, 16),
                kit::Constraint::ratio(4, 16), kit::Constraint::ratio(2, 16),
                kit::Constraint::ratio(2, 16), kit::Constraint::ratio(2, 16)};
    t.block = kit::Block{kit::kAllBorders,
                         kit::Style{}.with_fg(kit::Color::hex(0x354A4D)),
                         {},
                         kit::Line(" RECORD INDEX  1–200 ")};
    t.highlight_style = kit::Style{}
                            .with_fg(kit::Color::hex(0x04181B))
                            .with_bg(kit::Color::hex(0x65F0CA))
                            .with(kit::kBold);
    t.highlight_symbol = "▌";
    return t;
}

kit::Buffer paint(const kit::Table& table, kit::TableState& state) {
    kit::Buffer b(kit::Rect{0, 0, kWidth, kHeight});
    b.set_style(b.area(), kFill);
    table.render(b.area(), b, state);
    return b;
}

struct Figure {
    double ms;
    std::size_t bytes;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const kit::Table table = make_table();
    constexpr int kRuns = 301;

    std::vector<double> first_times;
    std::size_t first_bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
        kit::TableState state;
        state.select(0);
        kit::Renderer renderer;
        const auto t0 = Clock::now();
        const kit::Buffer b = paint(table, state);
        first_bytes = renderer.render(b, std::nullopt).size();
        first_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    kit::Renderer renderer;
    kit::TableState state;
    state.select(0);
    renderer.render(paint(table, state), std::nullopt);
    std::vector<double> move_times, same_times;
    std::size_t move_bytes = 0, same_bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
        // Down one row, then the same frame again.
        state.select((i + 1) % 40);
        auto t0 = Clock::now();
        move_bytes =
            std::max(move_bytes, renderer.render(paint(table, state), std::nullopt).size());
        move_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        same_bytes =
            std::max(same_bytes, renderer.render(paint(table, state), std::nullopt).size());
        same_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    const Figure first{median(first_times), first_bytes};
    const Figure move{median(move_times), move_bytes};
    const Figure same{median(same_times), same_bytes};
    const bool first_ok = first.ms < 2.0;
    const bool move_ok = move.ms < 0.3 && move.bytes < 2048;
    const bool same_ok = same.bytes == 0;
    fmt::print("{}x{} table of {} rows, median of {} frames (bytes: the largest frame)\n", kWidth,
               kHeight, kRows, kRuns);
    fmt::print("  first frame      {:7.3f} ms  {:6} bytes   target < 2 ms                {}\n",
               first.ms, first.bytes, first_ok ? "ok" : "MISSED");
    fmt::print("  selection move   {:7.3f} ms  {:6} bytes   targets < 0.3 ms, < 2 KiB    {}\n",
               move.ms, move.bytes, move_ok ? "ok" : "MISSED");
    fmt::print("  unchanged frame  {:7.3f} ms  {:6} bytes   target 0 bytes               {}\n",
               same.ms, same.bytes, same_ok ? "ok" : "MISSED");
    return first_ok && move_ok && same_ok ? 0 : 1;
}
