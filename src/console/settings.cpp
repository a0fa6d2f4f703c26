/*
 * Turns the `--output` name and the flags around it into one OutputSettings. Lookup, the list
 * quoted in errors and the resolution all draw on a single table of names, so a new row reaches
 * all three.
 */
#include "console/settings.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

namespace korvane::console {
namespace {

// Row order is the order in which errors list the names. A row whose third field is false, such as
// `yml`, is still accepted but left out of that list.
constexpr FormatName kNames[] = {
    {"auto", std::nullopt},
    {"table", OutputFormat::Human},
    {"text", OutputFormat::Human},
    {"json", OutputFormat::Json},
    {"jsonl", OutputFormat::JsonLines},
    {"ndjson", OutputFormat::JsonLines, false},
    {"yaml", OutputFormat::Yaml},
    {"yml", OutputFormat::Yaml, false},
    {"csv", OutputFormat::Csv},
};

}  // namespace

std::span<const FormatName> format_names() { return kNames; }

const FormatName* find_format_name(std::string_view name) {
    for (const FormatName& candidate : kNames) {
        if (candidate.name == name) return &candidate;
    }
    return nullptr;
}

std::string listed_format_names() {
    std::vector<std::string_view> names;
    for (const FormatName& candidate : kNames) {
        if (candidate.listed) names.push_back(candidate.name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? ", or " : ", ";
        text += names[i];
    }
    return text;
}

Result<OutputSettings> resolve_output_settings(std::string_view output, bool json, bool quiet,
                                               bool no_color, bool stdout_is_terminal,
                                               const util::Environment& env) {
    const FormatName* named = find_format_name(output);
    if (named == nullptr) {
        return fail(CliError::invalid_input(
            fmt::format("invalid output format '{}'; expected {}", output, listed_format_names())));
    }
    // A name with a format of its own wins over both `json` and the terminal: `table` with `json`
    // set stays Human. Only `auto` holds no value and takes the fallback, so `auto` into a pipe
    // gives Json, and on a terminal without `json` Human.
    OutputFormat format = named->format.value_or(json || !stdout_is_terminal ? OutputFormat::Json
                                                                             : OutputFormat::Human);
    OutputSettings settings;
    settings.quiet = quiet;
    settings.format = format;
    settings.machine = format != OutputFormat::Human;
    settings.colour = !settings.machine && !no_color && stdout_is_terminal && !env.has("NO_COLOR");
    return settings;
}

}  // namespace korvane::console
