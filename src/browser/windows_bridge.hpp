#pragma once

#include <optional>
#include <string_view>

#include "browser/session.hpp"
#include "browser/sign_in_timing.hpp"
#include "browser/sign_in_wait.hpp"
#include "browser/stages.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// Browser-session sign-in from WSL through a Windows browser: Windows PowerShell runs the bridge
// script, which drives the browser on the Windows side and prints marker lines back.

namespace korvane::browser {

/// Signs in through Windows PowerShell ("powershell.exe" on the PATH of `env`, else
/// "pwsh.exe"). PowerShell runs in a process group of its own, with `env` minus every
/// `KORVANE_*` entry as its environment and no descriptor but its three piped standard streams;
/// the bridge script arrives on its standard input, never on its command line. The script going
/// in, standard output and standard error coming out, PowerShell's end and the time limit are
/// waited for together in one wait through `waits`: stage lines go to `reporter` as soon as
/// they are whole, and the outcome is decided from what PowerShell wrote once both streams have
/// ended and it has exited (its exit status plays no part). On every way out its whole group is
/// ended and PowerShell reaped.
///
/// `preference` is the raw `KORVANE_BROWSER` value, none when unset. A stop of `waits` ends the
/// run (a `SignInStop` has given its signals back by then, so that a second one acts while
/// PowerShell is ended). The run gives up `timing.limit` after it starts PowerShell, or after
/// PowerShell starts waiting for the instance page if that comes later.
///
/// Errors: InvalidInput when neither PowerShell is on PATH; Unexpected "failed to start
/// PowerShell: {}", "failed to send browser bridge to PowerShell: {}", "browser bridge failed:
/// {}", "browser returned invalid session data: {}", and the outcomes of the run (see
/// `bridge_outcome`); Auth the forbidden outcome and the time-out error naming the awaited
/// step; `CliError::stopped` from the wait.
Result<BrowserSession> windows_bridge_sign_in(const util::Environment& env,
                                              std::string_view instance_url,
                                              std::optional<std::string_view> preference,
                                              StageReporter& reporter, const SignInWaits& waits,
                                              const SignInTiming& timing = {});

}  // namespace korvane::browser
