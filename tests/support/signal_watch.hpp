#pragma once

#include <initializer_list>

#include "util/signals.hpp"

namespace korvane::testing {

/// `util::process_signals().watch(signals)`, for a test that has no run at hand.
struct SignalWatch {
    static Result<util::SignalScope> install(std::initializer_list<int> signals) {
        return util::process_signals().watch(signals);
    }
};

}  // namespace korvane::testing
