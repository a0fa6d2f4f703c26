#pragma once

#include <string>
#include <string_view>

#include "output/settings.hpp"

namespace korvane::output {

/// Writes all bytes to stderr at once (unbuffered). A failure is ignored: stderr is where
/// failures are reported, so there is nowhere left to report its own.
void write_stderr(std::string_view bytes);

/// Unless quiet: the text and a line feed on stderr, in machine mode too.
void status(const OutputSettings& settings, std::string_view text);

/// Unless quiet: "✓ " and the text and a line feed on stderr, the check mark green when colour
/// is on.
void success(const OutputSettings& settings, std::string_view text);

/// The text in bold cyan when colour is on, else unchanged.
std::string highlight(const OutputSettings& settings, std::string_view text);

}  // namespace korvane::output
