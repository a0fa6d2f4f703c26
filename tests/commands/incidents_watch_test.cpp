/*
 * Tests the parts of the incident watch without polling an instance: argument checks, default
 * fields, the text of each event and the wait between polls. JSON events are compared in full,
 * YAML and table forms by their telling parts. For the wait, the fixture is itself the stop
 * source: a byte written to its pipe makes the read end ready, and check() consumes it and reports
 * an interrupt. These tests measure real time, with generous upper limits.
 */
#include "commands/incidents_watch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "api/transport.hpp"
#include "console/settings.hpp"
#include "support/test_clock.hpp"
#include "util/wait.hpp"

namespace korvane::commands {
namespace {

using console::OutputFormat;
using console::OutputSettings;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The first field is true for every format except Human, so callers choose only the format and, if
// they need it, colour.
OutputSettings settings(OutputFormat format, bool colour = false) {
    return OutputSettings{format != OutputFormat::Human, false, colour, format};
}

TEST(CheckWatchArgs, ChecksInOrderBeforeAnythingElse) {
    struct Case {
        std::uint64_t interval;
        std::optional<std::uint64_t> count;
        OutputFormat format;
        std::optional<std::string> error;
    };
    // The order of the checks shows in rows that break several rules at once: the first has a bad
    // interval, count and format but reports the interval, and the second reports the count. The
    // largest possible interval is accepted.
    const Case cases[] = {
        {0, 0, OutputFormat::Csv, "--interval must be greater than zero"},
        {1, 0, OutputFormat::Csv, "--count must be greater than zero"},
        {1, std::nullopt, OutputFormat::Csv,
         "incident watch is a stream; use table, json, jsonl, or yaml output"},
        {1, 1, OutputFormat::Json, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt, OutputFormat::Human,
         std::nullopt},
    };
    for (const auto& c : cases) {
        cli::IncidentsCommand::Watch args{"INC1", c.interval, c.count, std::nullopt};
        auto result = check_watch_args(args, settings(c.format));
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << *c.error;
            EXPECT_EQ(result.error(), CliError::invalid_input(*c.error));
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().display();
        }
    }
}

TEST(WatchFields, DefaultsOnlyWithoutAList) {
    // These are the default fields of the incident list with assignment_group added before the
    // update time.
    EXPECT_EQ(
        watch_fields_or_default(std::nullopt),
        (std::vector<std::string>{"sys_id", "number", "short_description", "state", "priority",
                                  "assigned_to", "assignment_group", "sys_updated_on"}));
    EXPECT_EQ(watch_fields_or_default(std::vector<std::string>{"state"}),
              std::vector<std::string>{"state"});
}

class WatchEvents : public ::testing::Test {
  protected:
    // Each field of the record carries its display text and its raw value, as both appear in the
    // snapshot.
    json record = {{"number", {{"display_value", "INC1"}, {"value", "INC1"}}},
                   {"state", {{"display_value", "New"}, {"value", "1"}}}};
    // A change holds the field, the value before and the value after; nullptr stands for a JSON
    // null, here a field that had no value earlier.
    std::vector<incident::FieldChange> changes = {{"state", "1", "2"},
                                                  {"assigned_to", nullptr, "u"}};
};

TEST_F(WatchEvents, MachineFormsAreOneLineOrOneDocumentPerEvent) {
    // The keys come in alphabetical order because nlohmann::json sorts them. Both kinds of event
    // have the same five keys: a snapshot has an empty list of changes, and a change has a null
    // record.
    const std::string snapshot =
        R"({"changes":[],"event":"snapshot","incident":"INC1","poll":0,"record":{"number":)"
        R"({"display_value":"INC1","value":"INC1"},"state":{"display_value":"New","value":"1"}}})"
        "\n";
    const std::string change =
        R"({"changes":[{"after":"2","before":"1","field":"state"},)"
        R"({"after":"u","before":null,"field":"assigned_to"}],"event":"change","incident":"INC1",)"
        R"("poll":3,"record":null})"
        "\n";
    // Plain JSON gives the same text as JSON lines, because a stream has to stay one object per
    // line.
    for (auto format : {OutputFormat::Json, OutputFormat::JsonLines}) {
        EXPECT_EQ(watch_event_text(settings(format), "INC1", 0, {}, &record, 0), snapshot);
        EXPECT_EQ(watch_event_text(settings(format), "INC1", 3, changes, nullptr, 0), change);
    }
    std::string yaml =
        watch_event_text(settings(OutputFormat::Yaml), "INC1", 3, changes, nullptr, 0);
    // The leading "---" starts a new YAML document, which separates one event from the next in the
    // stream.
    EXPECT_TRUE(yaml.starts_with("---\nchanges:\n")) << yaml;
    EXPECT_NE(yaml.find("\nevent: change\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("\npoll: 3\n"), std::string::npos) << yaml;
    EXPECT_TRUE(yaml.ends_with("record: null\n")) << yaml;
}

TEST_F(WatchEvents, HumanFormsNameTheIncident) {
    std::string snapshot =
        watch_event_text(settings(OutputFormat::Human), "INC1", 0, {}, &record, 80);
    EXPECT_TRUE(snapshot.starts_with("Watching INC1. Press Ctrl-C to stop.\n\n┌")) << snapshot;
    EXPECT_NE(snapshot.find("┆ New "), std::string::npos) << snapshot;

    std::string change =
        watch_event_text(settings(OutputFormat::Human, true), "INC1", 1, changes, nullptr, 80);
    // The incident number is bold cyan and then reset; without colour the same heading must come
    // out with no escape codes.
    EXPECT_TRUE(change.starts_with("\n\x1b[1;36mINC1\x1b[0m changed\n")) << change;
    std::string plain =
        watch_event_text(settings(OutputFormat::Human), "INC1", 1, changes, nullptr, 80);
    EXPECT_TRUE(plain.starts_with("\nINC1 changed\n┌")) << plain;
    // Columns are padded to their widest cell, so FIELD is filled up to the eleven characters of
    // assigned_to. A null value is shown as a dash.
    EXPECT_NE(plain.find("│ FIELD       ┆ BEFORE ┆ AFTER │"), std::string::npos) << plain;
    EXPECT_NE(plain.find("│ assigned_to ┆ —      ┆ u     │"), std::string::npos) << plain;
}

// The watch's interval through the program's one wait, which a byte on a pipe (as Ctrl-C on the
// self-pipe) stops.
class Wait : public ::testing::Test, public util::StopSource {
  protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Takes one byte from the pipe. The read blocks while the pipe is empty, so check() may be
    // called only once the descriptor is ready.
    bool drain() {
        char c;
        return ::read(fds_[0], &c, 1) == 1;
    }
    [[nodiscard]] int fd() const override { return fds_[0]; }
    // The byte is used up here, so one interrupt ends one wait and the next wait starts clean.
    std::optional<util::Stop> check() override {
        if (drain()) return util::Stop::by_signal(SIGINT);
        return std::nullopt;
    }
    enum class End { Elapsed, Abandoned };
    // The waiter returns a value when the deadline has passed and an empty one when a stop source
    // ended the wait.
    End wait(std::uint64_t seconds) {
        const util::Wait interval{
            .deadline = util::time_after(clock_.now(), watch_interval(seconds)), .stops = {this}};
        return waiter_.wait(interval) ? End::Elapsed : End::Abandoned;
    }
    int fds_[2] = {-1, -1};
    // Declared before waiter_, which is built from it.
    util::SystemClock clock_;
    util::Waiter waiter_{clock_};
};

TEST_F(Wait, TicksAfterTheInterval) {
    EXPECT_EQ(watch_interval(1), std::chrono::seconds(1));
    // The run's clock is taken to just short of the interval's end once the wait is described:
    // what is left of it by that clock is waited, and the wait ends once it has passed, however
    // long the machine took to get there.
    korvane::testing::TestClock clock;
    const util::Waiter waiter(clock);
    const auto start = Clock::now();
    const util::Wait interval{.deadline = util::time_after(clock.now(), watch_interval(1)),
                              .stops = {this}};
    // The deadline was fixed before the skip, so 950 of its 1000 milliseconds are gone by the test
    // clock and 50 remain.
    clock.skip(std::chrono::milliseconds(950));
    EXPECT_TRUE(waiter.wait(interval).has_value());
    const auto elapsed = Clock::now() - start;
    // The remaining 50 milliseconds are spent in real time, which the steady clock confirms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(Wait, AnInterruptEndsEvenTheLargestWaitAtOnce) {
    // This many seconds do not fit into a 64-bit count of nanoseconds. A deadline that overflowed
    // could lie in the past and end the wait as elapsed, which the expectations below would catch.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The byte is already waiting when the wait begins, so an earlier interrupt must be noticed as
    // well.
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    EXPECT_EQ(wait(kMax), End::Abandoned);

    auto start = Clock::now();
    // The second byte arrives about 100 milliseconds into the wait and has to wake it. The jthread
    // joins when the test body ends, before TearDown closes the pipe.
    std::jthread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!::write(fds_[1], "x", 1);
    });
    EXPECT_EQ(wait(kMax), End::Abandoned);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace korvane::commands
