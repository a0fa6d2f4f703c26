#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "metadata/resolve_kind.hpp"
#include "output/settings.hpp"
#include "record/fields.hpp"
#include "util/cli_error.hpp"

// What the incident writes share with `incidents edit`: reference resolution, the dry-run
// report, the text readers and the printing of a changed record.

namespace korvane::commands {

/// The sys_id of the one user or group that `text` names; none (and no request) without a text.
/// Errors: those of `metadata::resolve_reference` and `record::record_sys_id`, unchanged.
Result<std::optional<std::string>> resolve_reference_sys_id(const std::optional<std::string>& text,
                                                            ResolveKind kind,
                                                            const api::ApiClient& client);

/// `{"changes", "dryRun": true, "incident", "operation", "table": "incident"}`.
nlohmann::json dry_run_report(std::string_view operation, std::string_view identifier,
                              const nlohmann::json& changes);

/// Prints what a write would send, on stdout only: the report in machine formats; in human
/// output "Dry run: {operation} {identifier}", a blank line and the changes as a field table.
void emit_dry_run(const output::OutputSettings& out, std::string_view operation,
                  std::string_view identifier, const nlohmann::json& changes);

/// The whole text of a file, or of standard input for "-", exactly as read (UTF-8 required).
/// Errors: Unexpected "failed to read {label} from stdin: {}" and "failed to read {label} from
/// {path}: {}" (the system's error, or "stream did not contain valid UTF-8").
Result<std::string> read_text_arg(const std::filesystem::path& path, std::string_view label,
                                  const record::StdinReader& read_stdin = record::read_stdin_text);

}  // namespace korvane::commands
