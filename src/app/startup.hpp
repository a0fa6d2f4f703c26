#pragma once

#include <sys/resource.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::app {

/// The output choice read straight from the raw arguments, for a command line that did not
/// parse: (output text, json flag). "--" stops the scan; a later occurrence wins.
std::pair<std::string, bool> scan_output_args(std::span<const std::string> raw_args);

/// Whether an error report is machine-readable: explicit machine formats always, "table" and
/// "text" never, anything else when --json is given or stdout is not a terminal.
bool is_machine_output(std::string_view output, bool json, bool stdout_is_terminal);

/// Which standard descriptors were closed when the program started.
struct StandardDescriptors {
    bool in_was_closed = false;
    bool out_was_closed = false;
    bool err_was_closed = false;
};

/// Fills each of descriptors 0-2 that is closed at start-up with /dev/null, so that a file opened
/// later can never become stdin, stdout or stderr, and says which were closed.
StandardDescriptors fill_standard_descriptors();

/// Turns core dumps off for the process (not dumpable, which also keeps other processes of the
/// user from tracing it, and a soft core size limit of 0): it holds passwords, tokens and
/// session cookies, which a core file would write to disk. The hard limit stays. Returns the
/// limits the process was started with, which its children (the user's programs) get back; none
/// when they cannot be read. Called before any other thread starts. Best effort: a refusal
/// leaves the process as it was.
std::optional<rlimit> disable_core_dumps();

}  // namespace korvane::app
