#pragma once

#include <functional>
#include <string>

#include "console/streams.hpp"

namespace korvane::testing {

/// Runs `body` with streams that keep everything in memory and returns what reached stdout.
inline std::string capture_stdout(const std::function<void(console::Streams&)>& body) {
    console::Streams io = console::Streams::capture();
    body(io);
    return io.captured_stdout();
}

}  // namespace korvane::testing
