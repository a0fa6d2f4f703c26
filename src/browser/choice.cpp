/*
 * Decides whether sign-in uses a browser found on this system or the Windows bridge.
 * `choose_browser_launch` reads KORVANE_BROWSER once and gives it to `resolve_local_browser`,
 * which looks for a program by friendly name, by path or, when the variable is unset, by the
 * desktop's default. Outside WSL a failed search is the final error; under WSL some failures
 * select the bridge instead. The browser itself is not started here, but `xdg-settings` may be
 * run.
 */
#include "browser/choice.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::browser {
namespace {

using namespace std::string_view_literals;

// In the order of the `BrowserPreference` enumerators: `parse_browser_preference` casts the index
// to the enum, so both lists have to change together.
constexpr std::array<std::string_view, 8> kPreferenceNames = {
    "auto",    "chrome",         "edge",         "chromium",
    "firefox", "windows-chrome", "windows-edge", "windows-chromium"};

// The order is the order of preference. This is not the union of the lists below: "chrome" and
// "msedge" are found only when their own kind is looked for.
constexpr std::array kAutoNames = {
    "google-chrome"sv, "google-chrome-stable"sv, "microsoft-edge"sv, "microsoft-edge-stable"sv,
    "chromium"sv,      "chromium-browser"sv,     "firefox"sv,        "firefox-esr"sv};
constexpr std::array kChromeNames = {"google-chrome"sv, "google-chrome-stable"sv, "chrome"sv};
constexpr std::array kEdgeNames = {"microsoft-edge"sv, "microsoft-edge-stable"sv, "msedge"sv};
constexpr std::array kChromiumNames = {"chromium"sv, "chromium-browser"sv};
constexpr std::array kFirefoxNames = {"firefox"sv, "firefox-esr"sv};

std::span<const std::string_view> names_of(BrowserPreference kind) {
    switch (kind) {
        case BrowserPreference::Auto:
            return kAutoNames;
        case BrowserPreference::Chrome:
            return kChromeNames;
        case BrowserPreference::Edge:
            return kEdgeNames;
        case BrowserPreference::Chromium:
            return kChromiumNames;
        case BrowserPreference::Firefox:
            return kFirefoxNames;
        // The Windows kinds have no local program names, so a search for them finds nothing.
        default:
            return {};
    }
}

bool is_windows_kind(BrowserPreference kind) {
    return kind == BrowserPreference::WindowsChrome || kind == BrowserPreference::WindowsEdge ||
           kind == BrowserPreference::WindowsChromium;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    // `stat` follows symbolic links, so a link to a browser counts. A failure for whatever reason
    // reads as "not there".
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The number of components a path has, counted the way path libraries do: the root, then every
// non-empty piece between slashes, "." pieces left out except a leading one.
std::size_t component_count(std::string_view path) {
    // "firefox" counts 1, "./firefox" and "/firefox" count 2, and "firefox/" counts 1.
    // `resolve_local_browser` takes more than 1 as a path and the rest as a name to look up in
    // PATH.
    std::size_t count = 0;
    if (path.starts_with('/')) ++count;
    if (path == "." || path.starts_with("./")) ++count;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view piece = path.substr(start, slash - start);
        if (!piece.empty() && piece != ".") ++count;
        start = slash + 1;
    }
    return count;
}

std::string join(std::string_view entry, std::string_view name) {
    // An empty PATH entry stands for the current directory.
    if (entry.empty()) return std::string(name);
    if (entry.ends_with('/')) return fmt::format("{}{}", entry, name);
    return fmt::format("{}/{}", entry, name);
}

std::optional<std::string> search_path(const util::Environment& env, std::string_view name) {
    const auto path = env.get("PATH");
    if (!path) return std::nullopt;
    const std::string_view entries = *path;
    std::size_t start = 0;
    // For the name "x", "/a::/b" tries "/a/x", "x" and "/b/x", and the first regular file wins.
    // The end is tested after the candidate, so the last entry is tried as well.
    while (true) {
        const std::size_t colon = entries.find(':', start);
        const std::string_view entry = entries.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        std::string candidate = join(entry, name);
        if (is_regular_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        start = colon + 1;
    }
}

std::optional<std::string> korvane_browser_value(const util::Environment& env) {
    const auto value = env.get("KORVANE_BROWSER");
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Standard output of `xdg-settings get default-web-browser`, when it ran and succeeded.
std::optional<std::string> desktop_default_browser(const util::Environment& env,
                                                   const util::Waiter& waiter) {
    const std::string argv[] = {"xdg-settings", "get", "default-web-browser"};
    auto child = util::spawn(argv, {.environment = env.for_child(),
                                    .waiter = waiter,
                                    .null_stdin = true,
                                    .null_stderr = true,
                                    .pipe_stdout = true});
    // A missing `xdg-settings` is no error: the caller then searches without a desktop default.
    if (!child) return std::nullopt;
    const util::UniqueFd out = child->take_stdout();
    std::string text;
    char buffer[512];
    // Reads to the end before waiting for the child, which could otherwise block on a full pipe
    // and never exit.
    while (true) {
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n > 0) {
            // `errno` means something only after a failed read, so 0 is tested first. An
            // interrupted read is repeated; another failure ends the loop, and the exit status
            // decides about the text.
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    auto status = child->wait();
    if (!status || !status->success()) return std::nullopt;
    return text;
}

// Matches on parts of the name, so "google-chrome.desktop" gives Chrome. A browser not listed here
// gives none, and the caller falls back to the automatic list.
std::optional<BrowserPreference> desktop_kind(std::string_view output) {
    const std::string text = util::ascii_lower(util::trim(util::utf8_lossy(output)));
    if (text.find("firefox") != std::string::npos) return BrowserPreference::Firefox;
    if (text.find("microsoft-edge") != std::string::npos ||
        text.find("msedge") != std::string::npos) {
        return BrowserPreference::Edge;
    }
    if (text.find("chromium") != std::string::npos) return BrowserPreference::Chromium;
    if (text.find("google-chrome") != std::string::npos) return BrowserPreference::Chrome;
    return std::nullopt;
}

// A Windows executable or path, judged on the text alone: "...exe", "\\server\...", "C:\...".
bool looks_like_windows_path(std::string_view raw) {
    const std::string text = util::utf8_lossy(raw);
    const std::size_t chars = util::char_count(text);
    // The ending alone is enough: "chrome.exe" without a directory counts, in upper case too.
    if (chars >= 4 && util::ascii_lower(text).ends_with(".exe")) return true;
    if (chars >= 2 && text.starts_with("\\\\")) return true;
    if (chars >= 3) {
        const auto first = static_cast<unsigned char>(text[0]);
        const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        // A separator has to follow the colon: "C:/x" matches, "C:x" does not. Three characters
        // are at least three bytes, so the indexes are in range.
        if (letter && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) return true;
    }
    return false;
}

CliError nothing_installed() {
    return CliError::invalid_input(
        "browser sign-in needs Chrome, Edge, Chromium, or Firefox; install one or set "
        "KORVANE_BROWSER to chrome, edge, chromium, firefox, or an executable path");
}

}  // namespace

// None is not an error here; it means the value is no friendly name and may still be a path or a
// program. " Edge " is trimmed and lowered to "edge", index 2.
std::optional<BrowserPreference> parse_browser_preference(std::string_view raw) {
    if (!util::is_valid_utf8(raw)) return std::nullopt;
    const std::string text = util::ascii_lower(util::trim(raw));
    // Blank text is not taken as "auto".
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kPreferenceNames.size(); ++i) {
        if (text == kPreferenceNames[i]) return static_cast<BrowserPreference>(i);
    }
    return std::nullopt;
}

std::optional<std::string> find_in_path(const util::Environment& env, std::string_view name) {
    return search_path(env, name);
}

std::optional<std::string> find_browser_on_path(const util::Environment& env,
                                                BrowserPreference kind) {
    // Each name is looked for in the whole of PATH before the next one, so "google-chrome" in the
    // last directory beats "chromium" in the first.
    for (std::string_view name : names_of(kind)) {
        if (auto found = find_in_path(env, name)) return found;
    }
    return std::nullopt;
}

namespace {

Result<std::string> resolve_local_browser(const util::Environment& env, const util::Waiter& waiter,
                                          const std::optional<std::string>& raw) {
    if (!raw) {
        std::optional<std::string> found;
        if (auto output = desktop_default_browser(env, waiter)) {
            // The desktop may name a browser whose program is not in PATH; `found` then stays
            // empty and the automatic list is tried.
            if (auto kind = desktop_kind(*output)) found = find_browser_on_path(env, *kind);
        }
        if (!found) found = find_browser_on_path(env, BrowserPreference::Auto);
        if (!found) return fail(nothing_installed());
        return std::move(*found);
    }
    // A friendly name is settled in this block and never tried as a file: "chrome" looks for
    // "google-chrome" first, and a file of that name in the current directory needs "./chrome".
    if (auto kind = parse_browser_preference(*raw)) {
        if (is_windows_kind(*kind)) {
            return fail(CliError::invalid_input(
                fmt::format("KORVANE_BROWSER={} selects a Windows browser and can only be used on "
                            "Windows or WSL",
                            *raw)));
        }
        // An explicit "auto" goes straight to the automatic list, without asking the desktop for
        // its default.
        if (auto found = find_browser_on_path(env, *kind)) return std::move(*found);
        return fail(CliError::invalid_input(fmt::format(
            "KORVANE_BROWSER={} was requested, but no matching browser is installed; use chrome, "
            "edge, chromium, firefox, windows-chrome, windows-edge, or an executable path",
            *raw)));
    }
    // A path is used as written, relative to the current directory if it is not absolute. Unlike
    // friendly names it is not trimmed.
    if (component_count(*raw) > 1) {
        if (is_regular_file(*raw)) return *raw;
    } else if (auto found = search_path(env, *raw)) {
        return std::move(*found);
    }
    // The value can hold arbitrary bytes at this point, so it is made valid UTF-8 for the message.
    return fail(CliError::invalid_input(
        fmt::format("KORVANE_BROWSER does not identify an executable or friendly browser name: {}",
                    util::utf8_lossy(*raw))));
}

}  // namespace

bool running_under_wsl(const util::Environment& env, const std::filesystem::path& osrelease) {
    // The variable settles it without a file read. Otherwise the kernel release text has to
    // contain "microsoft" in some letter case; a file that cannot be read means no WSL.
    if (env.has("WSL_INTEROP")) return true;
    std::ifstream file(osrelease, std::ios::binary);
    if (!file) return false;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || !util::is_valid_utf8(text)) return false;
    return util::ascii_lower(text).find("microsoft") != std::string::npos;
}

Result<BrowserLaunch> choose_browser_launch(const util::Environment& env,
                                            const util::Waiter& waiter) {
    return choose_browser_launch(env, waiter, running_under_wsl(env));
}

Result<BrowserLaunch> choose_browser_launch(const util::Environment& env,
                                            const util::Waiter& waiter, bool wsl) {
    const std::optional<std::string> raw = korvane_browser_value(env);
    if (!wsl) {
        auto local = TRY(resolve_local_browser(env, waiter, raw));
        return LocalBrowser{std::move(local)};
    }
    // Without a request a local browser is preferred, and the error of not finding one is dropped
    // in favour of the bridge.
    if (!raw) {
        auto local = resolve_local_browser(env, waiter, raw);
        if (local) return LocalBrowser{std::move(*local)};
        return WindowsBridge{};
    }
    const auto kind = parse_browser_preference(*raw);
    // Tested before the local search, which rejects the Windows names and would look for
    // "chrome.exe" as a local program. The bridge gets the value as written.
    if ((kind && is_windows_kind(*kind)) || looks_like_windows_path(*raw)) {
        return WindowsBridge{*raw};
    }
    auto local = resolve_local_browser(env, waiter, raw);
    if (local) return LocalBrowser{std::move(*local)};
    // The Windows kinds have already returned, so this holds for auto, chrome, edge and chromium:
    // missing here, they are left to the bridge. Firefox and values that are no friendly name keep
    // the local error.
    const bool bridge_fallback = kind && *kind != BrowserPreference::Firefox;
    if (bridge_fallback) return WindowsBridge{*raw};
    return fail(std::move(local.error()));
}

}  // namespace korvane::browser
