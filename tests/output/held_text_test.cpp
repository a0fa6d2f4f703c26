#include "output/held_text.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace korvane::output {
namespace {

// Pieces of uneven sizes, so that the text crosses the read-back pieces at odd places.
std::string fill(HeldText& held, std::size_t total) {
    std::string expected;
    for (std::size_t i = 0; expected.size() < total; ++i) {
        std::string part(1 + (i * 7919) % 70000, static_cast<char>('a' + i % 26));
        part.back() = '\n';
        held.append(part);
        expected += part;
    }
    return expected;
}

std::string read_range(const HeldText& held, std::uint64_t begin, std::uint64_t end) {
    std::string out;
    auto done = held.for_each_piece(begin, end, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 1U << 20);
        out += piece;
    });
    EXPECT_TRUE(done) << done.error().display();
    return out;
}

// Ranges at the start, the end, across read-back pieces and, where the file stopped taking
// writes, across the file's end into memory.
void expect_ranges(const HeldText& held, const std::string& expected) {
    const std::uint64_t size = expected.size();
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
        {0, 0},
        {0, 1},
        {0, size},
        {size, size},
        {size - 5, size},
        {1000, (1 << 20) + 3000},
        {300 * 1024 - 10, 300 * 1024 + 10},
        {(1 << 20) - 1, (1 << 20) + 1},
        {7, 7},
    };
    for (const auto& [begin, end] : ranges) {
        SCOPED_TRACE(::testing::Message() << begin << ".." << end);
        EXPECT_TRUE(read_range(held, begin, end) == expected.substr(begin, end - begin));
    }
    // Overlapping ranges over the whole stretch where the file may have stopped.
    for (std::uint64_t begin = 200 * 1024; begin < 320 * 1024; begin += 5000) {
        SCOPED_TRACE(begin);
        EXPECT_TRUE(read_range(held, begin, begin + 6000) == expected.substr(begin, 6000));
    }
}

std::string read_back(const HeldText& held) {
    std::string out;
    auto done = held.for_each_piece([&](std::string_view piece) {
        EXPECT_LE(piece.size(), 1U << 20);
        out += piece;
    });
    EXPECT_TRUE(done) << done.error().display();
    return out;
}

TEST(HeldText, GivesBackEveryByteInOrder) {
    HeldText empty;
    EXPECT_EQ(read_back(empty), "");

    HeldText held;
    held.append("");
    const std::string expected = fill(held, 3 << 20);
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_TRUE(read_back(held) == expected);
    expect_ranges(held, expected);
}

TEST(HeldText, AFileThatStopsTakingWritesLosesNothing) {
    // A file size limit makes the memory file refuse writes part-way through the text; what
    // follows must be kept in memory, the text that failed included.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    HeldText held;
    const std::string expected = fill(held, 2 << 20);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_TRUE(read_back(held) == expected);
    expect_ranges(held, expected);
}

TEST(HeldText, TextBeyondTheReservationLosesNothing) {
    // A reservation that fills part-way through the text: what follows, the text that did not fit
    // included, must be kept on the heap.
    HeldText held(300 * 1024);
    const std::string expected = fill(held, 2 << 20);
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_TRUE(read_back(held) == expected);
    expect_ranges(held, expected);

    // Moved, it keeps everything; the one moved from holds nothing.
    HeldText moved = std::move(held);
    EXPECT_TRUE(read_back(moved) == expected);
    HeldText assigned;
    assigned.append("old");
    assigned = std::move(moved);
    EXPECT_TRUE(read_back(assigned) == expected);
}

// Writes `text` in the held text's room as a writer in place does, asking for a little room at a
// time so that the room is handed out again (and may move) part-way through, then keeps it.
void write_in_room(HeldText& held, std::string_view text, std::size_t step) {
    std::size_t written = 0;
    std::span<char> room = held.room(0, step);
    while (written < text.size()) {
        const std::size_t part = std::min(step, text.size() - written);
        if (room.size() < written + part) room = held.room(written, part);
        ASSERT_GE(room.size(), written + part);
        std::memcpy(room.data() + written, text.data() + written, part);
        written += part;
    }
    held.keep_written(written);
}

TEST(HeldText, TextWrittenInItsRoomIsHeldInOrder) {
    struct Case {
        const char* name;
        std::size_t reserve;
        // Held before a text is written in the room across the end of what was handed out.
        std::size_t before;
    };
    // The room handed out again where the pages made ahead end, and where the reservation ends:
    // what was written so far must then move to the heap with it.
    const Case cases[] = {{"past the pages made ahead", 0, (1 << 20) - 1000},
                          {"past the reservation", 300 * 1024, 300 * 1024 - 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldText held(c.reserve);
        std::string expected(c.before, '-');
        held.append(expected);
        const std::string across(5000, '+');
        write_in_room(held, across, 100);
        expected += across;
        for (std::size_t i = 0; expected.size() < (2 << 20); ++i) {
            std::string part(1 + (i * 7919) % 90000, static_cast<char>('a' + i % 26));
            if (i % 3 == 1) {
                held.append(part);
            } else {
                write_in_room(held, part, 1 + i % 5000);
            }
            expected += part;
            // Room written in and not taken in is not held.
            std::span<char> dropped = held.room(0, 100);
            std::memset(dropped.data(), '!', 100);
        }
        EXPECT_EQ(held.size(), expected.size());
        EXPECT_TRUE(read_back(held) == expected);
        expect_ranges(held, expected);

        // Dropping a text's end, in the heap and back into the reservation, and holding more.
        for (const std::uint64_t size : {expected.size() - 10, std::uint64_t{200 * 1024}}) {
            held.truncate(size);
            expected.resize(size);
            write_in_room(held, "after", 2);
            expected += "after";
            EXPECT_TRUE(read_back(held) == expected);
        }
    }
}

}  // namespace
}  // namespace korvane::output
