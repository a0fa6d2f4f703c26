#include "incident/lifecycle.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "field/field.hpp"
#include "util/text.hpp"

namespace korvane::incident {

using nlohmann::json;

bool is_terminal_state(std::string_view label) {
    return util::ascii_iequals(label, "closed") || util::ascii_iequals(label, "cancelled") ||
           util::ascii_iequals(label, "canceled");
}

namespace {

std::optional<std::string> raw_state(const json& state) {
    if (auto raw = field::text(state, field::Prefer::ValueOnly)) return std::string(*raw);
    return std::nullopt;
}

std::optional<std::string> state_label(const json& state, const std::string& raw,
                                       const metadata::TableMetadata& metadata) {
    if (const json* shown =
            field::member(state, field::Prefer::DisplayOnly, field::Members::Strings))
        return shown->get<std::string>();
    if (auto label = metadata.choice_label("state", raw)) return std::string(*label);
    return std::nullopt;
}

CliError terminal_state_error(const std::optional<std::string>& label) {
    // An empty display text would leave "already ;" in the message; it says nothing more than
    // having no label at all. The label is the instance's text and reaches a terminal.
    const std::string what =
        label && !label->empty() ? util::terminal_safe(*label) : std::string("in a terminal state");
    return CliError::conflict(fmt::format(
        "incident is already {}; closed or canceled incidents cannot be resolved", what));
}

}  // namespace

Result<void> check_resolvable(const json& record, std::string_view resolved_value,
                              const metadata::TableMetadata& metadata) {
    if (!record.is_object()) return {};
    auto state_it = record.find("state");
    if (state_it == record.end()) return {};
    const auto raw = raw_state(*state_it);
    if (!raw) return {};
    const auto label = state_label(*state_it, *raw, metadata);

    if (*raw == resolved_value || (label && util::ascii_iequals(*label, "resolved")))
        return fail(CliError::conflict("incident is already resolved"));
    // The platform's Closed and Canceled states are refused even when relabelled; any other
    // state only by a terminal label.
    if (*raw == "7" || *raw == "8") return fail(terminal_state_error(label));
    if (label && is_terminal_state(*label)) return fail(terminal_state_error(label));
    return {};
}

}  // namespace korvane::incident
