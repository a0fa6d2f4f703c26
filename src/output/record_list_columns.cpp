/*
 * Picks column names for record lists from a table's preferred names and the member names found in
 * its records. Both defaults gather the names into a sorted set and pass it to one chooser; a
 * request or the incident table bypasses that.
 */
#include "output/record_list_columns.hpp"

#include "vocab/incident_list.hpp"

namespace korvane::output {
namespace {

// The member names of the records that are objects.
std::set<std::string, std::less<>> present_names(std::span<const nlohmann::json> records) {
    // The set drops duplicates across records, and its byte order is the order in which other
    // names are later taken.
    std::set<std::string, std::less<>> present;
    for (const nlohmann::json& record : records) {
        if (!record.is_object()) continue;
        for (const auto& [key, value] : record.items()) present.insert(key);
    }
    return present;
}

}  // namespace

std::vector<std::string> choose_columns(const ColumnPreference& preference,
                                        const std::set<std::string, std::less<>>& present) {
    std::vector<std::string> columns;
    for (std::string_view name : preference.names) {
        if (columns.size() == kMaxDefaultColumns) break;
        if (present.contains(name)) columns.emplace_back(name);
    }
    // Without a preferred name even a list that does not fill up goes on, so it still gets
    // columns.
    if (!columns.empty() && !preference.fill_up) return columns;
    for (const std::string& name : present) {
        if (columns.size() >= kMaxDefaultColumns) break;
        // Skips names already taken: for `kIndex`, a record with "a", "name" and "number" gives
        // number, name, a.
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            columns.push_back(name);
        }
    }
    return columns;
}

std::vector<std::string> record_list_columns(
    std::span<const nlohmann::json> records,
    const std::optional<std::vector<std::string>>& requested) {
    if (requested && !requested->empty()) return *requested;
    return choose_columns(kPrintedList, present_names(records));
}

std::vector<std::string> index_columns(std::span<const nlohmann::json> records,
                                       std::string_view table) {
    if (table == "incident") return {kIncidentListColumns.begin(), kIncidentListColumns.end()};
    return choose_columns(kIndex, present_names(records));
}

}  // namespace korvane::output
