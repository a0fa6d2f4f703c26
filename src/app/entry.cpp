#include "app/entry.hpp"

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/runner.hpp"
#include "app/startup.hpp"
#include "cli/model.hpp"
#include "output/report.hpp"
#include "output/stdout_writer.hpp"
#include "output/streams.hpp"
#include "util/text.hpp"

namespace korvane::app {
namespace {

// The parser's own exit: help and version on stdout, everything else on stderr.
int parser_exit(output::Streams& io, const cli::ParseError& error) {
    if (error.to_stdout()) {
        io.write_stdout(error.text());
        io.flush_stdout();
    } else {
        io.write_stderr(error.text());
    }
    return error.exit_status();
}

// How a run ends: an exit status, or the signal that interrupted it.
struct Outcome {
    int code = 0;
    std::optional<int> signal = std::nullopt;
};

// Ends the process by `signal` as if it had never been caught: the status a shell sees is the
// one the signal's default action gives. Every owner below has cleaned up by now.
[[noreturn]] void end_by_signal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    // Only a signal whose default action is to go on gets here.
    ::_exit(128 + signal);
}

Outcome run_program(output::Streams& io, const std::vector<std::string>& raw_args) {
    auto parsed = cli::Cli::parse_args(raw_args);
    if (!parsed) {
        const auto& error = parsed.error();
        if (error.to_stdout()) return {.code = parser_exit(io, error)};
        auto [output, json] = scan_output_args(raw_args);
        if (is_machine_output(output, json, io.stdout_is_terminal())) {
            auto text = std::string(util::trim_end(error.text()));
            output::report_error(io, CliError::invalid_input(std::move(text)), true);
            return {.code = 2};
        }
        return {.code = parser_exit(io, error)};
    }

    const cli::Cli& cli = *parsed;
    const bool machine = is_machine_output(cli.output, cli.json, io.stdout_is_terminal());
    auto result = run(cli, io);
    if (!result) {
        if (auto signal = result.error().interrupt_signal()) {
            // What was written before the interruption still reaches its reader, if it can.
            try {
                io.flush_stdout();
            } catch (const output::StdoutClosed&) {
            }
            return Outcome{.signal = signal};
        }
    }
    // Data written before a failure still reaches its reader ahead of the report.
    io.flush_stdout();
    if (!result) {
        // The transport's own words (libcurl's error text, the address it failed on) say why a
        // request failed; they hold no credential, but are more than most runs want to see.
        if (const auto& http = result.error().http_failure(); http && cli.verbose) {
            if (!http->cause.empty())
                io.write_stderr("cause: " + util::terminal_safe(http->cause) + "\n");
        }
        output::report_error(io, result.error(), machine);
        return {.code = result.error().exit_code()};
    }
    return {};
}

}  // namespace

int program_main(int argc, char** argv) {
    fill_standard_descriptors();
    disable_core_dumps();
    // A vanished reader must surface as EPIPE on the write, not kill the process mid-cleanup.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> raw_args(argv, argv + argc);
    // The one set of streams of the process: everything the run prints goes through it.
    output::Streams io = output::Streams::standard();
    Outcome outcome;
    try {
        outcome = run_program(io, raw_args);
    } catch (const output::StdoutClosed& closed) {
        return closed.exit_code;
    }
    if (outcome.signal) end_by_signal(*outcome.signal);
    return outcome.code;
}

}  // namespace korvane::app
