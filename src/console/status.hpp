#pragma once

#include <string>
#include <string_view>

#include "console/settings.hpp"
#include "console/streams.hpp"

namespace korvane::console {

/// Unless quiet: the text and a line feed on stderr, in machine mode too.
void status(Streams& io, const OutputSettings& settings, std::string_view text);

/// Unless quiet: "✓ " and the text and a line feed on stderr, the check mark green when colour
/// is on.
void success(Streams& io, const OutputSettings& settings, std::string_view text);

/// The text in bold cyan when colour is on, else unchanged.
std::string highlight(const OutputSettings& settings, std::string_view text);

}  // namespace korvane::console
