#pragma once

#include <string>

#include "console/settings.hpp"
#include "console/spinner.hpp"
#include "util/wait.hpp"

namespace korvane::commands {

/// Whether a spinner may draw: human output, not quiet, and stderr a terminal (only a person
/// watching sees it; a log file or a script must not get frames).
bool spinner_enabled(const console::OutputSettings& out, bool stderr_is_terminal);

/// A running spinner with `message` on `io` when `spinner_enabled` holds for `io`'s stderr, else
/// a disabled one that writes nothing, not even the clearing line. Dropping it stops it. `waiter`
/// is the run's (see `console::Spinner::start`).
console::Spinner start_spinner(console::Streams& io, const util::Waiter& waiter,
                               const console::OutputSettings& out, std::string message);

}  // namespace korvane::commands
