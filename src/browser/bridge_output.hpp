#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/stages.hpp"

// Reading what Windows PowerShell hands back from the bridge script: its standard output, which
// arrives as UTF-16LE or UTF-8 depending on the PowerShell and the console, the marker lines in
// it, and its error stream, plain or in PowerShell's CLIXML serialisation.

namespace korvane::browser {

inline constexpr std::string_view kBridgeReadyMarker = "KORVANE_BRIDGE_READY";
inline constexpr std::string_view kForbiddenMarker = "KORVANE_FORBIDDEN";
inline constexpr std::string_view kResultPrefix = "KORVANE_RESULT:";
inline constexpr std::string_view kErrorPrefix = "KORVANE_ERROR:";

/// The message of an error line that cannot be decoded.
inline constexpr std::string_view kUnreadableBridgeError =
    "the Windows browser bridge returned an unreadable error";

/// PowerShell output as UTF-8 text. The bytes are UTF-16LE when they start with FF FE, or when
/// there are at least 4 and zero bytes at odd offsets make up at least a quarter of them; then a
/// leading FF FE is dropped, an odd last byte ignored and unpaired surrogates replaced by
/// U+FFFD. Otherwise they are UTF-8 with invalid sequences replaced.
std::string decode_powershell_output(std::string_view bytes);

/// The lines of decoded output: split at "\n", one trailing "\r" removed from each, a final
/// empty line not counted. The views point into `text`.
std::vector<std::string_view> bridge_output_lines(std::string_view text);

/// The message of the first line that starts with "KORVANE_ERROR:": the rest of the line
/// decoded as padded standard Base64, then as UTF-8, trimmed and cut to 500 characters; the
/// unreadable-error text when any step fails or nothing is left. None without such a line.
std::optional<std::string> bridge_error_line(std::string_view text);

/// The error stream as one message, possibly empty. A CLIXML stream ("#< CLIXML" after leading
/// white space) gives the texts of its `<S S="Error">` elements with "_xHHHH_" escapes and XML
/// entities decoded, each trimmed, the non-empty ones joined by "\n"; anything else gives the
/// whole text trimmed. Either way cut to its first 500 characters.
std::string bridge_stderr_message(std::string_view bytes);

/// True when some line equals "KORVANE_BRIDGE_READY" exactly.
bool is_bridge_ready_marker(std::string_view text);

/// True when some line equals "KORVANE_FORBIDDEN" exactly.
bool is_forbidden_marker(std::string_view text);

/// PowerShell's standard output while it arrives: the bytes so far, their decoded text, and
/// the stage lines read from it. Its buffers hold the session of the result line, so they are
/// wiped when it goes. Not copyable.
class BridgeOutputReader {
  public:
    BridgeOutputReader() = default;
    BridgeOutputReader(const BridgeOutputReader&) = delete;
    BridgeOutputReader& operator=(const BridgeOutputReader&) = delete;
    ~BridgeOutputReader();

    /// Adds the next bytes of standard output and decodes the whole output afresh.
    void append(std::string_view chunk);

    /// Passes the stages of the lines completed since the last call to `reporter` (once each,
    /// see `report_stage_once`), in their order. A last line without its line feed is read
    /// only with `at_end`, once the output has ended: until then it may be a cut one.
    void report_new_stages(StageReporter& reporter, bool at_end);

    /// The decoded output so far.
    [[nodiscard]] const std::string& text() const { return text_; }

    /// The step the run is waiting for, as the time-out error names it: "the authenticated
    /// Korvane page", then "Korvane session cookies", "the Korvane user token (`g_ck` or
    /// `sysparm_ck`)" and "Korvane REST session validation" as the stages that end each step
    /// are read. It only moves forward.
    [[nodiscard]] std::string_view awaited() const;

    /// True the first time it is asked after the stage "waiting-korvane-page" was read, when
    /// the script starts its own time limit; false otherwise.
    bool take_page_wait_start() { return std::exchange(page_wait_started_, false); }

  private:
    std::string bytes_;
    std::string text_;
    std::size_t lines_read_ = 0;
    std::size_t reached_ = 0;
    bool page_wait_seen_ = false;
    bool page_wait_started_ = false;
};

}  // namespace korvane::browser
