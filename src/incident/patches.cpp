/*
 * Checks the user's texts and builds the JSON bodies of incident updates from them. A text that
 * fails its check ends the call with InvalidInput before a patch exists. A resolution also takes
 * its state and close code from the table's metadata, through lookups that can fail in their turn.
 */
#include "incident/patches.hpp"

#include "incident/choices.hpp"
#include "util/text.hpp"

namespace korvane::incident {

namespace {

// An option that was given but is blank counts as absent, so a blank assignee without a group is
// refused.
bool present(std::optional<std::string_view> text) { return text && !util::is_blank(*text); }

}  // namespace

Result<nlohmann::json> work_note_patch(std::string_view text) {
    if (util::is_blank(text)) return fail(CliError::invalid_input("work note cannot be empty"));
    return nlohmann::json{{"work_notes", text}};
}

Result<void> require_assignment_target(std::optional<std::string_view> assignee,
                                       std::optional<std::string_view> group) {
    if (present(assignee) || present(group)) return {};
    return fail(CliError::invalid_input("provide an assignee, assignment group, or both"));
}

Result<void> require_resolution_text(std::string_view code, std::string_view notes) {
    if (util::is_blank(notes))
        return fail(CliError::invalid_input("resolution notes cannot be empty"));
    if (util::is_blank(code))
        return fail(CliError::invalid_input("resolution code cannot be empty"));
    return {};
}

Result<nlohmann::json> resolution_patch(const metadata::TableMetadata& metadata,
                                        std::string_view code, std::string_view notes,
                                        std::optional<std::string_view> requested_state) {
    // Comes before both metadata lookups, so a blank text is reported as such and not as a lookup
    // error.
    TRY(require_resolution_text(code, notes));
    auto state = TRY(resolved_state_value(metadata, requested_state));
    auto code_value = TRY(match_choice(metadata, "close_code", code));
    return nlohmann::json{{"close_code", code_value}, {"close_notes", notes}, {"state", state}};
}

}  // namespace korvane::incident
