/*
 * Works out the output format and the switches that follow from it. The name is looked up in a
 * fixed table, "auto" is settled from the `json` flag and the terminal, and machine mode and
 * colour are derived from the resulting format.
 */
#include "output/settings.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace korvane::output {
namespace {

// None for "auto", whose format depends on the terminal and `--json`.
struct Named {
    std::string_view name;
    std::optional<OutputFormat> format;
};

constexpr Named kNames[] = {
    {"auto", std::nullopt},
    {"table", OutputFormat::Human},
    {"text", OutputFormat::Human},
    {"json", OutputFormat::Json},
    {"jsonl", OutputFormat::JsonLines},
    {"ndjson", OutputFormat::JsonLines},
    {"yaml", OutputFormat::Yaml},
    {"yml", OutputFormat::Yaml},
    {"csv", OutputFormat::Csv},
};

}  // namespace

Result<OutputSettings> resolve_output_settings(std::string_view output, bool json, bool quiet,
                                               bool no_color, bool stdout_is_terminal,
                                               const util::Environment& env) {
    const Named* named = nullptr;
    for (const Named& candidate : kNames) {
        // The match is exact, so "JSON" is refused. The names are distinct, so going on after a
        // match cannot change it.
        if (candidate.name == output) named = &candidate;
    }
    if (named == nullptr) {
        return fail(CliError::invalid_input(fmt::format(
            "invalid output format '{}'; expected auto, table, text, json, jsonl, yaml, or csv",
            output)));
    }
    // The fallback counts only for "auto": Human on a terminal without `json`, else Json. A named
    // format wins, so "table" stays Human in a pipe.
    OutputFormat format = named->format.value_or(json || !stdout_is_terminal ? OutputFormat::Json
                                                                             : OutputFormat::Human);
    OutputSettings settings;
    settings.quiet = quiet;
    settings.format = format;
    settings.machine = format != OutputFormat::Human;
    settings.colour = !settings.machine && !no_color && stdout_is_terminal && !env.has("NO_COLOR");
    return settings;
}

}  // namespace korvane::output
