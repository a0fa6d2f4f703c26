#pragma once

#include <array>
#include <string_view>

namespace korvane {

/// The fields a list of incidents asks for, the commands' and the terminal UI's alike: the
/// sys_id that finds each one again, then what the list shows.
inline constexpr std::array<std::string_view, 7> kIncidentListFields = {
    "sys_id", "number", "short_description", "state", "priority", "assigned_to", "sys_updated_on"};

/// The columns a list of incidents shows, in order, the printed table's and the terminal UI's
/// alike.
inline constexpr std::array<std::string_view, 6> kIncidentListColumns = {
    "number", "priority", "short_description", "state", "assigned_to", "sys_updated_on"};

}  // namespace korvane
