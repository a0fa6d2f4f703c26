/*
 * Combines the output settings with the state of stderr to decide whether a spinner draws. A
 * spinner object is returned either way, so callers need no separate path for quiet runs.
 */
#include "commands/spinner_gate.hpp"

#include <utility>

namespace korvane::commands {

bool spinner_enabled(const console::OutputSettings& out, bool stderr_is_terminal) {
    return !out.quiet && out.format == console::OutputFormat::Human && stderr_is_terminal;
}

console::Spinner start_spinner(console::Streams& io, const util::Waiter& waiter,
                               const console::OutputSettings& out, std::string message) {
    return console::Spinner::start(io, waiter, spinner_enabled(out, io.stderr_is_terminal()),
                                   std::move(message));
}

}  // namespace korvane::commands
