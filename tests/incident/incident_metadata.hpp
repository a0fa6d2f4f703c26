#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "metadata/table_metadata.hpp"

namespace korvane::incident::testing {

using Choices = std::initializer_list<std::pair<std::string, std::string>>;  // value, label

/// Metadata of the incident table with the given `state` and `close_code` choices; an empty
/// list leaves the field without an entry.
inline metadata::TableMetadata incident_metadata(Choices states, Choices codes = {}) {
    metadata::TableMetadata m;
    m.table = "incident";
    auto add = [&m](const std::string& field, Choices choices) {
        if (choices.size() == 0) return;
        auto& list = m.choices[field];
        std::int64_t sequence = 0;
        for (const auto& [value, label] : choices) list.push_back({value, label, sequence += 10});
    };
    add("state", states);
    add("close_code", codes);
    return m;
}

/// The states and resolution codes of a stock instance.
inline metadata::TableMetadata stock_metadata() {
    return incident_metadata({{"1", "New"},
                              {"2", "In Progress"},
                              {"3", "On Hold"},
                              {"6", "Resolved"},
                              {"7", "Closed"},
                              {"8", "Canceled"}},
                             {{"Solved (Permanently)", "Solved (Permanently)"},
                              {"Solved (Work Around)", "Solved (Work Around)"},
                              {"Not Solved (Not Reproducible)", "Not Solved (Not Reproducible)"}});
}

}  // namespace korvane::incident::testing
