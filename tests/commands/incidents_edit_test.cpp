/*
 * Tests how the editor command is chosen and split into words, and how edit_in_editor sends a text
 * through a temporary file to that command and reads it back. The fixture uses sh as the editor,
 * so each test describes the user's behaviour as a small script. Three outcomes are told apart:
 * nothing when the file was not saved, the text without its trailing line ends when it was, and an
 * error when the editor or the reading fails. TearDown checks after each test that the temporary
 * directory is empty, error cases included.
 */
#include "commands/incidents_edit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_run.hpp"
#include "util/environment.hpp"

namespace korvane::commands {
namespace {

using Words = std::vector<std::string>;

// The cases rely on the result holding nothing beyond the given values: with none given, the
// expected editor is vi.
util::Environment env_of(const std::map<std::string, std::string>& values) {
    util::Environment env;
    for (const auto& [name, value] : values) env.set(name, value);
    return env;
}

TEST(EditorCommand, VisualThenEditorThenVi) {
    struct Case {
        std::map<std::string, std::string> env;
        Words words;
    };
    // A variable that is empty or only blanks counts as unset, so VISUAL="  " gives way to EDITOR.
    // Quotes group words and are then removed: the last case yields three words, with the blanks
    // inside the path and the title kept.
    const Case cases[] = {
        {{}, {"vi"}},
        {{{"EDITOR", "nano"}}, {"nano"}},
        {{{"VISUAL", "code --wait"}, {"EDITOR", "nano"}}, {"code", "--wait"}},
        {{{"VISUAL", "  "}, {"EDITOR", "nano -w"}}, {"nano", "-w"}},
        {{{"VISUAL", ""}, {"EDITOR", ""}}, {"vi"}},
        {{{"EDITOR", "'/opt/My Editor/edit' --title \"a b\""}},
         {"/opt/My Editor/edit", "--title", "a b"}},
    };
    for (const auto& c : cases) {
        auto words = editor_command(env_of(c.env));
        ASSERT_TRUE(words.has_value()) << words.error().display();
        EXPECT_EQ(*words, c.words);
    }
    // A malformed command is an error and does not fall back to vi. The message puts quotes around
    // the raw command, which is why a second quote appears inside them.
    auto bad = editor_command(env_of({{"VISUAL", "code 'oops"}}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(
        bad.error(),
        CliError::unexpected(
            "failed to open editor: invalid editor command 'code 'oops': unterminated quote"));
}

// Runs the editor facility with a shell script as the editor, in a run whose temporary
// directory is a private one that must be empty again afterwards.
class EditInEditor : public ::testing::Test {
  protected:
    // The script runs with the run's environment, so PATH is copied from the process to let it
    // find programs such as cat and stat.
    void SetUp() override {
        run_.env.set("TMPDIR", tmp_.path().native());
        if (auto path = std::getenv("PATH")) run_.env.set("PATH", path);
    }
    void TearDown() override {
        EXPECT_TRUE(std::filesystem::is_empty(tmp_.path())) << "the temporary file was left behind";
    }

    // With sh -c, the words after the script become $0, $1 and so on: "sh" is $0 and the record
    // file $1. The path of the temporary file is added at the end and arrives as $2. The record
    // lies in a second directory, where it cannot disturb the check for leftovers.
    Result<std::optional<std::string>> edit(const std::string& text, const std::string& script) {
        Words editor = {"sh", "-c", script, "sh", (notes_ / "record").string()};
        return edit_in_editor(run_.context(), text, ".yaml", editor);
    }
    std::string recorded() { return testing::read_file(notes_ / "record"); }

    testing::TempDir tmp_;
    testing::TempDir notes_;
    testing::TestRun run_;
};

TEST_F(EditInEditor, QuittingWithoutSavingIsNothing) {
    // A successful exit is not enough to count as a save; the file was never written.
    auto result = edit("a: 1\n", "exit 0");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, std::nullopt);
}

TEST_F(EditInEditor, SavingTheSameTextCountsAsASave) {
    // Written back at once, within the same clock tick as the program's own write.
    auto result = edit("a: 1\n", "t=$(cat \"$2\"); printf '%s\\n' \"$t\" > \"$2\"");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // The file again ends in a line feed, which is cut from the result.
    EXPECT_EQ(*result, "a: 1");
}

TEST_F(EditInEditor, AChangedTextIsSeenEvenWhenTheEditorKeepsTheTime) {
    // cp -p stores the original modification time in the record file, and touch -r puts it back
    // after the write. The time then gives no hint of the save, so it has to be noticed in another
    // way.
    auto result =
        edit("a: 1\n",
             "cp -p \"$2\" \"$1\"; printf 'a: 2\\n\\r\\n\\n' > \"$2\"; touch -r \"$1\" \"$2\"");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // Every trailing line feed and carriage return is removed, not just the last one: "a:
    // 2\n\r\n\n" comes back as "a: 2".
    EXPECT_EQ(*result, "a: 2");
}

TEST_F(EditInEditor, TheFileIsPrivateAndNamedWithTheSuffix) {
    // stat prints the octal mode and the path while the file exists; mode 600 means that only the
    // owner can read and write it.
    auto result = edit("secret-ish\n", "stat -c '%a %n' \"$2\" > \"$1\"");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    std::string line = recorded();
    EXPECT_TRUE(line.starts_with("600 " + tmp_.path().string() + "/korvane-incident-")) << line;
    EXPECT_TRUE(line.ends_with(".yaml\n")) << line;
}

TEST_F(EditInEditor, AFailingOrMissingEditorIsAnError) {
    // The script saves a new text and then fails: the exit status wins and the text is not
    // returned.
    auto failed = edit("a: 1\n", "echo 'a: 9' > \"$2\"; exit 1");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              CliError::unexpected("failed to open editor: sh exited with status 1"));

    // $$ is the shell's own process id, so sh dies from the signal and has no exit status to
    // report.
    auto killed = edit("a: 1\n", "kill -KILL $$");
    ASSERT_FALSE(killed.has_value());
    EXPECT_EQ(killed.error(),
              CliError::unexpected("failed to open editor: sh was terminated by signal 9"));

    Words missing = {"korvane-no-such-editor"};
    auto result = edit_in_editor(run_.context(), "a: 1\n", ".yaml", missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              CliError::unexpected("failed to open editor: korvane-no-such-editor: No such file or "
                                   "directory (os error 2)"));
}

// The editor is the user's program: it gets the run's environment, and none of the program's own
// variables, the secrets among them.
TEST_F(EditInEditor, TheEditorGetsTheRunsEnvironmentWithoutTheProgramsVariables) {
    run_.env.set("KORVANE_PASSWORD", "hunter2");
    run_.env.set("KORVANE_TOKEN", "secret-token");
    run_.env.set("KORVANE_PROFILE", "work");
    run_.env.set("EDIT_TEST_MARKER", "from the run");
    auto result = edit("a: 1\n", "env > \"$1\"");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::string seen = recorded();
    EXPECT_NE(seen.find("EDIT_TEST_MARKER=from the run\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TMPDIR=" + tmp_.path().string() + "\n"), std::string::npos) << seen;
    // The search is for the prefix, so the harmless profile name has to be gone as well.
    EXPECT_EQ(seen.find("KORVANE_"), std::string::npos) << seen;
    // Looks for the value too, which would reveal the password under another variable name.
    EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
}

TEST_F(EditInEditor, AnEditorThatRemovesTheFileIsAnError) {
    auto result = edit("a: 1\n", "rm \"$2\"");
    ASSERT_FALSE(result.has_value());
    // Only the start of the message is compared, since what follows depends on the temporary file.
    EXPECT_TRUE(result.error().text().starts_with("failed to open editor: failed to read "))
        << result.error().display();
}

}  // namespace
}  // namespace korvane::commands
