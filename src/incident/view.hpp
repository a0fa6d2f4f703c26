#pragma once

#include <optional>
#include <string_view>

namespace korvane::incident {

/// The encoded query of the terminal UI's default view of a table: for exactly "incident",
/// active incidents assigned to the user or one of the user's groups, most recently updated
/// first; none for any other table.
constexpr std::optional<std::string_view> default_view_query(std::string_view table) {
    if (table != "incident") return std::nullopt;
    return "active=true^assigned_to=javascript:gs.getUserID()^ORassignment_group=javascript:"
           "getMyGroups()^ORDERBYDESCsys_updated_on";
}

}  // namespace korvane::incident
