/*
 * Checks the unified diff made by edit_diff in three ways: against literal texts, against the
 * output of the diff program, and by applying it with patch. The literal cases fix the two lines
 * of context, the merging of hunks, the range numbers and the marker for a missing final line
 * feed. Where several diffs would be equally right, as with random texts full of repeated lines,
 * only the effect counts: patch must turn the old text into the new one. The last two tests run
 * external programs through a shell and exchange files in a temporary directory.
 */
#include "commands/edit_diff.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/temp_dir.hpp"

namespace korvane::commands {
namespace {

// Both ends are included: numbered(1, 3) gives "1\n2\n3\n". A start beyond the end gives an empty
// text.
std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += fmt::format("{}\n", i);
    return text;
}

// "1\n" to "{n}\n" with the given lines replaced.
std::string numbered_with(int n, std::initializer_list<int> changed) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        bool change = std::find(changed.begin(), changed.end(), i) != changed.end();
        text += change ? fmt::format("changed {}\n", i) : fmt::format("{}\n", i);
    }
    return text;
}

// An empty diff is the expected result for equal texts, without even the two header lines.
struct Case {
    const char* name;
    std::string old_text;
    std::string new_text;
    std::string diff;
};

TEST(EditDiff, HunksContextAndRanges) {
    const Case cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", ""},
        {"both empty", "", "", ""},
        {"one line changed in a long text", numbered(1, 20), numbered_with(20, {10}),
         "--- current\n+++ edit\n@@ -8,5 +8,5 @@\n 8\n 9\n-10\n+changed 10\n 11\n 12\n"},
        {"changes four lines apart share a hunk", numbered(1, 20), numbered_with(20, {5, 10}),
         "--- current\n+++ edit\n@@ -3,10 +3,10 @@\n 3\n 4\n-5\n+changed 5\n 6\n 7\n 8\n 9\n"
         "-10\n+changed 10\n 11\n 12\n"},
        {"changes five lines apart get two hunks", numbered(1, 20), numbered_with(20, {5, 11}),
         "--- current\n+++ edit\n@@ -3,5 +3,5 @@\n 3\n 4\n-5\n+changed 5\n 6\n 7\n"
         "@@ -9,5 +9,5 @@\n 9\n 10\n-11\n+changed 11\n 12\n 13\n"},
        {"last line without a line feed", "a\nb\nc", "a\nb\nC",
         "--- current\n+++ edit\n@@ -1,3 +1,3 @@\n a\n b\n-c\n\\ No newline at end of file\n"
         "+C\n\\ No newline at end of file\n"},
        {"only the final line feed added", "a\nb", "a\nb\n",
         "--- current\n+++ edit\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
        {"unchanged last line without a line feed is context", "a\nb\nc", "A\nb\nc",
         "--- current\n+++ edit\n@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n\\ No newline at end of file\n"},
        {"line added to an empty text", "", "x\n", "--- current\n+++ edit\n@@ -0,0 +1 @@\n+x\n"},
        {"everything removed", "x\ny\n", "", "--- current\n+++ edit\n@@ -1,2 +0,0 @@\n-x\n-y\n"},
        {"insertion between lines", "a\nb\nc\nd\n", "a\nb\nnew\nc\nd\n",
         "--- current\n+++ edit\n@@ -1,4 +1,5 @@\n a\n b\n+new\n c\n d\n"},
        {"deletion at the start", "a\nb\nc\nd\n", "b\nc\nd\n",
         "--- current\n+++ edit\n@@ -1,3 +1,2 @@\n-a\n b\n c\n"},
        {"insertion after the first line gives a zero range", "a\n", "a\nb\n",
         "--- current\n+++ edit\n@@ -1 +1,2 @@\n a\n+b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edit_diff(c.old_text, c.new_text), c.diff);
    }
}

// Returns standard output only and drops the exit status. That suits diff, which exits with 1 when
// the texts differ; a caller that cares about the status has to make the command print it.
std::string run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

TEST(EditDiff, MatchesDiffWhereTheDiffIsUnambiguous) {
    testing::TempDir dir;
    // No line occurs twice within any one of these texts, so the common lines can be paired in
    // only one way and the two diffs can be compared byte for byte.
    const std::pair<std::string, std::string> inputs[] = {
        {numbered(1, 30), numbered_with(30, {1, 7, 13, 14, 30})},
        {numbered(1, 12), numbered(1, 5) + numbered(9, 12)},
        {numbered(1, 12), numbered(1, 6) + "x\ny\n" + numbered(7, 12)},
        {"short_description: Printer down\nstate: New\nurgency: 3\n",
         "short_description: Printer on fire\nstate: New\nurgency: 1"},
        {"", "a\nb"},
        {"only\n", ""},
    };
    for (const auto& [old_text, new_text] : inputs) {
        SCOPED_TRACE(old_text + "=>" + new_text);
        testing::write_file(dir / "old", old_text);
        testing::write_file(dir / "new", new_text);
        // -U2 asks for the same two context lines, and the labels replace the file names and times
        // that diff would otherwise print in its header.
        std::string expected = run(fmt::format("diff -U2 --label current --label edit {} {}",
                                               (dir / "old").string(), (dir / "new").string()));
        EXPECT_EQ(edit_diff(old_text, new_text), expected);
    }
}

TEST(EditDiff, RandomEditsApplyWithPatch) {
    testing::TempDir dir;
    // The fixed seed repeats the same texts on each run with a given standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(20240601);
    auto random_text = [&] {
        // Few distinct lines, so that common lines appear in many places.
        static const char* kLines[] = {"a", "b", "c", "state: New", ""};
        std::string text;
        int count = std::uniform_int_distribution<int>(0, 14)(random);
        for (int i = 0; i < count; ++i) {
            text += kLines[std::uniform_int_distribution<int>(0, 4)(random)];
            text += '\n';
        }
        // About a third of the non-empty texts lose their last line feed. If the last line is
        // empty, the text still ends in one: "a\n\n" becomes "a\n".
        if (!text.empty() && random() % 3 == 0) text.pop_back();
        return text;
    };
    for (int round = 0; round < 150; ++round) {
        std::string old_text = random_text();
        std::string new_text = random_text();
        SCOPED_TRACE(::testing::PrintToString(old_text) + " => " +
                     ::testing::PrintToString(new_text));
        std::string diff = edit_diff(old_text, new_text);
        // Two texts can come out equal, for example both empty; then there is nothing for patch to
        // apply.
        if (old_text == new_text) {
            EXPECT_EQ(diff, "");
            continue;
        }
        testing::write_file(dir / "old", old_text);
        testing::write_file(dir / "edit.diff", diff);
        std::string result = dir / "result";
        // The result goes to a separate file, leaving the old text as it was. Error output joins
        // the log, and since run() drops the exit status, a failure is turned into the word
        // FAILED. An empty log thus means a quiet success.
        std::string log =
            run(fmt::format("patch --quiet --force -o {} {} < {} 2>&1 || echo FAILED", result,
                            (dir / "old").string(), (dir / "edit.diff").string()));
        // Stops before the result is read, because after a failed patch the file may still hold
        // the text of an earlier round.
        ASSERT_EQ(log, "") << diff;
        EXPECT_EQ(testing::read_file(result), new_text) << diff;
    }
}

}  // namespace
}  // namespace korvane::commands
