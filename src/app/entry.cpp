#include "app/entry.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/runner.hpp"
#include "app/startup.hpp"
#include "cli/model.hpp"
#include "config/keychain.hpp"
#include "console/report.hpp"
#include "console/settings.hpp"
#include "console/stdout_writer.hpp"
#include "console/streams.hpp"
#include "run/context.hpp"
#include "util/environment.hpp"
#include "util/opener.hpp"
#include "util/signals.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/wait.hpp"

extern char** environ;

namespace korvane::app {
namespace {

// The parser's own exit: help and version on stdout, everything else on stderr. A usage error
// quotes the user's arguments, which may hold escape sequences.
int parser_exit(console::Streams& io, const cli::ParseError& error) {
    if (error.to_stdout()) {
        io.write_stdout(error.text());
        io.flush_stdout();
    } else {
        io.write_stderr(console::report_text(error.text()));
    }
    return error.exit_status();
}

// How a run ends: an exit status, or the signal that stopped it.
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

// Stops the process as SIGTSTP's default action does, whatever SIGTSTP's disposition, and
// returns once the process has been continued (at once where the system does not stop it: a
// process group that no shell controls). The disposition is as before afterwards. The scope that
// read the SIGTSTP has had the terminal given back first.
void suspend_until_continued() {
    struct sigaction stop_at_once {};
    stop_at_once.sa_handler = SIG_DFL;
    sigemptyset(&stop_at_once.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGTSTP, &stop_at_once, &previous);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigset_t mask;
    ::pthread_sigmask(SIG_UNBLOCK, &only, &mask);
    // Sent to this thread and acted on before the call returns: the whole process stops here.
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGTSTP, &previous, nullptr);
}

// What the process gives every run: its environment (with the core limits it was started with,
// which every child gets back) and its standard descriptors, looked at once, here.
struct Process {
    util::Environment env;
    console::Streams::Standard standard;
};

Process read_process(const StandardDescriptors& filled,
                     const std::optional<rlimit>& started_core_limits) {
    Process process{util::Environment::from_entries(environ), {}};
    if (started_core_limits) process.env.set_child_core_limits(*started_core_limits);
    auto& d = process.standard;
    d.in = STDIN_FILENO;
    d.out = STDOUT_FILENO;
    d.err = STDERR_FILENO;
    d.in_terminal = util::is_terminal(STDIN_FILENO);
    d.out_terminal = util::is_terminal(STDOUT_FILENO);
    d.err_terminal = util::is_terminal(STDERR_FILENO);
    d.out_closed_at_start = filled.out_was_closed;
    return process;
}

Outcome report(console::Streams& io, const CliError& error, bool machine, bool verbose) {
    if (const auto& stop = error.stop(); stop && stop->is_signal()) {
        // What was written before the stop still reaches its reader, if it can.
        try {
            io.flush_stdout();
        } catch (const console::StdoutClosed&) {
        }
        return Outcome{.signal = stop->signal()};
    }
    // Data written before a failure still reaches its reader ahead of the report.
    io.flush_stdout();
    // The transport's own words (libcurl's error text, the address it failed on) say why a
    // request failed; they hold no credential, but are more than most runs want to see.
    if (const auto& http = error.http_failure(); http && verbose) {
        if (!http->cause.empty())
            io.write_stderr("cause: " + util::terminal_safe(http->cause) + "\n");
    }
    console::report_error(io, error, machine);
    return {.code = error.exit_code()};
}

Outcome run_program(const Process& process, console::Streams& io,
                    const std::vector<std::string>& raw_args) {
    auto parsed = cli::Cli::parse_args(raw_args, process.env);
    if (!parsed) {
        const auto& error = parsed.error();
        if (error.to_stdout()) return {.code = parser_exit(io, error)};
        auto [output, json] = scan_output_args(raw_args);
        if (is_machine_output(output, json, io.stdout_is_terminal())) {
            auto text = std::string(util::trim_end(error.text()));
            console::report_error(io, CliError::invalid_input(std::move(text)), true);
            return {.code = 2};
        }
        return {.code = parser_exit(io, error)};
    }

    const cli::Cli& cli = *parsed;
    const bool machine = is_machine_output(cli.output, cli.json, io.stdout_is_terminal());
    auto settings = console::resolve_output_settings(cli.output, cli.json, cli.quiet, cli.no_color,
                                                     io.stdout_is_terminal(), process.env);
    if (!settings) return report(io, settings.error(), machine, cli.verbose);

    const util::SystemClock clock;
    const util::Waiter waiter(clock);
    util::Signals& signals = util::process_signals();
    signals.set_suspend(&suspend_until_continued);
    // Creates nothing yet: the Secret Service is reached only by a run that needs a credential
    // from it.
    config::keychain::Keychain secrets(waiter, signals);
    util::Openers openers(waiter);
    const run::Context run{
        .env = process.env,
        .io = io,
        .out = *settings,
        .secrets = secrets,
        .signals = signals,
        .clock = clock,
        .waiter = waiter,
        .openers = openers,
    };
    auto result = app::run_command(cli, run);
    if (!result) return report(io, result.error(), machine, cli.verbose);
    io.flush_stdout();
    return {};
}

}  // namespace

int program_main(int argc, char** argv) {
    const StandardDescriptors filled = fill_standard_descriptors();
    const std::optional<rlimit> started_core_limits = disable_core_dumps();
    // A vanished reader must surface as EPIPE on the write, not kill the process mid-cleanup; a
    // file-size limit must surface as EFBIG on the write, so that the write's owner cleans up.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);

    const Process process = read_process(filled, started_core_limits);
    std::vector<std::string> raw_args(argv, argv + argc);
    // The one set of streams of the process: everything the run prints goes through it.
    console::Streams io = console::Streams::standard(process.standard);
    Outcome outcome;
    try {
        outcome = run_program(process, io, raw_args);
    } catch (const console::StdoutClosed& closed) {
        return closed.exit_code;
    }
    if (outcome.signal) end_by_signal(*outcome.signal);
    return outcome.code;
}

}  // namespace korvane::app
