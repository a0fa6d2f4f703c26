/*
 * Matches loaded records against the typed search with plain substring tests on lower-cased text.
 * `record_matches_terms` splits the input with `search_terms`, joins what `searchable_values` lets
 * through into one text and looks for each term in it.
 */
#include "tui/search.hpp"

#include <algorithm>

#include "output/record_view.hpp"
#include "output/redaction.hpp"
#include "tui/text_shape.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace korvane::tui {

using nlohmann::json;

std::vector<std::string> search_terms(std::string_view input) {
    std::string storage;
    input = tui::well_formed(input, storage);
    std::vector<std::string> terms;
    for (std::string_view word : util::split_whitespace(input))
        terms.push_back(util::unicode_lower(word));
    return terms;
}

std::vector<std::string> searchable_values(const json& record) {
    std::vector<std::string> values;
    if (!record.is_object()) return values;
    for (const auto& [key, value] : record.items())
        if (!output::is_sensitive_key(key)) values.push_back(output::display_text(value));
    return values;
}

bool record_matches_terms(const json& record, std::string_view input) {
    const std::vector<std::string> terms = search_terms(input);
    if (terms.empty()) return true;
    std::string haystack;
    if (record.is_object()) {
        const std::vector<std::string> values = searchable_values(record);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The space keeps neighbouring values apart: "ab" and "cd" become "ab cd", which "bc"
            // does not match. Terms hold no white space, so none can match across two members.
            if (i > 0) haystack.push_back(' ');
            haystack.append(values[i]);
        }
    } else {
        haystack = output::display_text(record);
    }
    // Lower-cased by the same function as the terms, since `find` compares bytes.
    haystack = util::unicode_lower(haystack);
    return std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
        return haystack.find(term) != std::string::npos;
    });
}

}  // namespace korvane::tui
