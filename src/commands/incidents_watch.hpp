#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model.hpp"
#include "console/settings.hpp"
#include "incident/values.hpp"
#include "util/cli_error.hpp"

// `incidents watch`: the checks, the event stream and the interval between polls.

namespace korvane::commands {

/// The checks before any request, in this order.
/// Errors: InvalidInput "--interval must be greater than zero", "--count must be greater than
/// zero", "incident watch is a stream; use table, json, jsonl, or yaml output".
Result<void> check_watch_args(const cli::IncidentsCommand::Watch& args,
                              const console::OutputSettings& out);

/// The parsed `--fields`, or sys_id, number, short_description, state, priority, assigned_to,
/// assignment_group, sys_updated_on.
std::vector<std::string> watch_fields_or_default(std::optional<std::vector<std::string>> fields);

/// The bytes of one event in the chosen format: one compact JSON line for JSON and JSON lines,
/// "---" and a YAML document for YAML; for people the "Watching ..." header and the record
/// table (snapshot) or "{identifier} changed" and a field / before / after table (change),
/// tables `width` columns wide.
std::string watch_event_text(const console::OutputSettings& out, std::string_view identifier,
                             std::uint64_t poll, std::span<const incident::FieldChange> changes,
                             const nlohmann::json* record, std::size_t width);

/// The wait between two polls of `incidents watch`: `seconds` whole seconds, any value, without
/// overflow (a value beyond what the clock holds waits as long as it can).
std::chrono::milliseconds watch_interval(std::uint64_t seconds);

}  // namespace korvane::commands
