#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"

// Patches are JSON objects of field -> new value, the body of an update request. Texts are
// tested for blankness but sent exactly as the user gave them.

namespace korvane::incident {

/// `{"work_notes": text}`.
/// Errors: InvalidInput "work note cannot be empty" when the text is blank.
Result<nlohmann::json> work_note_patch(std::string_view text);

/// Succeeds when the assignee or the group is present and not blank. It only validates: the
/// caller resolves both to sys_ids and builds the `assigned_to` / `assignment_group` patch.
/// Errors: InvalidInput "provide an assignee, assignment group, or both".
Result<void> require_assignment_target(std::optional<std::string_view> assignee,
                                       std::optional<std::string_view> group);

/// Checks the notes first, then the code.
/// Errors: InvalidInput "resolution notes cannot be empty", "resolution code cannot be empty".
Result<void> require_resolution_text(std::string_view code, std::string_view notes);

/// `{"close_code", "close_notes", "state"}`: the state from `resolved_state_value`, the code
/// matched against the `close_code` choices, the notes as given.
/// Errors: the first of `require_resolution_text`, `resolved_state_value` and `match_choice`.
Result<nlohmann::json> resolution_patch(const metadata::TableMetadata& metadata,
                                        std::string_view code, std::string_view notes,
                                        std::optional<std::string_view> requested_state);

}  // namespace korvane::incident
