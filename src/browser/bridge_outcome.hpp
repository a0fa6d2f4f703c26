#pragma once

#include <string>
#include <string_view>

#include "util/cli_error.hpp"

// How a run of the Windows bridge ends, and the errors of running it. The decision looks only
// at what PowerShell wrote: its exit status is not an input, because a PowerShell that printed
// a session and then failed on its way out has still signed the user in, and one that was killed
// after printing nothing has not.

namespace korvane::browser {

/// Decides the outcome of a finished run from its decoded standard output (see
/// `decode_powershell_output`) and the raw bytes of its standard error. The first rule that
/// holds wins:
/// 1. a line starting with "KORVANE_RESULT:" (the first one): the rest of that line, the session
///    JSON for the session reader;
/// 2. a "KORVANE_FORBIDDEN" line: auth "browser sign-in succeeded, but this account is not
///    allowed to use the Korvane Table API";
/// 3. an error line: unexpected_error "browser sign-in failed: {message}";
/// 4. a non-empty error stream message: unexpected_error "browser sign-in failed: {message}";
/// 5. a "KORVANE_BRIDGE_READY" line: unexpected_error "browser sign-in ended before a Korvane
///    session was returned; ...";
/// 6. otherwise unexpected_error "Windows PowerShell exited before starting the browser sign-in
///    bridge; ...".
Result<std::string> bridge_outcome(std::string_view output_text, std::string_view stderr_bytes);

/// The errors of the steps that run the bridge, with their exact texts.
namespace bridge_errors {

/// invalid_input: neither "powershell.exe" nor "pwsh.exe" is on PATH.
CliError powershell_missing();
/// unexpected_error "failed to start PowerShell: {system error}".
CliError start_failed(std::string_view system_error);
/// unexpected_error "failed to send browser bridge to PowerShell: {system error}".
CliError send_failed(std::string_view system_error);
/// unexpected_error "browser bridge failed: {cause}": reading the output, waiting for the child
/// or reading the error stream failed.
CliError bridge_failed(std::string_view cause);
/// unexpected_error "browser returned invalid session data: {reader error}": the result line's
/// JSON did not read as a session.
CliError invalid_session_data(std::string_view reader_error);

}  // namespace bridge_errors

}  // namespace korvane::browser
