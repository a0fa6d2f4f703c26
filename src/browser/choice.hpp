#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "util/wait.hpp"

// Which browser a browser-session sign-in drives: `KORVANE_BROWSER`, WSL, the desktop's default
// browser and the executables on PATH decide, all read from the run's environment.

namespace korvane::browser {

/// The friendly names `KORVANE_BROWSER` may hold, in this order.
enum class BrowserPreference {
    Auto,
    Chrome,
    Edge,
    Chromium,
    Firefox,
    WindowsChrome,
    WindowsEdge,
    WindowsChromium,
};

/// A browser executable on this machine.
struct LocalBrowser {
    std::string path;
    friend bool operator==(const LocalBrowser&, const LocalBrowser&) = default;
};

/// A Windows browser driven from WSL; `preference` is `KORVANE_BROWSER` unchanged, or none.
struct WindowsBridge {
    std::optional<std::string> preference;
    friend bool operator==(const WindowsBridge&, const WindowsBridge&) = default;
};

using BrowserLaunch = std::variant<LocalBrowser, WindowsBridge>;

/// The friendly name in the variable's bytes: valid UTF-8, trimmed of white space, ASCII
/// lower-cased, equal to "auto", "chrome", "edge", "chromium", "firefox", "windows-chrome",
/// "windows-edge" or "windows-chromium". Otherwise none.
std::optional<BrowserPreference> parse_browser_preference(std::string_view raw);

/// The full path of the first entry of PATH in `env` (colon-separated, an empty entry meaning
/// the current directory) joined with `name` that is a regular file (links followed); none when
/// PATH is unset or nothing is found.
std::optional<std::string> find_in_path(const util::Environment& env, std::string_view name);

/// The first executable of the kind's names found on PATH, names in their order before entries:
/// Auto "google-chrome", "google-chrome-stable", "microsoft-edge", "microsoft-edge-stable",
/// "chromium", "chromium-browser", "firefox", "firefox-esr"; Chrome "google-chrome",
/// "google-chrome-stable", "chrome"; Edge "microsoft-edge", "microsoft-edge-stable", "msedge";
/// Chromium "chromium", "chromium-browser"; Firefox "firefox", "firefox-esr"; the Windows kinds
/// none.
std::optional<std::string> find_browser_on_path(const util::Environment& env,
                                                BrowserPreference kind);

/// True when `WSL_INTEROP` is set in `env` (even empty), or when the kernel release text (valid
/// UTF-8) contains "microsoft" in any ASCII case. An unreadable file means no.
bool running_under_wsl(const util::Environment& env,
                       const std::filesystem::path& osrelease = "/proc/sys/kernel/osrelease");

/// The launch for this run, from `KORVANE_BROWSER` in `env`. Outside WSL a browser on this
/// machine: a friendly name searched on PATH ("auto" only in the Auto list); a path of more than
/// one component when it is a regular file; a single name searched on PATH; with no value, the
/// desktop's default browser (`xdg-settings get default-web-browser`, run with `env` minus its
/// `KORVANE_*` variables), else the Auto list. Under WSL the Windows bridge for a Windows kind or
/// a value that looks like a Windows path, else a local browser when one is found, else the
/// bridge for an unset value and for "auto", "chrome", "edge" and "chromium".
/// Errors (all InvalidInput): "KORVANE_BROWSER={} was requested, but no matching browser is
/// installed; use chrome, edge, chromium, firefox, windows-chrome, windows-edge, or an executable
/// path"; "KORVANE_BROWSER={} selects a Windows browser and can only be used on Windows or WSL";
/// "KORVANE_BROWSER does not identify an executable or friendly browser name: {}"; "browser
/// sign-in needs Chrome, Edge, Chromium, or Firefox; install one or set KORVANE_BROWSER to
/// chrome, edge, chromium, firefox, or an executable path". `waiter` is the run's, lent to the
/// `xdg-settings` child.
Result<BrowserLaunch> choose_browser_launch(const util::Environment& env,
                                            const util::Waiter& waiter);
/// The same with WSL decided by the caller (tests).
Result<BrowserLaunch> choose_browser_launch(const util::Environment& env,
                                            const util::Waiter& waiter, bool wsl);

}  // namespace korvane::browser
