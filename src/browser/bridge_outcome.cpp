/*
 * Turns what a finished PowerShell run wrote into the session text or one error. The output is
 * split once and then scanned afresh for each kind of line, so the rank of a rule decides, not the
 * position of a line. The `bridge_errors` functions only build the errors of the steps around such
 * a run.
 */
#include "browser/bridge_outcome.hpp"

#include <fmt/format.h>

#include "browser/bridge_output.hpp"

namespace korvane::browser {

Result<std::string> bridge_outcome(std::string_view output_text, std::string_view stderr_bytes) {
    const auto lines = bridge_output_lines(output_text);
    for (std::string_view line : lines) {
        // Copied, because the line is a view into the caller's text. "KORVANE_RESULT:{}" gives
        // "{}", neither trimmed nor checked as JSON here.
        if (line.starts_with(kResultPrefix)) return std::string(line.substr(kResultPrefix.size()));
    }
    // A loop of its own: merged with the one above, a forbidden line printed before the result
    // would win.
    for (std::string_view line : lines) {
        if (line == kForbiddenMarker) {
            return fail(CliError::auth(
                "browser sign-in succeeded, but this account is not allowed to use the Korvane "
                "Table API"));
        }
    }
    // An error line that cannot be decoded still yields a message, so it ends the search here too.
    if (auto message = bridge_error_line(output_text)) {
        return fail(CliError::unexpected(fmt::format("browser sign-in failed: {}", *message)));
    }
    if (std::string message = bridge_stderr_message(stderr_bytes); !message.empty()) {
        return fail(CliError::unexpected(fmt::format("browser sign-in failed: {}", message)));
    }
    // The marker separates a script that started and then gave up from a PowerShell that never ran
    // it.
    for (std::string_view line : lines) {
        if (line == kBridgeReadyMarker) {
            return fail(CliError::unexpected(
                "browser sign-in ended before a Korvane session was returned; try again or set "
                "KORVANE_BROWSER to Windows Edge or Chrome"));
        }
    }
    return fail(CliError::unexpected(
        "Windows PowerShell exited before starting the browser sign-in bridge; ensure WSL Windows "
        "interop is enabled and try again"));
}

namespace bridge_errors {

CliError powershell_missing() {
    return CliError::invalid_input(
        "WSL browser sign-in needs Windows PowerShell interop; ensure powershell.exe is available "
        "on PATH");
}

CliError start_failed(std::string_view system_error) {
    return CliError::unexpected(fmt::format("failed to start PowerShell: {}", system_error));
}

CliError send_failed(std::string_view system_error) {
    return CliError::unexpected(
        fmt::format("failed to send browser bridge to PowerShell: {}", system_error));
}

CliError bridge_failed(std::string_view cause) {
    return CliError::unexpected(fmt::format("browser bridge failed: {}", cause));
}

CliError invalid_session_data(std::string_view reader_error) {
    return CliError::unexpected(
        fmt::format("browser returned invalid session data: {}", reader_error));
}

}  // namespace bridge_errors

}  // namespace korvane::browser
