#pragma once

// A run of the program's own for a test: the values it needs handed in, instead of the process's
// environment and descriptors changed around it.

#include <unistd.h>

#include <memory>
#include <optional>

#include "config/keychain.hpp"
#include "console/settings.hpp"
#include "console/streams.hpp"
#include "run/context.hpp"
#include "support/test_clock.hpp"
#include "util/environment.hpp"
#include "util/opener.hpp"
#include "util/signals.hpp"
#include "util/terminal.hpp"
#include "util/wait.hpp"

namespace korvane::testing {

/// The test process's own standard streams, with their terminal facts.
inline console::Streams standard_streams() {
    return console::Streams::standard({.in = STDIN_FILENO,
                                       .out = STDOUT_FILENO,
                                       .err = STDERR_FILENO,
                                       .in_terminal = util::is_terminal(STDIN_FILENO),
                                       .out_terminal = util::is_terminal(STDOUT_FILENO),
                                       .err_terminal = util::is_terminal(STDERR_FILENO)});
}

/// Everything a run lends, owned by the test; `context()` lends it. Output is captured unless
/// the test gives other streams.
struct TestRun {
    util::Environment env = {};
    console::Streams io = console::Streams::capture();
    console::OutputSettings out = {};
    util::Signals& signals = util::process_signals();
    /// The system's time until the test sets the calendar.
    TestClock clock = {};
    util::Waiter waiter{clock};
    util::Openers openers{waiter};
    /// The Secret Service, created at its first use as in a run of the program; a test that
    /// needs another store puts a keychain over it here before the first use.
    std::unique_ptr<config::keychain::Keychain> secrets =
        std::make_unique<config::keychain::Keychain>(waiter, signals);

    [[nodiscard]] run::Context context() {
        return run::Context{.env = env,
                            .io = io,
                            .out = out,
                            .secrets = *secrets,
                            .signals = signals,
                            .clock = clock,
                            .waiter = waiter,
                            .openers = openers};
    }
};

}  // namespace korvane::testing
