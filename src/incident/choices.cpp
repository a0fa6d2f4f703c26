/*
 * Turns the text a user gives for a choice field into the value to send, using the choice lists
 * held in the table metadata. Resolving a state builds on the same matching when the user names
 * one, and otherwise picks the resolved state from the list itself. Without a configured list
 * there is nothing to check against, so the input or a fixed value passes through.
 */
#include "incident/choices.hpp"

#include <fmt/format.h>

#include <vector>

#include "util/text.hpp"

namespace korvane::incident {

namespace {

constexpr std::string_view kResolvedStateValue = "6";

// A field without an entry and one with an empty list both give null, so callers need one test for
// "nothing configured". The pointer leads into `metadata` and is valid only while that map entry
// lives.
const std::vector<metadata::ChoiceMetadata>* choices_of(const metadata::TableMetadata& metadata,
                                                        std::string_view field) {
    auto it = metadata.choices.find(std::string(field));
    if (it == metadata.choices.end() || it->second.empty()) return nullptr;
    return &it->second;
}

std::string configured_choices_text(const std::vector<metadata::ChoiceMetadata>& choices) {
    // Labels and values come from the instance and end up on a terminal in the error report.
    std::string out;
    for (const auto& choice : choices) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({})", util::terminal_safe(choice.label),
                           util::terminal_safe(choice.value));
    }
    return out;
}

std::string_view friendly_field_name(std::string_view field) {
    if (field == "close_code") return "resolution code";
    if (field == "state") return "resolution state";
    if (field == "close_notes") return "resolution notes";
    return field;
}

}  // namespace

Result<std::string> match_choice(const metadata::TableMetadata& metadata, std::string_view field,
                                 std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    if (trimmed.empty())
        return fail(
            CliError::invalid_input(fmt::format("{} cannot be empty", friendly_field_name(field))));

    const auto* choices = choices_of(metadata, field);
    if (choices == nullptr) return std::string(trimmed);

    // Values are tried over the whole list before any label, so "2" picks the choice with value 2
    // even when an earlier choice is labelled "2".
    for (const auto& choice : *choices)
        if (choice.value == trimmed) return choice.value;
    for (const auto& choice : *choices)
        if (util::ascii_iequals(choice.label, trimmed)) return choice.value;

    return fail(CliError::invalid_input(
        fmt::format("unknown {} '{}'; configured choices: {}. Rerun with --refresh if the instance "
                    "configuration changed",
                    friendly_field_name(field), trimmed, configured_choices_text(*choices))));
}

Result<std::string> resolved_state_value(const metadata::TableMetadata& metadata,
                                         std::optional<std::string_view> requested_state) {
    if (requested_state) return match_choice(metadata, "state", *requested_state);

    const auto* choices = choices_of(metadata, "state");
    if (choices == nullptr) return std::string(kResolvedStateValue);
    // The label wins over the fixed value: where "Resolved" has value 10 and another state has 6,
    // the result is 10.
    for (const auto& choice : *choices)
        if (util::ascii_iequals(choice.label, "resolved")) return choice.value;
    for (const auto& choice : *choices)
        if (choice.value == kResolvedStateValue) return choice.value;
    return fail(CliError::invalid_input(
        "the incident metadata has no Resolved state; supply its configured label or value with "
        "--state"));
}

}  // namespace korvane::incident
