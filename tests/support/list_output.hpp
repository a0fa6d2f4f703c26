#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "console/settings.hpp"
#include "output/record_list_table.hpp"
#include "output/render.hpp"

// What a record list prints in each format when it is printed all at once, against which a list
// gathered page by page is compared.

namespace korvane::testing {

/// Every output format a list can be printed in.
inline constexpr console::OutputFormat kListFormats[] = {
    console::OutputFormat::Json, console::OutputFormat::JsonLines, console::OutputFormat::Yaml,
    console::OutputFormat::Csv, console::OutputFormat::Human};

/// The settings of a run that prints `format` (machine output for all but the human one),
/// without colour.
inline console::OutputSettings settings_for(console::OutputFormat format) {
    return {format != console::OutputFormat::Human, false, false, format};
}

/// What printing the whole list at once gives: the list envelope, or the human table 120
/// columns wide (with "none" for no records).
inline std::string whole_list(console::OutputFormat format,
                              const std::vector<nlohmann::json>& records) {
    if (format == console::OutputFormat::Human) {
        return output::render_record_list(records, std::nullopt, false, "none", 120);
    }
    return output::render_to_string(settings_for(format),
                                    {{"count", records.size()}, {"result", records}});
}

}  // namespace korvane::testing
