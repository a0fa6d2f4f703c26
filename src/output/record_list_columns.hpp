#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which columns a printed record list shows when it is not told.

namespace korvane::output {

/// The member names a record list prefers as its columns, in the order it shows them.
inline constexpr std::array<std::string_view, 7> kPreferredListColumns = {
    "number", "name", "short_description", "state", "priority", "sys_updated_on", "sys_id"};
/// The most columns a record list picks itself.
inline constexpr std::size_t kMaxDefaultColumns = 6;

/// The place of `name` among `kPreferredListColumns`, if it is one of them.
constexpr std::optional<std::uint32_t> preferred_place(std::string_view name) {
    const auto it = std::find(kPreferredListColumns.begin(), kPreferredListColumns.end(), name);
    if (it == kPreferredListColumns.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - kPreferredListColumns.begin());
}

/// The columns of a list whose records have the member names `present`: the first six of the
/// preferred names present, else the first six names in byte order.
std::vector<std::string> default_columns(const std::set<std::string, std::less<>>& present);

/// The columns of a record list: the requested ones when the list is non-empty, else the first
/// six of number, name, short_description, state, priority, sys_updated_on, sys_id present in
/// any record, else the first six member names in byte order.
std::vector<std::string> record_list_columns(
    std::span<const nlohmann::json> records,
    const std::optional<std::vector<std::string>>& requested);

}  // namespace korvane::output
