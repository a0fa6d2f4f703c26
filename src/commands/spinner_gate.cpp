#include "commands/spinner_gate.hpp"

#include <unistd.h>

#include <utility>

#include "util/terminal.hpp"

namespace korvane::commands {

bool spinner_enabled(const output::OutputSettings& out, bool stderr_is_terminal) {
    return !out.quiet && out.format == output::OutputFormat::Human && stderr_is_terminal;
}

output::Spinner start_spinner(const output::OutputSettings& out, std::string message) {
    return output::Spinner::start(spinner_enabled(out, util::is_terminal(STDERR_FILENO)),
                                  std::move(message));
}

}  // namespace korvane::commands
