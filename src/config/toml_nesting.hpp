#pragma once

#include <optional>
#include <string_view>

#include "config/reading.hpp"

// toml++ bounds how deep arrays and inline tables nest, but not the tables that table headers and
// dotted keys open: it builds and walks those by recursion, so one key of some ten thousand
// segments overflows the stack. The text is measured here before the reader sees it.

namespace korvane::config {

/// Where `text` first nests tables deeper than `util::kMaxNesting` levels through its table
/// headers and dotted keys, if it does: the root table counts as one level, each segment of a
/// header as one, each segment of a key but its last as one (a key inside an inline table stands
/// at the level of the key that holds the inline table). Arrays and inline tables themselves are
/// not counted, as the reader refuses them past the same depth on its own. The place is the
/// segment that goes past the bound.
///
/// Only strings, comments and the places of keys are followed, not the whole grammar. A text
/// that is not TOML is measured loosely from the first fault on, which does no harm: the reader
/// stops there before it has built anything deeper.
std::optional<reading::SourcePoint> excess_table_nesting(std::string_view text);

}  // namespace korvane::config
