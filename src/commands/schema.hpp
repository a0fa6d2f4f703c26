#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "util/cli_error.hpp"

// The machine-readable description of the program's own command line (`korvane schema` without a
// table): every command with its arguments, subcommands and behaviour, plus the output contract.

namespace korvane::commands {

/// The command a schema document describes and the two paths it is known by.
struct SchemaTarget {
    /// A node of the tree the target was found in; the tree must outlive the target.
    const cli::Command* command = nullptr;
    /// The path shown in the document: the program name for the whole tree, else the
    /// `--command` text exactly as typed.
    std::string path;
    /// The program name and the canonical names of the commands on the way, joined by single
    /// spaces ("korvane incidents resolve"), whatever aliases or spacing were typed. Behaviour,
    /// argument groups and dynamic defaults are derived from it, so that an alias describes
    /// exactly what the command does.
    std::string canonical_path;
};

/// The whole tree: the root with the program name as both paths.
SchemaTarget schema_root(const cli::Command& root);

/// The command a `--command` text names: the words (split at runs of Unicode white space, a
/// leading program name skipped) matched against subcommand names and aliases, hidden ones
/// included. Errors: InvalidInput "--command cannot be empty" for a text without words;
/// NotFound "command '{text}'; inspect available commands with `korvane schema`" (the whole text
/// as typed) when a word names no subcommand.
Result<SchemaTarget> find_schema_command(const cli::Command& root, std::string_view text);

/// The `behavior` object of a command by its canonical path: `sideEffect`, `networkAccess`,
/// `mutation`, `destructive`, `requiresConfirmation`, `supportsDryRun`.
nlohmann::json schema_behavior(std::string_view canonical_path);

/// The document: the target's entry plus `schemaVersion` "1.0" and `outputContract`.
nlohmann::json schema_document(const SchemaTarget& target);

}  // namespace korvane::commands
