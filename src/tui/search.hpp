#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// The workspace's local search over the records it has loaded: every term of the input must
// occur in what the record shows, secrets left out.

namespace korvane::tui {

/// The search input split at white space into lower-case terms.
std::vector<std::string> search_terms(std::string_view input);
/// The display texts of the members of a record object that a search looks at, in name order;
/// secret-looking members are left out.
std::vector<std::string> searchable_values(const nlohmann::json& record);
/// Whether every term of the search input occurs in the record's searchable text (case
/// ignored). An input without terms matches every record.
bool record_matches_terms(const nlohmann::json& record, std::string_view input);

}  // namespace korvane::tui
