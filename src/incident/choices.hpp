#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"

namespace korvane::incident {

/// The value to send for the user's text on a choice field. The text is trimmed (Unicode white
/// space); without configured choices for the field the trimmed text is returned as it is;
/// otherwise the first choice whose value equals it exactly, else the first whose label equals
/// it ignoring ASCII case.
/// Errors: InvalidInput "{friendly name} cannot be empty" for a blank text; InvalidInput
/// "unknown {friendly name} '{text}'; configured choices: {label (value), ...}. Rerun with
/// --refresh if the instance configuration changed" when nothing matches.
Result<std::string> match_choice(const metadata::TableMetadata& metadata, std::string_view field,
                                 std::string_view text);

/// The state value that resolves an incident. A requested state goes through `match_choice` on
/// `state`. Without one: "6" when no state choices are configured, else the first choice
/// labelled "resolved" (ASCII case ignored), else "6" when some choice has that value.
/// Errors: those of `match_choice`; InvalidInput "the incident metadata has no Resolved state;
/// supply its configured label or value with --state".
Result<std::string> resolved_state_value(const metadata::TableMetadata& metadata,
                                         std::optional<std::string_view> requested_state);

}  // namespace korvane::incident
