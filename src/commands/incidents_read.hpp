#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/settings.hpp"
#include "vocab/display_value.hpp"

// The pieces of `incidents list`, `mine` and `show` that decide what is asked for.

namespace korvane::commands {

/// "{a}^{b}" when both are non-empty, the non-empty one alone, else none. Nothing is trimmed:
/// emptiness is by length.
std::optional<std::string> join_queries(std::optional<std::string_view> first,
                                        std::optional<std::string_view> second);

/// The parsed `--fields` list when given (even an empty one), else the seven default fields:
/// sys_id, number, short_description, state, priority, assigned_to, sys_updated_on.
std::vector<std::string> list_fields_or_default(std::optional<std::vector<std::string>> fields);

/// The display-value mode of list and mine: the requested one, else display texts for a person
/// (human output) and raw values for every machine format.
DisplayValue list_display_value(std::optional<DisplayValue> requested,
                                const console::OutputSettings& out);

}  // namespace korvane::commands
