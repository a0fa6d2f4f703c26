#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/bridge_child.hpp"
#include "browser/bridge_fixture.hpp"
#include "browser/bridge_outcome.hpp"
#include "browser/bridge_output.hpp"
#include "browser/bridge_script.hpp"
#include "support/cli_error_print.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

// The bridge's output side against recorded runs of PowerShell: the fake powershell.exe of
// tests/support checks the arguments and the script it was handed, then plays a run of
// tests/support/powershell_runs. What it wrote is read back the way the sign-in reads it.

namespace korvane::browser {
namespace {

using testing::BridgeChild;
using testing::kHostileInstance;
using testing::kHostilePreference;
using testing::kTokenExpression;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kInstance = "https://acme.korvane.com";
const std::string kSession =
    R"({"cookie":"JSESSIONID=4D2C; glide_user_route=glide.77","user_token":"a1b2c3d4e5"})";

// Stand-in for the shared stage reader: a trimmed "KORVANE_STAGE:" line with one of the names
// the bridge writes.
std::optional<std::string> stage_of(std::string_view line) {
    static const std::set<std::string, std::less<>> kNames = {
        "starting-private-browser", "private-browser-opened",   "waiting-browser-channel",
        "browser-channel-ready",    "waiting-korvane-page",     "korvane-page-detected",
        "reading-session-cookies",  "session-cookies-detected", "reading-user-token",
        "user-token-detected",      "validating-session",       "session-validated"};
    line = util::trim(line);
    if (!line.starts_with("KORVANE_STAGE:")) return std::nullopt;
    line.remove_prefix(14);
    if (kNames.contains(line)) return std::string(line);
    if (line.starts_with("validation-http-") && line.size() == 19) return std::string(line);
    return std::nullopt;
}

struct SeenStage {
    std::string name;
    std::chrono::steady_clock::time_point at;
};

// The stages in the order they became readable, each once: after every chunk the whole output
// so far is decoded afresh and read line by line, as the sign-in does.
std::vector<SeenStage> stages_as_read(const std::vector<testing::OutputChunk>& chunks) {
    std::vector<SeenStage> seen;
    std::set<std::string> names;
    std::string bytes;
    for (const auto& chunk : chunks) {
        bytes += chunk.bytes;
        const std::string text = decode_powershell_output(bytes);
        for (std::string_view line : bridge_output_lines(text)) {
            if (auto name = stage_of(line); name && names.insert(*name).second) {
                seen.push_back({*name, chunk.at});
            }
        }
    }
    return seen;
}

std::vector<std::string> names_of(const std::vector<SeenStage>& stages) {
    std::vector<std::string> names;
    for (const auto& s : stages) names.push_back(s.name);
    return names;
}

class BridgeRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(bin_);
        std::filesystem::create_symlink(
            std::string(KORVANE_TEST_SUPPORT_DIR) + "/fake_powershell.py", bin_ / "powershell.exe");
    }

    BridgeChild play(const std::string& run, Env env = {},
                     std::optional<std::string> script = std::nullopt) const {
        std::vector<std::string> argv = {(bin_ / "powershell.exe").string()};
        argv.insert(argv.end(), kBridgePowerShellArguments.begin(),
                    kBridgePowerShellArguments.end());
        env.emplace_back("KORVANE_FAKE_POWERSHELL_RUN", run);
        env.emplace_back("KORVANE_FAKE_POWERSHELL_LOG", log_.string());
        return testing::run_bridge_child(
            argv, script ? *script : build_bridge_script(kInstance, std::nullopt, kTokenExpression),
            env);
    }

    static Result<std::string> outcome(const BridgeChild& child) {
        return bridge_outcome(decode_powershell_output(child.stdout_bytes), child.stderr_bytes);
    }

    nlohmann::json log() const { return nlohmann::json::parse(korvane::testing::read_file(log_)); }

    korvane::testing::TempDir dir_;
    std::filesystem::path bin_ = dir_ / "bin";
    std::filesystem::path log_ = dir_ / "powershell.json";
};

TEST_F(BridgeRun, EveryRecordedRunEndsInItsOutcome) {
    const std::string flood_line =
        "Exception calling \"Start\": the browser could not be started.\r\n";
    std::string flood;
    while (flood.size() < 600) flood += flood_line;
    const std::vector<std::string> opening = {"starting-private-browser", "private-browser-opened",
                                              "waiting-browser-channel", "browser-channel-ready",
                                              "waiting-korvane-page"};
    auto with_opening = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = opening;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    struct Case {
        std::string run;
        Result<std::string> outcome;
        std::vector<std::string> stages;
        util::ExitStatus exit;
    };
    const std::vector<Case> cases = {
        {"utf16le_stages_result",
         kSession,
         with_opening({"korvane-page-detected", "reading-session-cookies",
                       "session-cookies-detected", "reading-user-token", "user-token-detected",
                       "validating-session", "validation-http-401", "session-validated"}),
         {0, std::nullopt}},
        // A session followed by an error line and a failure status still signs in.
        {"utf8_result_then_error",
         kSession,
         with_opening({"korvane-page-detected", "session-validated"}),
         {1, std::nullopt}},
        {"forbidden",
         fail(CliError::auth("browser sign-in succeeded, but this account is not allowed to use "
                             "the Korvane Table API")),
         with_opening({"validating-session", "validation-http-403"}),
         {3, std::nullopt}},
        {"damaged_error_line",
         fail(CliError::unexpected("browser sign-in failed: the Windows browser bridge returned an "
                                   "unreadable error")),
         {"starting-private-browser"},
         {1, std::nullopt}},
        {"clixml_two_errors",
         fail(CliError::unexpected(
             "browser sign-in failed: KORVANE_BROWSER 'Fire & Ice' is not a Windows browser path "
             "or friendly name.\nAt line:1 char:1 <ScriptBlock> &lt;\ttab _xZZ12_ _xD800_")),
         {},
         {1, std::nullopt}},
        {"stderr_flood",
         fail(CliError::unexpected("browser sign-in failed: " + flood.substr(0, 500))),
         {},
         {1, std::nullopt}},
        {"no_output",
         fail(CliError::unexpected("Windows PowerShell exited before starting the browser sign-in "
                                   "bridge; ensure WSL Windows interop is enabled and try again")),
         {},
         {1, std::nullopt}},
        {"ready_then_killed",
         fail(CliError::unexpected("browser sign-in ended before a Korvane session was returned; "
                                   "try again or set KORVANE_BROWSER to Windows Edge or Chrome")),
         {"starting-private-browser"},
         {std::nullopt, SIGKILL}},
    };
    for (const auto& c : cases) {
        const BridgeChild child = play(c.run);
        EXPECT_EQ(log().at("problems"), nlohmann::json::array()) << c.run;
        EXPECT_EQ(child.exit, c.exit) << c.run << ": " << child.stderr_bytes.substr(0, 300);
        EXPECT_EQ(outcome(child), c.outcome) << c.run;
        EXPECT_EQ(names_of(stages_as_read(child.chunks)), c.stages) << c.run;
    }
}

TEST_F(BridgeRun, TheExitCodeNeverChangesTheOutcome) {
    for (const std::string run :
         {"utf8_result_then_error", "forbidden", "clixml_two_errors", "no_output"}) {
        const Result<std::string> expected = outcome(play(run));
        for (int code : {0, 1, 3, 255}) {
            const BridgeChild child =
                play(run, {{"KORVANE_FAKE_POWERSHELL_EXIT", std::to_string(code)}});
            ASSERT_EQ(child.exit.code, code) << run;
            EXPECT_EQ(outcome(child), expected) << run << " exiting with " << code;
        }
    }
}

TEST_F(BridgeRun, StagesAreReadAsTheyArriveWhereverTheOutputIsCut) {
    const BridgeChild child = play("utf16le_stages_result");
    const auto live = stages_as_read(child.chunks);
    ASSERT_FALSE(live.empty());
    // The fake pauses after its first stage: that stage was readable while PowerShell still ran.
    EXPECT_EQ(live.front().name, "starting-private-browser");
    EXPECT_GE(child.closed - live.front().at, std::chrono::milliseconds(250));

    // Cut the same UTF-16 output into pieces of every small size, odd ones splitting code units:
    // each line is read whole once its last piece is in, and never before as something else.
    for (std::size_t size = 1; size <= 7; ++size) {
        std::vector<testing::OutputChunk> pieces;
        for (std::size_t at = 0; at < child.stdout_bytes.size(); at += size) {
            pieces.push_back({child.stdout_bytes.substr(at, size), {}});
        }
        EXPECT_EQ(names_of(stages_as_read(pieces)), names_of(live)) << size;
    }
}

TEST_F(BridgeRun, HostileValuesReachPowerShellIntactAndOnlyAsHex) {
    const std::string script =
        build_bridge_script(kHostileInstance, kHostilePreference, kTokenExpression);
    const BridgeChild child = play("no_output", {}, script);
    const nlohmann::json seen = log();
    EXPECT_EQ(seen.at("problems"), nlohmann::json::array()) << child.stderr_bytes;
    std::vector<std::string> arguments(kBridgePowerShellArguments.begin(),
                                       kBridgePowerShellArguments.end());
    EXPECT_EQ(seen.at("argv"), arguments);
    // Decoded by the fake's own reading of the template, independently of ours.
    EXPECT_EQ(seen.at("placeholders").at("instance"), kHostileInstance);
    EXPECT_EQ(seen.at("placeholders").at("browser"), kHostilePreference);
    EXPECT_EQ(seen.at("placeholders").at("user_token_expression"), kTokenExpression);

    // And the fake refuses what the real one would have run wrongly.
    std::string spliced = script;
    spliced.replace(spliced.find(hex_encode(kHostileInstance)), hex_encode(kHostileInstance).size(),
                    kHostileInstance);
    const BridgeChild refused = play("utf8_result_then_error", {}, spliced);
    EXPECT_EQ(refused.exit.code, 97);
    EXPECT_EQ(outcome(refused),
              fail(CliError::unexpected("browser sign-in failed: fake powershell: the script is "
                                        "not the bridge template with hexadecimal placeholders")));
}

}  // namespace
}  // namespace korvane::browser
