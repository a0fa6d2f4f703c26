#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "browser/bridge_fixture.hpp"
#include "browser/bridge_output.hpp"
#include "browser/bridge_script.hpp"
#include "browser/session.hpp"
#include "browser/sign_in_wait.hpp"
#include "browser/windows_bridge.hpp"
#include "support/cli_error_print.hpp"
#include "support/temp_dir.hpp"
#include "support/test_run.hpp"
#include "util/signals.hpp"

// The Windows bridge run against recorded runs of PowerShell: the fake powershell.exe of
// tests/support, first on a private PATH of the run's environment, checks the arguments and the
// script it was handed on standard input, logs what it saw of its own start, then plays a run
// of tests/support/powershell_runs.

namespace korvane::browser {

// Readable failure messages: the sessions here are test data, not secrets.
void PrintTo(const Result<BrowserSession>& result, std::ostream* out) {
    if (result) {
        *out << "BrowserSession(\"" << result->cookie << "\", \"" << result->user_token << "\")";
    } else {
        PrintTo(result.error(), out);
    }
}

namespace {

using testing::kHostileInstance;
using testing::kHostilePreference;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kInstance = "https://acme.korvane.com";
const BrowserSession kSession{"JSESSIONID=4D2C; glide_user_route=glide.77", "a1b2c3d4e5"};

BrowserStage stage(const std::string& name) {
    auto parsed = BrowserStage::parse_bridge_line("KORVANE_STAGE:" + name);
    if (!parsed) throw std::invalid_argument("no stage named " + name);
    return *parsed;
}

std::vector<BrowserStage> stages(const std::vector<std::string>& names) {
    std::vector<BrowserStage> all;
    for (const auto& name : names) all.push_back(stage(name));
    return all;
}

// The members of the process group `group` that have not ended (zombies are ended). A group
// just killed may take a moment to empty, so this waits up to two seconds for that.
std::vector<int> left_in_group(pid_t group) {
    std::vector<int> left;
    for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
        left.clear();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int parent = 0, pgid = 0;
            if (std::sscanf(line.c_str() + close + 2, "%c %d %d", &state, &parent, &pgid) != 3) {
                continue;
            }
            if (pgid == group && state != 'Z') left.push_back(std::stoi(name));
        }
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return left;
}

struct Played {
    Result<BrowserSession> outcome;
    std::vector<BrowserStage> stages;
    std::vector<Clock::time_point> reported_at;
    Clock::time_point returned;
};

class BridgeRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(bin_);
        std::filesystem::create_symlink(
            std::string(KORVANE_TEST_SUPPORT_DIR) + "/fake_powershell.py", bin_ / "powershell.exe");
        env_ = util::Environment::from_entries(environ);
        env_.set("PATH",
                 bin_.string() + ":" + std::string(env_.get("PATH").value_or("/usr/bin:/bin")));
        env_.set("FAKE_POWERSHELL_LOG", log_.string());
        // Kept from PowerShell like every other setting of the program.
        env_.set("KORVANE_TOKEN", "must-not-reach-powershell");
        // A child that ends before it has read the script must not take the tests down.
        ::signal(SIGPIPE, SIG_IGN);
    }

    Played play(const std::string& run, std::string_view instance = kInstance,
                std::optional<std::string_view> preference = std::nullopt,
                std::optional<util::SignalScope> signals = std::nullopt,
                const SignInTiming& timing = {}) {
        env_.set("FAKE_POWERSHELL_RUN", run);
        std::filesystem::remove(log_);
        Played played{fail(CliError::unexpected("not run")), {}, {}, {}};
        StageReporter reporter{[&played](const BrowserStage& s) {
                                   played.stages.push_back(s);
                                   played.reported_at.push_back(Clock::now());
                               },
                               {}};
        SignInStop stop(std::move(signals));
        const SignInWaits waits(run_.waiter, stop);
        played.outcome =
            windows_bridge_sign_in(env_, instance, preference, reporter, waits, timing);
        played.returned = Clock::now();
        return played;
    }

    nlohmann::json log() const { return nlohmann::json::parse(korvane::testing::read_file(log_)); }

    // What every run must show of how PowerShell was started, and that nothing it started is
    // left once the run has returned.
    void expect_clean_start_and_end(const std::string& run) {
        const nlohmann::json seen = log();
        EXPECT_EQ(seen.at("problems"), nlohmann::json::array()) << run;
        std::vector<std::string> arguments(kBridgePowerShellArguments.begin(),
                                           kBridgePowerShellArguments.end());
        EXPECT_EQ(seen.at("argv"), arguments) << run;
        EXPECT_EQ(seen.at("pgid"), seen.at("pid")) << run << ": not a group of its own";
        EXPECT_EQ(seen.at("open_fds"), nlohmann::json::array()) << run;
        EXPECT_EQ(seen.at("korvane_env"), nlohmann::json::array()) << run;
        EXPECT_EQ(left_in_group(seen.at("pgid").get<int>()), std::vector<int>{}) << run;
    }

    korvane::testing::TempDir dir_;
    std::filesystem::path bin_ = dir_ / "bin";
    std::filesystem::path log_ = dir_ / "powershell.json";
    korvane::testing::TestRun run_;
    util::Environment& env_ = run_.env;
};

TEST_F(BridgeRun, EveryRecordedRunEndsInItsOutcome) {
    // Each run leaves a helper behind in PowerShell's group, as a browser might.
    env_.set("FAKE_POWERSHELL_LINGER", "30");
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
        return stages(all);
    };
    struct Case {
        std::string run;
        Result<BrowserSession> outcome;
        std::vector<BrowserStage> stages;
    };
    const std::vector<Case> cases = {
        {"utf16le_stages_result", kSession,
         with_opening({"korvane-page-detected", "reading-session-cookies",
                       "session-cookies-detected", "reading-user-token", "user-token-detected",
                       "validating-session", "validation-http-401", "session-validated"})},
        // A session followed by an error line and a failure status still signs in.
        {"utf8_result_then_error", kSession,
         with_opening({"korvane-page-detected", "session-validated"})},
        {"forbidden",
         fail(CliError::auth("browser sign-in succeeded, but this account is not allowed to use "
                             "the Korvane Table API")),
         with_opening({"validating-session", "validation-http-403"})},
        {"damaged_error_line",
         fail(CliError::unexpected("browser sign-in failed: the Windows browser bridge returned an "
                                   "unreadable error")),
         stages({"starting-private-browser"})},
        {"clixml_two_errors",
         fail(CliError::unexpected(
             "browser sign-in failed: KORVANE_BROWSER 'Fire & Ice' is not a Windows browser path "
             "or friendly name.\nAt line:1 char:1 <ScriptBlock> &lt;\ttab _xZZ12_ _xD800_")),
         {}},
        {"stderr_flood",
         fail(CliError::unexpected("browser sign-in failed: " + flood.substr(0, 500))),
         {}},
        {"no_output",
         fail(CliError::unexpected("Windows PowerShell exited before starting the browser sign-in "
                                   "bridge; ensure WSL Windows interop is enabled and try again")),
         {}},
        {"ready_then_killed",
         fail(CliError::unexpected("browser sign-in ended before a Korvane session was returned; "
                                   "try again or set KORVANE_BROWSER to Windows Edge or Chrome")),
         stages({"starting-private-browser"})},
    };
    for (const auto& c : cases) {
        const Played played = play(c.run);
        EXPECT_EQ(played.outcome, c.outcome) << c.run;
        EXPECT_EQ(played.stages, c.stages) << c.run;
        expect_clean_start_and_end(c.run);
    }
}

TEST_F(BridgeRun, AResultLineThatIsNotASession) {
    const std::string run = (dir_ / "half_session.json").string();
    korvane::testing::write_file(
        run,
        R"({"steps": [{"out": "KORVANE_BRIDGE_READY\nKORVANE_RESULT:{\"cookie\": \"a=1\"}\n"}]})");
    EXPECT_EQ(play(run).outcome, fail(CliError::unexpected("browser returned invalid session "
                                                           "data: missing field `user_token`")));
}

TEST_F(BridgeRun, TheExitCodeNeverChangesTheOutcome) {
    for (const std::string run :
         {"utf8_result_then_error", "forbidden", "clixml_two_errors", "no_output"}) {
        const Result<BrowserSession> expected = play(run).outcome;
        for (int code : {0, 1, 3, 255}) {
            env_.set("FAKE_POWERSHELL_EXIT", std::to_string(code));
            EXPECT_EQ(play(run).outcome, expected) << run << " exiting with " << code;
        }
        env_.unset("FAKE_POWERSHELL_EXIT");
    }
}

TEST_F(BridgeRun, StagesAreReportedWhilePowerShellStillRuns) {
    const Played played = play("utf16le_stages_result");
    ASSERT_FALSE(played.stages.empty());
    // The fake pauses after its first stage: that stage was shown before PowerShell ended.
    EXPECT_EQ(played.stages.front(), stage("starting-private-browser"));
    EXPECT_GE(played.returned - played.reported_at.front(), std::chrono::milliseconds(250));
}

TEST_F(BridgeRun, StageLinesAreReadWholeWhereverTheOutputIsCut) {
    const std::u16string lines =
        u"KORVANE_BRIDGE_READY\r\n  KORVANE_STAGE:starting-private-browser\r\n"
        u"KORVANE_STAGE:validation-http-1000\r\nKORVANE_STAGE:validation-http-401\r\n"
        u"KORVANE_STAGE:session-validated";
    const std::string utf16(reinterpret_cast<const char*>(lines.data()), lines.size() * 2);
    const std::string utf8 =
        "KORVANE_BRIDGE_READY\nKORVANE_STAGE:validation-http-1000\n"
        "KORVANE_STAGE:validation-http-401\r\nKORVANE_STAGE:session-validated";
    for (const std::string* output : {&utf16, &utf8}) {
        // Pieces of every small size, odd ones splitting code units: each line is read once its
        // last piece is in, never before as something else ("validation-http-100" is a stage).
        for (std::size_t size = 1; size <= 7; ++size) {
            std::vector<BrowserStage> seen;
            StageReporter reporter{[&seen](const BrowserStage& s) { seen.push_back(s); }, {}};
            BridgeOutputReader reader;
            for (std::size_t at = 0; at < output->size(); at += size) {
                reader.append(output->substr(at, size));
                reader.report_new_stages(reporter, false);
            }
            std::vector<BrowserStage> before_end = seen;
            reader.report_new_stages(reporter, true);
            std::vector<BrowserStage> expected = {BrowserStage::validation_http(401),
                                                  stage("session-validated")};
            if (output == &utf16)
                expected.insert(expected.begin(), stage("starting-private-browser"));
            EXPECT_EQ(seen, expected) << size;
            // The last line has no line feed: it counts only once the output has ended.
            before_end.push_back(stage("session-validated"));
            EXPECT_EQ(before_end, expected) << size;
        }
    }
}

TEST_F(BridgeRun, HostileValuesReachPowerShellIntactAndOnlyAsHex) {
    const Played played = play("no_output", kHostileInstance, kHostilePreference);
    const nlohmann::json seen = log();
    EXPECT_EQ(seen.at("problems"), nlohmann::json::array());
    // Decoded by the fake's own reading of the template, independently of ours.
    EXPECT_EQ(seen.at("placeholders").at("instance"), kHostileInstance);
    EXPECT_EQ(seen.at("placeholders").at("browser"), kHostilePreference);
    EXPECT_EQ(seen.at("placeholders").at("user_token_expression"), USER_TOKEN_EXPRESSION);

    // And the fake refuses a script that is not the template with hexadecimal in it, so the
    // checks above could fail: here it compares against a template with one word changed.
    std::string altered(BRIDGE_SCRIPT);
    altered.replace(altered.find("KORVANE_BRIDGE_READY"), 20, "KORVANE_BRIDGE_STEADY");
    korvane::testing::write_file(dir_ / "altered.ps1", altered);
    env_.set("FAKE_POWERSHELL_TEMPLATE", (dir_ / "altered.ps1").string());
    EXPECT_EQ(play("utf8_result_then_error").outcome,
              fail(CliError::unexpected("browser sign-in failed: fake powershell: the script is "
                                        "not the bridge template with hexadecimal placeholders")));
}

TEST_F(BridgeRun, FindsPowerShellOrSaysWhatIsMissing) {
    std::filesystem::rename(bin_ / "powershell.exe", bin_ / "pwsh.exe");
    EXPECT_EQ(play("utf8_result_then_error").outcome, kSession);
    expect_clean_start_and_end("pwsh.exe");

    std::filesystem::remove(bin_ / "pwsh.exe");
    env_.set("PATH", bin_.string());
    EXPECT_EQ(play("utf8_result_then_error").outcome,
              fail(CliError::invalid_input("WSL browser sign-in needs Windows PowerShell interop; "
                                           "ensure powershell.exe is available on PATH")));

    // Found, but not something that can be run.
    korvane::testing::write_file(bin_ / "powershell.exe", "not a program\n");
    std::filesystem::permissions(bin_ / "powershell.exe", std::filesystem::perms::owner_read);
    EXPECT_EQ(play("utf8_result_then_error").outcome,
              fail(CliError::unexpected("failed to start PowerShell: Permission denied (os error "
                                        "13)")));
}

TEST_F(BridgeRun, TimeOutAndSignalsEndPowerShellAndAllItStarted) {
    env_.set("FAKE_POWERSHELL_LINGER", "60");
    // Long enough for the fake to start and print its first lines on a busy machine.
    SignInTiming short_limit;
    short_limit.limit = std::chrono::seconds(4);
    const Played timed_out =
        play("ready_then_hangs", kInstance, std::nullopt, std::nullopt, short_limit);
    EXPECT_EQ(timed_out.outcome,
              fail(CliError::auth("browser sign-in timed out after five minutes while waiting for "
                                  "Korvane session cookies; no credential was stored")));
    ASSERT_FALSE(timed_out.stages.empty());
    EXPECT_EQ(timed_out.stages.back(), stage("korvane-page-detected"));
    expect_clean_start_and_end("time-out");

    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        auto signals = run_.signals.watch_stops();
        ASSERT_TRUE(signals.has_value());
        std::filesystem::remove(log_);
        // Sent once PowerShell has started playing, as a user at the terminal would.
        std::jthread sender([this, signal](std::stop_token stop) {
            while (!stop.stop_requested() && !std::filesystem::exists(log_)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(::getpid(), signal);
        });
        const auto started = Clock::now();
        const Played interrupted =
            play("ready_then_hangs", kInstance, std::nullopt, std::move(*signals));
        sender.join();
        EXPECT_EQ(interrupted.outcome, fail(CliError::stopped(util::Stop::by_signal(signal))))
            << signal;
        EXPECT_LT(interrupted.returned - started, std::chrono::seconds(10)) << signal;
        expect_clean_start_and_end("signal " + std::to_string(signal));
    }
}

}  // namespace
}  // namespace korvane::browser
