#include "commands/spinner_gate.hpp"

#include <utility>

namespace korvane::commands {

bool spinner_enabled(const output::OutputSettings& out, bool stderr_is_terminal) {
    return !out.quiet && out.format == output::OutputFormat::Human && stderr_is_terminal;
}

output::Spinner start_spinner(output::Streams& io, const output::OutputSettings& out,
                              std::string message) {
    return output::Spinner::start(io, spinner_enabled(out, io.stderr_is_terminal()),
                                  std::move(message));
}

}  // namespace korvane::commands
