#include "commands/entry.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/model.hpp"
#include "commands/runner.hpp"
#include "commands/startup.hpp"
#include "output/report.hpp"
#include "output/status.hpp"
#include "output/stdout_writer.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace korvane::commands {
namespace {

// The parser's own exit: help and version on stdout, everything else on stderr.
int parser_exit(const cli::ParseError& error) {
    if (error.to_stdout()) {
        output::write_stdout(error.text());
        output::flush_stdout();
    } else {
        output::write_stderr(error.text());
    }
    return error.exit_status();
}

int run_program(const std::vector<std::string>& raw_args) {
    auto parsed = cli::Cli::parse_args(raw_args);
    if (!parsed) {
        const auto& error = parsed.error();
        if (error.to_stdout()) return parser_exit(error);
        auto [output, json] = scan_output_args(raw_args);
        if (is_machine_output(output, json, util::is_terminal(STDOUT_FILENO))) {
            auto text = std::string(util::trim_end(error.text()));
            output::report_error(CliError::invalid_input(std::move(text)), true);
            return 2;
        }
        return parser_exit(error);
    }

    const cli::Cli& cli = *parsed;
    const bool machine = is_machine_output(cli.output, cli.json, util::is_terminal(STDOUT_FILENO));
    auto result = run(cli);
    // Data written before a failure still reaches its reader ahead of the report.
    output::flush_stdout();
    if (!result) {
        output::report_error(result.error(), machine);
        return result.error().exit_code();
    }
    return 0;
}

}  // namespace

int program_main(int argc, char** argv) {
    fill_standard_descriptors();
    // A vanished reader must surface as EPIPE on the write, not kill the process mid-cleanup.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> raw_args(argv, argv + argc);
    try {
        return run_program(raw_args);
    } catch (const output::StdoutClosed& closed) {
        return closed.exit_code;
    }
}

}  // namespace korvane::commands
