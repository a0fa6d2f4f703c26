#pragma once

#include <cstddef>
#include <string>

// One bound on nesting for every reader of JSON, YAML or TOML that comes from outside the program
// (responses, token responses, `--data`, the edited document, the stored credential, cache files,
// the configuration). Records are a few levels deep; the bound exists because everything that
// walks a value afterwards (nlohmann's writer, copies and comparisons, our YAML and CSV emitters)
// recurses, and a body of a few hundred kilobytes could otherwise nest deep enough to overflow the
// stack. The JSON reader (`util/json_reader.hpp`) applies it to every JSON text.

namespace korvane::util {

/// The deepest nesting of arrays and objects (or sequences and mappings) a reader accepts.
inline constexpr std::size_t kMaxNesting = 256;

/// The reader error for deeper nesting: "values nest deeper than 256 levels".
std::string nesting_error();

}  // namespace korvane::util
