#pragma once

#include <optional>
#include <string_view>

#include "browser/session.hpp"
#include "browser/sign_in_timing.hpp"
#include "browser/stages.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"

// Browser-session sign-in from WSL through a Windows browser: Windows PowerShell runs the bridge
// script, which drives the browser on the Windows side and prints marker lines back.

namespace korvane::browser {

/// Signs in through Windows PowerShell ("powershell.exe" on PATH, else "pwsh.exe"). PowerShell
/// runs in a process group of its own, with the program's environment minus every `KORVANE_*`
/// entry and no descriptor but its three piped standard streams; the bridge script arrives on
/// its standard input, never on its command line. Standard output and standard error are read
/// side by side with the signal self-pipe in one wait: stage lines go to `reporter` as soon as
/// they are whole, and the outcome is decided from what PowerShell wrote once both streams have
/// ended and it has exited (its exit status plays no part). On every way out its whole group is
/// ended and PowerShell reaped.
///
/// `preference` is the raw `KORVANE_BROWSER` value, none when unset. The first signal `signals`
/// receives ends the run with `CliError::interrupted`; `signals` is dropped before PowerShell
/// is ended, so that a second one acts at once. The run gives up `timing.limit` after it starts
/// PowerShell, or after PowerShell starts waiting for the instance page if that comes later.
///
/// Errors: InvalidInput when neither PowerShell is on PATH; Unexpected "failed to start
/// PowerShell: {}", "failed to send browser bridge to PowerShell: {}", "browser bridge failed:
/// {}", "browser returned invalid session data: {}", and the outcomes of the run (see
/// `bridge_outcome`); Auth the forbidden outcome and the time-out error naming the awaited
/// step; the interruption.
Result<BrowserSession> windows_bridge_sign_in(std::string_view instance_url,
                                              std::optional<std::string_view> preference,
                                              StageReporter& reporter,
                                              std::optional<util::SignalScope> signals,
                                              const SignInTiming& timing = {});

}  // namespace korvane::browser
