/*
 * Holds the texts of the sign-in stages and translates between them and the bridge's output lines.
 * One table, indexed by the stage kind, serves both directions: `description` reads it by index,
 * and `parse_bridge_line` searches it by name and turns the position back into a kind. The
 * validation stage carries a status and is handled apart in both.
 */
#include "browser/stages.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "util/text.hpp"

namespace korvane::browser {
namespace {

struct StageText {
    std::string_view bridge_name;  // empty for stages the bridge never reports
    std::string_view description;
};

// The order must match `BrowserStage::Kind`, because positions are cast to kinds and back; a new
// kind needs its row at the same place. The description of "validation-http-" is empty since
// `description` formats that text with the status.
constexpr std::array<StageText, 15> kStages = {{
    {"starting-private-browser", "starting a private browser"},
    {"private-browser-opened", "private browser opened"},
    {"", "starting a throwaway browser profile"},
    {"", "browser profile opened"},
    {"waiting-browser-channel", "waiting for the browser sign-in channel"},
    {"browser-channel-ready", "browser sign-in channel is ready"},
    {"waiting-korvane-page", "waiting for an authenticated Korvane page"},
    {"korvane-page-detected", "authenticated Korvane page detected"},
    {"reading-session-cookies", "checking Korvane-scoped session cookies"},
    {"session-cookies-detected", "Korvane session cookies detected"},
    {"reading-user-token", "looking for the Korvane user token"},
    {"user-token-detected", "Korvane user token detected"},
    {"validating-session", "validating the session with the Table API"},
    {"validation-http-", ""},
    {"session-validated", "Korvane browser session validated"},
}};

constexpr std::string_view kStagePrefix = "KORVANE_STAGE:";

std::optional<std::uint16_t> parse_status(std::string_view text) {
    // `from_chars` accepts no plus sign, so one is removed first: "+401" gives 401, while "++401"
    // gives none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint16_t status = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
    // Both checks are needed: "99999" overflows and sets the error, whereas "401x" parses without
    // one but stops before the end.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (status < 100 || status > 599) return std::nullopt;
    return status;
}

}  // namespace

std::string BrowserStage::description() const {
    if (kind_ == Kind::ValidationHttp) {
        return fmt::format("Table API validation returned HTTP {}; continuing to wait", status_);
    }
    return std::string(kStages[index()].description);
}

std::optional<BrowserStage> BrowserStage::parse_bridge_line(std::string_view line) {
    line = util::trim(line);
    if (!line.starts_with(kStagePrefix)) return std::nullopt;
    const std::string_view name = line.substr(kStagePrefix.size());
    const std::string_view http =
        kStages[static_cast<std::size_t>(Kind::ValidationHttp)].bridge_name;
    // Handled before the table search, so that a bare "validation-http-" is refused for its
    // missing status instead of matching its own row.
    if (name.starts_with(http)) {
        const auto status = parse_status(name.substr(http.size()));
        if (!status) return std::nullopt;
        return validation_http(*status);
    }
    for (std::size_t i = 0; i < kStages.size(); ++i) {
        // Without the test for an empty name, a line with nothing after the prefix would match the
        // first nameless row.
        if (!kStages[i].bridge_name.empty() && name == kStages[i].bridge_name) {
            return BrowserStage(static_cast<Kind>(i));
        }
    }
    return std::nullopt;
}

void report_stage_once(StageReporter& reporter, const BrowserStage& stage) {
    // The status is part of the key, so 401 and then 403 are both shown but a second 401 is not. A
    // stage is marked as seen even when no callback is set.
    if (!reporter.seen.emplace(stage.index(), stage.status()).second) return;
    if (reporter.report) reporter.report(stage);
}

std::string verbose_stage_line(double seconds, const BrowserStage& stage) {
    return fmt::format("[+{:6.1f}s] browser: {}\n", seconds, stage.description());
}

CliError sign_in_timeout_error(std::string_view waiting_for) {
    return CliError::auth(fmt::format(
        "browser sign-in timed out after five minutes while waiting for {}; no credential was "
        "stored",
        waiting_for));
}

}  // namespace korvane::browser
