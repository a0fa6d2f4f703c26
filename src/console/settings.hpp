#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/cli_error.hpp"
#include "util/environment.hpp"

namespace korvane::console {

/// The format of a run's results.
enum class OutputFormat {
    Human,      ///< tables and text, printed by the commands themselves
    Json,       ///< one pretty-printed JSON document
    JsonLines,  ///< compact JSON, one document per line
    Yaml,       ///< one YAML document
    Csv,        ///< comma-separated values with a header row
};

/// A name that `--output` takes.
struct FormatName {
    std::string_view name;
    /// None for "auto", whose format depends on the terminal and `--json`.
    std::optional<OutputFormat> format;
    /// Whether help and errors list the name (the others are other spellings of listed ones).
    bool listed = true;
};

/// Every name `--output` takes, compared exactly (case-sensitive, untrimmed).
std::span<const FormatName> format_names();
/// The entry of `name`, or none for a name that is no format.
const FormatName* find_format_name(std::string_view name);
/// The listed names as help and errors give them: "auto, table, text, json, jsonl, yaml, or csv".
std::string listed_format_names();

/// How a run prints, decided once before any command runs and never changed.
/// Invariants: `machine` is true exactly when `format` is not `Human`; `colour` is false
/// whenever `machine` is true.
struct OutputSettings {
    bool machine = false;
    bool quiet = false;
    bool colour = false;
    OutputFormat format = OutputFormat::Human;

    friend bool operator==(const OutputSettings&, const OutputSettings&) = default;
};

/// Decides the settings from `--output`, `--json`, `--quiet` and `--no-color`, whether stdout is
/// a terminal and whether `env` (the run's environment) has NO_COLOR (any value, the empty one
/// included). The format name is compared exactly (case-sensitive, untrimmed).
/// Errors: InvalidInput "invalid output format '{}'; expected {listed_format_names()}" for a name
/// that is not a format.
Result<OutputSettings> resolve_output_settings(std::string_view output, bool json, bool quiet,
                                               bool no_color, bool stdout_is_terminal,
                                               const util::Environment& env);

}  // namespace korvane::console
