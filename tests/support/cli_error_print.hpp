#pragma once

#include <ostream>

#include "util/cli_error.hpp"

namespace korvane {

/// Lets GoogleTest print a CliError readably in failure messages.
inline void PrintTo(const CliError& error, std::ostream* out) {
    *out << "CliError(" << error.kind_name() << ", \"" << error.display() << "\")";
}

}  // namespace korvane
