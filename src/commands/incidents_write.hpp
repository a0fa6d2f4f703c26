#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "console/settings.hpp"
#include "console/streams.hpp"
#include "record/fields.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// What the incident writes share with `incidents edit`: the dry-run report and the text readers.
// The writes' own steps are in incident/actions.hpp.

namespace korvane::commands {

/// Prints what a write would send, on stdout only: the report in machine formats; in human
/// output "Dry run: {operation} {identifier}", a blank line and the changes as a field table.
void emit_dry_run(console::Streams& io, const util::Environment& env,
                  const console::OutputSettings& out, std::string_view operation,
                  std::string_view identifier, const nlohmann::json& changes);

/// The whole text of a file, or of standard input for "-", exactly as read (UTF-8 required).
/// Errors: Unexpected "failed to read {label} from stdin: {}" and "failed to read {label} from
/// {path}: {}" (the system's error, or "stream did not contain valid UTF-8").
Result<std::string> read_text_arg(const std::filesystem::path& path, std::string_view label,
                                  const record::StdinReader& read_stdin);

}  // namespace korvane::commands
