#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"

namespace korvane::incident {

/// True when the label equals "closed", "cancelled" or "canceled" ignoring ASCII case; an empty
/// label is not terminal.
bool is_terminal_state(std::string_view label);

/// Whether an incident may be resolved. The record's raw state is its `state` text, or the
/// `value` text of a display-value pair; a record without one passes. Its label is the pair's
/// `display_value` text, else the configured label of the raw state.
/// Errors: Conflict "incident is already resolved" when the raw state equals `resolved_value`
/// or the label is "resolved"; Conflict "incident is already {label or "in a terminal
/// state"}; closed or canceled incidents cannot be resolved" for the states "7" and "8" and for
/// any state with a terminal label.
Result<void> check_resolvable(const nlohmann::json& record, std::string_view resolved_value,
                              const metadata::TableMetadata& metadata);

}  // namespace korvane::incident
