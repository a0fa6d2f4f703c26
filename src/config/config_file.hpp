#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "config/config_model.hpp"
#include "util/cli_error.hpp"

namespace korvane::config {

/// The largest config.toml that is read.
inline constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;

/// Reads config.toml afresh. A file that does not exist is an empty configuration. The file is
/// checked on the opened descriptor before anything is read: it must be a regular file once
/// links are followed, of at most `kMaxConfigBytes`.
/// Errors: Unexpected "failed to read {path}: {cause}" (any other read failure: "Is a directory
/// (os error 21)", "not a regular file" for a pipe, device or socket, "file is larger than 16
/// MiB", "stream did not contain valid UTF-8" for text that is not UTF-8); InvalidInput "failed
/// to parse {path}: {description}" when the text is not valid TOML or not a valid configuration.
Result<RawConfig> load_config();

/// Rewrites config.toml whole from `config`: creates its directory chain, writes a ".tmp" plus six
/// random letters and digits file beside it (exclusive, mode 0600), syncs it, sets 0600 and renames
/// it over the old file. On failure the old file is untouched and the temporary file is gone.
/// Errors (all Unexpected): "failed to create {dir}: {}", "failed to encode config: {}",
/// "failed to create config file: {}" (also "too many temporary files exist"), "failed to write
/// config file: {}", "failed to sync config file: {}", "failed to protect config file: {}",
/// "failed to replace config file: failed to persist temporary file: {}".
Result<void> save_config(const RawConfig& config);

/// Parses the text of config.toml (TOML 1.1). The error is the reader's description:
/// "TOML parse error at line {}, column {}", the line at fault in a "|" margin with "^" under the
/// place at fault, then the message.
std::expected<RawConfig, std::string> parse_config_toml(std::string_view text);

/// The TOML text of `config`: top-level keys first, every table's keys in declared order. The
/// error is the writer's description (a text that is not valid UTF-8).
std::expected<std::string, std::string> encode_config_toml(const RawConfig& config);

/// Unexpected "failed to protect config file: {os error}".
CliError config_protect_error(int error);
/// Unexpected "failed to replace config file: failed to persist temporary file: {os error}".
CliError config_replace_error(int error);

}  // namespace korvane::config
