#pragma once

#include "config/keychain.hpp"
#include "console/settings.hpp"
#include "console/streams.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/opener.hpp"
#include "util/signals.hpp"
#include "util/wait.hpp"

// What the process gives a run once: made by the program's entry from its arguments, its
// environment and its three standard descriptors, and lent by reference to everything above the
// lowest layers. Nothing that takes it reads the environment, asks whether a descriptor is a
// terminal, names a standard descriptor by number, installs a signal handler, reads the clock
// itself or keeps a singleton: it asks the run. Layers below take only the part they need (the
// environment, the streams, the clock, the waiter, a signal scope). A test makes a run of its own
// with the values it needs.

namespace korvane::run {

struct Context {
    /// The environment, read once.
    const util::Environment& env;
    /// The standard streams with their terminal facts: data, messages and input.
    console::Streams& io;
    /// How the run prints, decided once from the command line, the terminal and NO_COLOR.
    const console::OutputSettings& out;
    /// The credential store of the OS (the Secret Service), created at its first use.
    config::keychain::Keychain& secrets;
    /// The one signal facility of the process; a step that must stop for a signal watches it
    /// for its own scope.
    util::Signals& signals;
    /// Every reading of the time: steady for waits and time limits, the calendar for expiry
    /// times and timestamps.
    const util::Clock& clock;
    /// The one wait (see util/wait.hpp).
    const util::Waiter& waiter;
    /// The desktop openers the run started that still run (one may be running the browser it
    /// started), collected by the waits that list them as they end, and let go when the run
    /// ends.
    util::Openers& openers;
};

}  // namespace korvane::run
