#pragma once

#include <functional>
#include <string_view>

namespace korvane::output {

/// Where a writer hands its bytes, piece by piece.
using Sink = std::function<void(std::string_view)>;

}  // namespace korvane::output
