#include "output/record_list_columns.hpp"

namespace korvane::output {

std::vector<std::string> default_columns(const std::set<std::string, std::less<>>& present) {
    std::vector<std::string> columns;
    for (std::string_view name : kPreferredListColumns) {
        if (columns.size() == kMaxDefaultColumns) break;
        if (present.contains(name)) columns.emplace_back(name);
    }
    if (!columns.empty()) return columns;
    for (const std::string& name : present) {
        if (columns.size() == kMaxDefaultColumns) break;
        columns.push_back(name);
    }
    return columns;
}

std::vector<std::string> record_list_columns(
    std::span<const nlohmann::json> records,
    const std::optional<std::vector<std::string>>& requested) {
    if (requested && !requested->empty()) return *requested;
    std::set<std::string, std::less<>> present;
    for (const nlohmann::json& record : records) {
        if (!record.is_object()) continue;
        for (const auto& [key, value] : record.items()) present.insert(key);
    }
    return default_columns(present);
}

}  // namespace korvane::output
