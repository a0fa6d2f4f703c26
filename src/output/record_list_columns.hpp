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

// Which columns a record list shows when it is not told, for its two uses side by side: the
// printed list and the workspace's record index. Each has its own preferred names and its own
// way of taking other names besides them; one function applies either.

namespace korvane::output {

/// The member names a printed record list prefers as its columns, in the order it shows them.
inline constexpr std::array<std::string_view, 7> kPrintedListColumns = {
    "number", "name", "short_description", "state", "priority", "sys_updated_on", "sys_id"};
/// The member names the workspace's record index prefers for a table other than incident.
inline constexpr std::array<std::string_view, 8> kIndexColumns = {
    "number", "name", "short_description", "state", "status", "class", "sys_updated_on", "sys_id"};
/// The most columns a record list picks itself.
inline constexpr std::size_t kMaxDefaultColumns = 6;

/// A list's preferred names and what its columns take besides them.
struct ColumnPreference {
    std::span<const std::string_view> names;
    /// The other names present fill the columns up to `kMaxDefaultColumns` after the preferred
    /// ones; else they are shown only when no preferred name is present.
    bool fill_up;
};

/// The printed list: the preferred names present, or the others when none is.
inline constexpr ColumnPreference kPrintedList{kPrintedListColumns, false};
/// The workspace's index: the preferred names present, filled up with the others.
inline constexpr ColumnPreference kIndex{kIndexColumns, true};

/// The columns of a list whose records have the member names `present`: the first six of the
/// preferred names present, in preference order, then (as `preference` says) the other names in
/// byte order, at most six in all.
std::vector<std::string> choose_columns(const ColumnPreference& preference,
                                        const std::set<std::string, std::less<>>& present);

/// The place of `name` among `kPrintedListColumns`, if it is one of them.
constexpr std::optional<std::uint32_t> printed_list_place(std::string_view name) {
    const auto it = std::find(kPrintedListColumns.begin(), kPrintedListColumns.end(), name);
    if (it == kPrintedListColumns.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - kPrintedListColumns.begin());
}

/// The columns of a printed record list: the requested ones when the list is non-empty, else the
/// first six of number, name, short_description, state, priority, sys_updated_on, sys_id present
/// in any record, else the first six member names in byte order.
std::vector<std::string> record_list_columns(
    std::span<const nlohmann::json> records,
    const std::optional<std::vector<std::string>>& requested);

/// The columns of the workspace's record index: the fixed incident columns for "incident"; else
/// the present names of `kIndexColumns`, filled up with the records' other member names in name
/// order, at most six.
std::vector<std::string> index_columns(std::span<const nlohmann::json> records,
                                       std::string_view table);

}  // namespace korvane::output
