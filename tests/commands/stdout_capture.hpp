#pragma once

#include <functional>
#include <string>

#include "output/streams.hpp"

namespace korvane::testing {

/// Runs `body` with streams that keep everything in memory and returns what reached stdout.
inline std::string capture_stdout(const std::function<void(output::Streams&)>& body) {
    output::Streams io = output::Streams::capture();
    body(io);
    return io.captured_stdout();
}

}  // namespace korvane::testing
