/*
 * Runs the work-note command against a fake instance and checks where its output lands. SetUp
 * builds a profile and an API client for that instance; note() then runs the command once with
 * in-memory streams and appends what they held to two strings that last for the whole test. The
 * test calls it twice, first as a dry run and then for real, while gtest's own capture watches the
 * process's stdout and stderr.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/client.hpp"
#include "cli/model.hpp"
#include "commands/handlers.hpp"
#include "commands/session.hpp"
#include "config/resolved_profile.hpp"
#include "console/streams.hpp"
#include "support/fake_instance.hpp"
#include "support/temp_dir.hpp"
#include "support/test_run.hpp"

// A command body prints only through the session's streams, so a test can capture it in memory:
// nothing reaches the process's own descriptors.

namespace korvane::commands {
namespace {

using console::OutputFormat;
using console::OutputSettings;

class CapturedSession : public ::testing::Test {
  protected:
    void SetUp() override {
        profile_.name = "default";
        profile_.instance = fake_.base_url();
        profile_.username = "admin";
        profile_.secret = "pw";
        auto client = api::ApiClient::create(fake_.base_url(), std::string_view("admin"), "pw",
                                             AuthMethod::Basic, std::nullopt, clock_);
        ASSERT_TRUE(client) << client.error().display();
        client_.emplace(std::move(*client));
    }

    Result<void> note(const OutputSettings& out, bool dry_run) {
        cli::IncidentsCommand::Note args;
        args.identifier = "INC0010001";
        args.text = "Checked the mail relay.";
        args.dry_run = dry_run;
        testing::TestRun run{.env = {{"KORVANE_CACHE_DIR", cache_.path().native()}},
                             .io = console::Streams::capture(),
                             .out = out};
        const run::Context context = run.context();
        Session session{cli_, context, profile_, *client_};
        const auto result = incidents_note(args, session);
        captured_out_ += run.io.captured_stdout();
        captured_err_ += run.io.captured_stderr();
        return result;
    }

    testing::FakeInstance fake_{testing::FakeInstanceOptions{.incidents = 3}};
    testing::TempDir cache_;
    cli::Cli cli_;
    config::ResolvedProfile profile_;
    util::SystemClock clock_;
    // Optional because creating a client can fail: it stays empty until SetUp has checked the
    // result. Members are destroyed in reverse order, so the client goes before the clock and the
    // fake instance it was created with.
    std::optional<api::ApiClient> client_;
    std::string captured_out_;
    std::string captured_err_;
};

TEST_F(CapturedSession, DataAndMessagesGoToTheSessionsStreams) {
    const OutputSettings human{false, false, false, OutputFormat::Human};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(note(human, true));
    const std::string dry = captured_out_;
    EXPECT_TRUE(dry.starts_with("Dry run: append_work_note INC0010001\n\n")) << dry;
    EXPECT_NE(dry.find("Checked the mail relay."), std::string::npos) << dry;
    EXPECT_EQ(captured_err_, "");

    const OutputSettings json{true, false, false, OutputFormat::Json};
    ASSERT_TRUE(note(json, false));
    // Nothing had reached stderr in the dry run, so this is the second call's text alone: the
    // confirmation goes to stderr and leaves stdout to the JSON.
    EXPECT_EQ(captured_err_, "\xe2\x9c\x93 Added a work note to INC0010001.\n");
    // The string still begins with the dry run's text; skipping dry.size() bytes leaves what the
    // second call wrote.
    const std::string written = captured_out_.substr(dry.size());
    EXPECT_TRUE(written.starts_with("{\n  \"result\": {")) << written;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace korvane::commands
