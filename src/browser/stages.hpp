#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "util/cli_error.hpp"

// The steps of a browser sign-in as the user sees them, shared by every browser path.

namespace korvane::browser {

/// One step of a browser sign-in. `ValidationHttp` also carries the HTTP status the Table API
/// answered; two stages are the same when kind and (for that kind) status agree.
class BrowserStage {
  public:
    enum class Kind : std::uint8_t {
        StartingPrivateBrowser,
        PrivateBrowserOpened,
        StartingThrowawayProfile,
        ProfileOpened,
        WaitingBrowserChannel,
        BrowserChannelReady,
        WaitingInstancePage,
        InstancePageDetected,
        ReadingSessionCookies,
        SessionCookiesDetected,
        ReadingUserToken,
        UserTokenDetected,
        ValidatingSession,
        ValidationHttp,
        SessionValidated,
    };

    // Implicit, so that a plain kind reads as its stage at every call site.
    BrowserStage(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
    static BrowserStage validation_http(std::uint16_t status) {
        BrowserStage stage(Kind::ValidationHttp);
        stage.status_ = status;
        return stage;
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    /// The index from 0 to 14.
    [[nodiscard]] std::uint8_t index() const { return static_cast<std::uint8_t>(kind_); }
    /// The validation status of `ValidationHttp`; 0 for every other stage.
    [[nodiscard]] std::uint16_t status() const { return status_; }

    /// The verbose text ("starting a private browser", ..., "Table API validation returned HTTP
    /// {}; continuing to wait").
    [[nodiscard]] std::string description() const;

    /// The stage named by a line of the Windows bridge: after trimming Unicode white space,
    /// "KORVANE_STAGE:" (exact case) and a stage name ("starting-private-browser", ...,
    /// "validation-http-{status}" with an optional "+", digits and a status from 100 to 599).
    /// Stages 2 and 3 have no name. Anything else gives none.
    static std::optional<BrowserStage> parse_bridge_line(std::string_view line);

    friend bool operator==(const BrowserStage&, const BrowserStage&) = default;

  private:
    Kind kind_;
    std::uint16_t status_ = 0;
};

/// What the sign-in flow lends to a browser path: the callback that shows a stage, and the
/// stages already shown (each is shown once per sign-in, `ValidationHttp` once per status).
struct StageReporter {
    std::function<void(const BrowserStage&)> report;
    std::set<std::pair<std::uint8_t, std::uint16_t>> seen;
};

/// Passes the stage to `report` unless it was passed before.
void report_stage_once(StageReporter& reporter, const BrowserStage& stage);

/// The line of `--verbose`: "[+" and the seconds since the browser step began (one decimal,
/// right-aligned in six columns), "s] browser: ", the description and a newline.
std::string verbose_stage_line(double seconds, const BrowserStage& stage);

/// Auth "browser sign-in timed out after five minutes while waiting for {}; no credential was
/// stored" with the awaited step.
CliError sign_in_timeout_error(std::string_view waiting_for);

}  // namespace korvane::browser
