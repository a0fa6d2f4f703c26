#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// One bound on nesting for every reader of JSON or YAML that comes from outside the program
// (responses, token responses, `--data`, the edited document, the stored credential, cache files).
// Records are a few levels deep; the bound exists because everything that walks a value
// afterwards (nlohmann's writer, copies and comparisons, our YAML and CSV emitters) recurses, and
// a body of a few hundred kilobytes could otherwise nest deep enough to overflow the stack.

namespace korvane::util {

/// The deepest nesting of arrays and objects (or sequences and mappings) a reader accepts.
inline constexpr std::size_t kMaxNesting = 256;

/// The reader error for deeper nesting: "values nest deeper than 256 levels".
std::string nesting_error();

/// How a reader holds a number that a double would change (`format::must_keep_written`): as that
/// double, as nlohmann does, or as the text it was written as (`format::written_number`), for a
/// document the user wrote and the program sends on.
enum class LongNumbers : std::uint8_t { AsDouble, AsWritten };

/// Reads one JSON text as `nlohmann::json::parse` does (strict: the whole text is one value),
/// but refuses nesting deeper than `kMaxNesting`. The error is the reader's exception text
/// (`what()`, with its "[json.exception...]" prefix) or `nesting_error()`.
std::expected<nlohmann::json, std::string> parse_json_bounded(
    std::string_view text, LongNumbers numbers = LongNumbers::AsDouble);

}  // namespace korvane::util
