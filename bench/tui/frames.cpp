// Times whole frames of the workspace at 200×60: drawing the state into the cell buffer and
// diffing it into terminal bytes. Prints time and bytes per frame, against their targets, for
// a ledger of 200 records (first frame, selection move, unchanged frame), the sheet of a
// 200-field record and the Activity tab with 100 entries (opening, one scroll step), and the idle
// ledger beside the preview of a selected record of 200, 2,000 and 20,000 fields (the redraw
// turn's unchanged frame); exits 1 when a target is missed.

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "output/record_list_columns.hpp"
#include "tui/kit/buffer.hpp"
#include "tui/kit/frame.hpp"
#include "tui/kit/renderer.hpp"
#include "tui/kit/terminal.hpp"
#include "tui/kit/terminal_io.hpp"
#include "tui/render/frame.hpp"
#include "tui/state.hpp"

namespace kit = korvane::tui::kit;
namespace state = korvane::tui::state;
// The thread's own CPU time: on a busy machine a wall clock also counts the time other
// processes had the core, which says nothing about a frame.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
    }
};
using nlohmann::json;

namespace {

constexpr std::uint16_t kWidth = 200, kHeight = 60;
constexpr int kRuns = 301;

json pair(std::string value, std::string display) {
    return json{{"display_value", std::move(display)}, {"value", std::move(value)}};
}

std::string sys_id(std::size_t n) { return fmt::format("{:032x}", n + 1); }

std::vector<json> ledger_records() {
    static const char* states[] = {"New", "In Progress", "On Hold", "Resolved"};
    static const char* people[] = {"Ada Lovelace", "Grace Hopper", "", "Édouard Lucas",
                                   "山田 太郎"};
    std::vector<json> out;
    for (std::size_t i = 0; i < 200; ++i) {
        const std::string number = fmt::format("INC{:07}", 10000 + i);
        const std::string text = fmt::format(
            "Printer on floor {} is out of paper again, and the queue is stuck behind job {}",
            i % 9, i * 7);
        out.push_back(json{
            {"sys_id", pair(sys_id(i), sys_id(i))},
            {"number", pair(number, number)},
            {"short_description", pair(text, text)},
            {"state", pair(std::to_string(1 + i % 4), states[i % 4])},
            {"priority", pair("3", fmt::format("{} - Moderate", 1 + i % 4))},
            {"assigned_to", pair("x", people[i % 5])},
            {"sys_updated_on", pair("2024-05-01 10:00:00", fmt::format("2024-05-{:02} 10:{:02}:00",
                                                                       1 + i % 28, i % 60))}});
    }
    return out;
}

state::LedgerState ledger() {
    korvane::tui::TuiOptions options;
    options.page_size = 200;
    options.color = true;
    state::LedgerState s("work", "https://acme.example.com", false, options);
    s.records = ledger_records();
    s.index_columns = korvane::output::index_columns(s.records, s.table);
    s.loaded_view = s.view_key();
    s.select(0);
    s.status = state::StatusMessage::success("Loaded 200 records");
    return s;
}

// A terminal of a fixed size that only counts what it is sent.
class CountingIo final : public kit::TerminalIo {
  public:
    korvane::Result<kit::Size> size() override { return kit::Size{kWidth, kHeight}; }
    korvane::Result<void> write(std::string_view bytes) override {
        written += bytes.size();
        return {};
    }
    std::size_t written = 0;
};

// The bytes of one frame drawn the way the workspace draws it.
std::size_t frame(kit::Terminal& terminal, CountingIo& io, state::LedgerState& s) {
    io.written = 0;
    (void)terminal.draw([&](kit::Frame& f) { korvane::tui::render::draw(s, f); });
    return io.written;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::function<bool(std::string_view)> wanted_figure = [](std::string_view) { return true; };

struct Figure {
    double ms = 0;
    std::size_t bytes = 0;
};

// One workspace and one terminal for all runs, as in a session: `setup` prepares the state
// once, then each run puts it back with `reset` (drawn, not timed) and times `step` (which
// changes the state) together with the frame it leads to. The largest frame's bytes count. With
// `fresh` every run starts from a new terminal, so its frame is a first frame.
Figure measure(const std::function<state::LedgerState()>& make,
               const std::function<void(state::LedgerState&)>& setup,
               const std::function<void(state::LedgerState&, int)>& reset,
               const std::function<void(state::LedgerState&, int)>& step, bool fresh = false) {
    std::vector<double> times;
    Figure f;
    state::LedgerState s = make();
    if (setup) setup(s);
    CountingIo io;
    std::optional<kit::Terminal> terminal(std::in_place, io);
    frame(*terminal, io, s);
    for (int i = 0; i < kRuns; ++i) {
        if (fresh) terminal.emplace(io);
        if (reset) {
            reset(s, i);
            frame(*terminal, io, s);
        }
        const auto t0 = Clock::now();
        if (step) step(s, i);
        const std::size_t bytes = frame(*terminal, io, s);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        f.bytes = std::max(f.bytes, bytes);
    }
    f.ms = median(times);
    return f;
}

bool report(const char* name, const std::function<Figure()>& run, double ms_target,
            std::size_t byte_target, const char* targets) {
    if (!wanted_figure(name)) return true;
    const Figure f = run();
    const bool ok = f.ms < ms_target && (byte_target == 0 ? true : f.bytes < byte_target);
    fmt::print("  {:<26} {:7.3f} ms  {:6} bytes   {:<28} {}\n", name, f.ms, f.bytes, targets,
               ok ? "ok" : "MISSED");
    return ok;
}

state::LedgerState with_sheet_record() {
    state::LedgerState s = ledger();
    json record = json::object();
    for (int i = 0; i < 200; ++i) {
        record[fmt::format("u_field_{:03}", i)] =
            pair(fmt::format("v{}", i), fmt::format("Value {} of a long record sheet", i));
    }
    record["sys_id"] = sys_id(0);
    s.complete_record = record;
    s.complete_record_id = sys_id(0);
    return s;
}

state::LedgerState with_activity() {
    state::LedgerState s = with_sheet_record();
    std::vector<json> entries;
    for (int i = 0; i < 100; ++i) {
        entries.push_back(json{{"element", pair(i % 2 ? "comments" : "work_notes", "")},
                               {"value", pair("", fmt::format("Entry {}: checked the spooler and "
                                                              "restarted it; waiting for the user",
                                                              i))},
                               {"sys_created_on", pair("", "2024-05-01 10:00:00")},
                               {"sys_created_by", pair("", "ada")}});
    }
    s.activity.loaded(std::move(entries), true);
    return s;
}

// The ledger with its first record (the one selected, shown in the preview beside the index)
// widened to `fields` fields: what an idle redraw turn draws does not depend on it.
std::function<state::LedgerState()> with_wide_selection(int fields) {
    return [fields] {
        state::LedgerState s = ledger();
        json& record = s.records[0];
        for (int i = 0; i < fields; ++i) {
            record[fmt::format("u_field_{:05}", i)] =
                pair(fmt::format("v{}", i), fmt::format("Value {} of a wide record", i));
        }
        s.loaded_changed();
        return s;
    };
}

}  // namespace

int main(int argc, char** argv) {
    // An argument picks the figures whose names contain it (for profiling one of them).
    const std::string only = argc > 1 ? argv[1] : "";
    wanted_figure = [&](std::string_view name) {
        return only.empty() || name.find(only) != std::string_view::npos;
    };
    fmt::print("{}x{} workspace frames, median CPU time of {} (bytes: the largest frame)\n", kWidth,
               kHeight, kRuns);
    const auto close = [](state::LedgerState& s, int) { s.overlay = state::overlay::Ledger{}; };
    const auto open_sheet = [](state::LedgerState& s, int) { s.overlay = state::overlay::Sheet{}; };
    const auto open_activity = [](state::LedgerState& s, int) {
        s.overlay = state::overlay::Sheet{};
        s.current_tab = state::kActivityTab;
    };
    const auto move = [](state::LedgerState& s, int i) {
        s.handle_key(kit::KeyEvent::key(i % 80 < 40 ? kit::KeyCode::Down : kit::KeyCode::Up));
    };
    // Down through the sheet and back up, one row a step.
    const auto scroll = [](state::LedgerState& s, int i) {
        s.handle_key(kit::KeyEvent::character(i % 40 < 20 ? U'j' : U'k'));
    };

    bool ok = true;
    ok &= report(
        "ledger: first frame", [&] { return measure(ledger, nullptr, nullptr, nullptr, true); },
        2.0, 0, "target < 2 ms");
    ok &= report(
        "ledger: selection move", [&] { return measure(ledger, nullptr, nullptr, move); }, 0.3,
        2048, "targets < 0.3 ms, < 2 KiB");
    ok &= report(
        "ledger: unchanged", [&] { return measure(ledger, nullptr, nullptr, nullptr); }, 1e9, 1,
        "target 0 bytes");
    ok &= report(
        "sheet: opening", [&] { return measure(with_sheet_record, nullptr, close, open_sheet); },
        2.0, 0, "target < 2 ms");
    ok &= report(
        "sheet: scroll step",
        [&] {
            return measure(
                with_sheet_record, [&](auto& s) { open_sheet(s, 0); }, nullptr, scroll);
        },
        0.3, 0, "target < 0.3 ms");
    ok &= report(
        "activity: opening", [&] { return measure(with_activity, nullptr, close, open_activity); },
        2.0, 0, "target < 2 ms");
    ok &= report(
        "activity: scroll step",
        [&] {
            return measure(
                with_activity, [&](auto& s) { open_activity(s, 0); }, nullptr, scroll);
        },
        0.3, 0, "target < 0.3 ms");
    // The redraw turn comes five times a second: a frame of 0.2 ms is 1 ms of CPU a second.
    for (const int fields : {200, 2000, 20000}) {
        const std::string name = fmt::format("idle ledger: {} fields", fields);
        ok &= report(
            name.c_str(),
            [&] { return measure(with_wide_selection(fields), nullptr, nullptr, nullptr); }, 0.2, 1,
            "targets < 0.2 ms, 0 bytes");
    }
    return ok ? 0 : 1;
}
