#include "browser/choice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/cli_error_print.hpp"
#include "support/temp_dir.hpp"
#include "util/environment.hpp"

namespace korvane::browser {

void PrintTo(const BrowserLaunch& launch, std::ostream* out) {
    if (const auto* local = std::get_if<LocalBrowser>(&launch)) {
        *out << "Local(" << local->path << ")";
    } else {
        *out << "WindowsBridge(" << std::get<WindowsBridge>(launch).preference.value_or("<none>")
             << ")";
    }
}

namespace {

namespace fs = std::filesystem;

// Stand-in executables in three PATH directories of the run's environment; the desktop query
// answers from a script there.
class BrowserChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* dir : {"a", "b", "c"}) fs::create_directory(root_ / dir);
        env_.set("PATH", fmt::format("{}:{}:{}", (root_ / "a").string(), (root_ / "b").string(),
                                     (root_ / "c").string()));
    }

    // Returns the full path, which is what a LocalBrowser is expected to hold. The directory must
    // exist already: the stream does not create it, and fs::permissions would then throw for the
    // missing file.
    std::string install(const std::string& dir, const std::string& name,
                        const std::string& body = "#!/bin/sh\nexit 0\n") {
        const fs::path path = root_ / dir / name;
        // The temporary stream is closed at the end of this statement. Linux refuses to execute a
        // file that is still open for writing, so keeping it open could stop the xdg-settings
        // script from starting.
        std::ofstream(path) << body;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // `xdg-settings` printing `output` and exiting with `code`.
    void desktop(const std::string& output, int code = 0) {
        // The output lands between single quotes in the shell script, so it must not contain one
        // itself.
        install("a", "xdg-settings",
                fmt::format("#!/bin/sh\nprintf '%s\\n' '{}'\nexit {}\n", output, code));
    }

    std::string at(const std::string& dir, const std::string& name) const {
        return (root_ / dir / name).string();
    }

    korvane::testing::TempDir root_;
    util::Environment env_;
    util::SystemClock clock_;
    util::Waiter waiter_{clock_};
};

// Error for a friendly name that was understood but has no installed browser. The value is quoted
// as it was set, so EDGE stays in upper case.
CliError requested(std::string_view value) {
    return CliError::invalid_input(fmt::format(
        "KORVANE_BROWSER={} was requested, but no matching browser is installed; use chrome, "
        "edge, chromium, firefox, windows-chrome, windows-edge, or an executable path",
        value));
}

// Error for a value that is neither a friendly name nor leads to an executable. Blank values
// belong here too and keep their spaces in the message.
CliError not_identified(std::string_view value) {
    return CliError::invalid_input(fmt::format(
        "KORVANE_BROWSER does not identify an executable or friendly browser name: {}", value));
}

// Error for an unset variable when no browser is found outside WSL; under WSL the same case yields
// a WindowsBridge without a preference.
const CliError kNothingInstalled = CliError::invalid_input(
    "browser sign-in needs Chrome, Edge, Chromium, or Firefox; install one or set "
    "KORVANE_BROWSER to chrome, edge, chromium, firefox, or an executable path");

TEST_F(BrowserChoice, LaunchForEachSetting) {
    struct Row {
        const char* what;
        // nullopt removes the variable, so the desktop may be asked; an empty string sets it and
        // is expected to fail as unidentified.
        std::optional<std::string> value;
        bool wsl;
        // (dir, name); a name ending in "/" is made a directory.
        std::vector<std::pair<std::string, std::string>> installed;
        // What xdg-settings prints and its exit code; nullopt leaves the script out, so this PATH
        // has no such program.
        std::optional<std::pair<std::string, int>> desktop;
        Result<BrowserLaunch> launch;
    };
    // Names come before directories: for chromium, c/chromium wins over a/chromium-browser
    // although a is searched first, while the single name my-browser, present in b and c, gives
    // the one in b. Without a usable desktop answer the kinds are tried in turn: Chrome in c beats
    // Chromium in a, and Chromium beats Firefox. A query that prints firefox.desktop but exits
    // with 1 counts as no answer, so Chromium in b is chosen over Firefox in a.
    const Row rows[] = {
        {"friendly name with spaces and case",
         " Edge ",
         false,
         {{"b", "microsoft-edge-stable"}},
         {},
         LocalBrowser{at("b", "microsoft-edge-stable")}},
        {"an earlier name beats an earlier entry",
         "chromium",
         false,
         {{"a", "chromium-browser"}, {"c", "chromium"}},
         {},
         LocalBrowser{at("c", "chromium")}},
        {"friendly name, nothing installed",
         "EDGE",
         false,
         {{"a", "chromium"}},
         {},
         fail(requested("EDGE"))},
        {"a directory of the name is no hit",
         "chromium",
         false,
         {},
         {},
         fail(requested("chromium"))},
        {"empty value", "", false, {{"a", "chromium"}}, {}, fail(not_identified(""))},
        {"blank value", "  ", false, {{"a", "chromium"}}, {}, fail(not_identified("  "))},
        {"empty value under WSL", "", true, {}, {}, fail(not_identified(""))},
        {"a Windows kind outside WSL",
         "windows-edge",
         false,
         {{"a", "microsoft-edge"}},
         {},
         fail(CliError::invalid_input("KORVANE_BROWSER=windows-edge selects a Windows browser "
                                      "and can only be used on Windows or WSL"))},
        {"a Windows kind under WSL",
         "Windows-Edge",
         true,
         {{"a", "microsoft-edge"}},
         {},
         WindowsBridge{"Windows-Edge"}},
        {"chrome under WSL without a Linux Chrome",
         "chrome",
         true,
         {{"a", "firefox"}},
         {},
         WindowsBridge{"chrome"}},
        {"chrome under WSL with a Linux Chrome",
         "chrome",
         true,
         {{"b", "google-chrome"}},
         {},
         LocalBrowser{at("b", "google-chrome")}},
        {"firefox under WSL without a Linux Firefox",
         "firefox",
         true,
         {{"a", "chromium"}},
         {},
         fail(requested("firefox"))},
        {"an .exe under WSL",
         "MSEdge.EXE",
         true,
         {{"a", "MSEdge.EXE"}},
         {},
         WindowsBridge{"MSEdge.EXE"}},
        {"a drive letter and backslash under WSL",
         "C:\\Tools\\browser",
         true,
         {},
         {},
         WindowsBridge{"C:\\Tools\\browser"}},
        {"a drive letter and slash under WSL",
         "d:/browser",
         true,
         {},
         {},
         WindowsBridge{"d:/browser"}},
        {"a UNC path under WSL",
         "\\\\host\\share\\b",
         true,
         {},
         {},
         WindowsBridge{"\\\\host\\share\\b"}},
        {"an .exe outside WSL is only a name",
         "msedge.exe",
         false,
         {},
         {},
         fail(not_identified("msedge.exe"))},
        {"unknown name under WSL", "opera", true, {}, {}, fail(not_identified("opera"))},
        {"one component searched on PATH",
         "my-browser",
         false,
         {{"b", "my-browser"}, {"c", "my-browser"}},
         {},
         LocalBrowser{at("b", "my-browser")}},
        {"one component not found",
         "my-browser",
         false,
         {},
         {},
         fail(not_identified("my-browser"))},
        {"invalid UTF-8 is shown replaced",
         "br\xffwser",
         false,
         {},
         {},
         fail(not_identified("br\uFFFDwser"))},
        {"unset: the desktop's Firefox",
         std::nullopt,
         false,
         {{"a", "google-chrome"}, {"c", "firefox-esr"}},
         std::pair{"firefox-esr.desktop", 0},
         LocalBrowser{at("c", "firefox-esr")}},
        {"unset: the desktop's Firefox is missing",
         std::nullopt,
         false,
         {{"a", "chromium"}, {"b", "microsoft-edge"}},
         std::pair{"Firefox.desktop", 0},
         LocalBrowser{at("b", "microsoft-edge")}},
        {"unset: the desktop's Edge",
         std::nullopt,
         false,
         {{"a", "google-chrome"}, {"b", "msedge"}},
         std::pair{"com.microsoft.msedge.desktop", 0},
         LocalBrowser{at("b", "msedge")}},
        {"unset: an unknown desktop browser",
         std::nullopt,
         false,
         {{"a", "chromium"}, {"c", "google-chrome"}},
         std::pair{"opera.desktop", 0},
         LocalBrowser{at("c", "google-chrome")}},
        {"unset: the desktop query fails",
         std::nullopt,
         false,
         {{"a", "firefox"}, {"b", "chromium"}},
         std::pair{"firefox.desktop", 1},
         LocalBrowser{at("b", "chromium")}},
        {"unset: no desktop query at all",
         std::nullopt,
         false,
         {{"c", "firefox"}},
         {},
         LocalBrowser{at("c", "firefox")}},
        {"explicit auto does not ask the desktop",
         "auto",
         false,
         {{"a", "firefox"}, {"c", "chromium"}},
         std::pair{"firefox.desktop", 0},
         LocalBrowser{at("c", "chromium")}},
        {"unset: nothing installed", std::nullopt, false, {}, {}, fail(kNothingInstalled)},
        {"unset under WSL: nothing installed", std::nullopt, true, {}, {}, WindowsBridge{}},
        {"unset under WSL: a Linux browser",
         std::nullopt,
         true,
         {{"b", "chromium"}},
         {},
         LocalBrowser{at("b", "chromium")}},
    };
    for (const auto& row : rows) {
        for (const char* dir : {"a", "b", "c"}) {
            fs::remove_all(root_ / dir);
            fs::create_directory(root_ / dir);
        }
        for (const auto& [dir, name] : row.installed) {
            if (name.ends_with('/')) {
                fs::create_directory(root_ / dir / name);
            } else {
                install(dir, name);
            }
        }
        if (row.desktop) desktop(row.desktop->first, row.desktop->second);
        if (row.value) {
            env_.set("KORVANE_BROWSER", *row.value);
        } else {
            // env_ lives through the whole table, so the value of an earlier row has to be taken
            // out.
            env_.unset("KORVANE_BROWSER");
        }
        EXPECT_EQ(choose_browser_launch(env_, waiter_, row.wsl), row.launch) << row.what;
    }
}

// A value with several components is taken as a path. The directory row matters because
// directories normally carry execute permission too, so a check of that bit alone would accept
// root_/b.
TEST_F(BrowserChoice, PathsOfSeveralComponents) {
    const std::string file = install("b", "browser");
    const struct {
        std::string value;
        Result<BrowserLaunch> launch;
    } rows[] = {
        {file, LocalBrowser{file}},
        {(root_ / "b").string(), fail(not_identified((root_ / "b").string()))},
        {(root_ / "b" / "missing").string(),
         fail(not_identified((root_ / "b" / "missing").string()))},
        // A directory part is never looked up on PATH.
        {"b/browser", fail(not_identified("b/browser"))},
    };
    for (const auto& row : rows) {
        env_.set("KORVANE_BROWSER", row.value);
        EXPECT_EQ(choose_browser_launch(env_, waiter_, false), row.launch) << row.value;
    }
}

TEST_F(BrowserChoice, PathLookups) {
    install("b", "pwsh.exe");
    install("c", "powershell.exe");
    EXPECT_EQ(find_in_path(env_, "powershell.exe"), at("c", "powershell.exe"));
    EXPECT_EQ(find_in_path(env_, "pwsh.exe"), at("b", "pwsh.exe"));
    EXPECT_EQ(find_in_path(env_, "cmd.exe"), std::nullopt);
    EXPECT_EQ(find_browser_on_path(env_, BrowserPreference::WindowsEdge), std::nullopt);
    // pwsh.exe is still in b, yet without PATH the lookup must come back empty and not fall back
    // to default directories.
    env_.unset("PATH");
    EXPECT_EQ(find_in_path(env_, "pwsh.exe"), std::nullopt);
}

// The desktop query is a child that is not the program's own: it gets the run's environment,
// and none of the program's secrets.
TEST_F(BrowserChoice, TheDesktopQueryGetsTheRunsEnvironmentWithoutSecrets) {
    const fs::path seen = root_ / "desktop-env";
    // The script calls env by its absolute path, since the run's PATH holds only a, b and c. It
    // records its environment before it answers.
    install("a", "xdg-settings",
            fmt::format("#!/bin/sh\n/usr/bin/env > '{}'\nprintf 'firefox.desktop\\n'\n",
                        seen.string()));
    install("b", "chromium");
    const std::string firefox = install("c", "firefox");
    env_.set("KORVANE_PASSWORD", "hunter2");
    env_.set("KORVANE_TOKEN", "t0ken");
    env_.set("ONLY_IN_THE_RUN", "1");
    // Firefox, not the first of the Auto list: the query ran, and was answered.
    EXPECT_EQ(choose_browser_launch(env_, waiter_, false), BrowserLaunch(LocalBrowser{firefox}));
    const std::string text = korvane::testing::read_file(seen);
    EXPECT_NE(text.find("ONLY_IN_THE_RUN=1\n"), std::string::npos) << text;
    // The bare prefix also catches other variables that start with it, beyond the two set above.
    EXPECT_EQ(text.find("KORVANE_"), std::string::npos) << text;
}

// Surrounding blanks, tabs and line feeds are dropped and case is ignored. google-chrome names an
// executable, not a friendly name, so it gives nullopt.
TEST(BrowserPreferenceNames, Parsing) {
    EXPECT_EQ(parse_browser_preference(" Edge "), BrowserPreference::Edge);
    EXPECT_EQ(parse_browser_preference("\tWINDOWS-CHROMIUM\n"), BrowserPreference::WindowsChromium);
    EXPECT_EQ(parse_browser_preference("auto"), BrowserPreference::Auto);
    EXPECT_EQ(parse_browser_preference(""), std::nullopt);
    EXPECT_EQ(parse_browser_preference("   "), std::nullopt);
    EXPECT_EQ(parse_browser_preference("google-chrome"), std::nullopt);
    EXPECT_EQ(parse_browser_preference("edge\xff"), std::nullopt);
}

// A kernel release that contains microsoft, in upper, lower or mixed case, marks WSL. The last row
// has the word too, but its byte 0xff makes the text invalid UTF-8, so it counts as not WSL.
TEST(Wsl, Detection) {
    korvane::testing::TempDir dir;
    util::Environment env;
    const struct {
        std::string content;
        bool wsl;
    } rows[] = {
        {"5.15.133.1-Microsoft-standard-WSL2\n", true},
        {"4.4.0-19041-MICROSOFT\n", true},
        {"6.1.0-18-amd64\n", false},
        {"5.15-microsoft\xff\n", false},
    };
    for (const auto& row : rows) {
        korvane::testing::write_file(dir / "osrelease", row.content);
        EXPECT_EQ(running_under_wsl(env, dir / "osrelease"), row.wsl) << row.content;
    }
    EXPECT_FALSE(running_under_wsl(env, dir / "missing"));
    // The presence of WSL_INTEROP is enough, even with an empty value and no release file.
    env.set("WSL_INTEROP", "");
    EXPECT_TRUE(running_under_wsl(env, dir / "missing"));
}

}  // namespace
}  // namespace korvane::browser
