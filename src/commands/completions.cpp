/*
 * Generates the completion script for the requested shell from the command tree into a string,
 * then writes it to stdout.
 */
#include "cli/completion.hpp"
#include "cli/tree.hpp"
#include "commands/handlers.hpp"
#include "console/stdout_writer.hpp"

namespace korvane::commands {

Result<void> run_completions(const cli::Completions& args, console::Streams& io) {
    std::string script;
    cli::generate_completions(args.shell, cli::build_command(), "korvane", script);
    io.write_stdout(script);
    return {};
}

}  // namespace korvane::commands
