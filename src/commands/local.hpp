#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/cli_error.hpp"

// Shared pieces of the profile, configuration and auth commands (and of doctor).

namespace korvane::commands {

/// The human label of a credential source: "OS keychain", "config file (plaintext, mode
/// 0600)", "environment variable", "legacy plaintext config field", else "unknown".
std::string_view credential_store_label(std::string_view source);

/// "***" and the last four characters (Unicode scalar values) of a secret longer than four
/// characters, else "****".
std::string mask_secret(std::string_view secret);

/// The profile named by `--profile` (or KORVANE_PROFILE) or by a command's hidden legacy
/// positional argument, or none. InvalidInput "provide the profile with --profile or the legacy
/// positional argument, not both" when both are given.
Result<std::optional<std::string>> profile_name_arg(const std::optional<std::string>& global,
                                                    const std::optional<std::string>& legacy);

/// The `example` object of `config init` as TOML: each table's strings, booleans and integers,
/// then its sub-tables (a table holding only tables gets no header of its own). Anything else in
/// it, or a text the writer refuses, gives the fixed "[default]\ninstance = \"dev12345\"".
std::string example_config_text(const nlohmann::json& example);

}  // namespace korvane::commands
