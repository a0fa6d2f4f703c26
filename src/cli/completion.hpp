#pragma once

#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/shell_kind.hpp"

namespace korvane::cli {

/// Appends to `out` the completion script of `shell` for the command tree under `root`, with the
/// program registered as `bin_name`.
///
/// The tree is taken as declared (no parser-supplied arguments): the script adds the parser's
/// `-h/--help` at every level, `-V/--version` and the `help` subcommand at the root, and offers
/// the root's global options at every level. It offers subcommands with their visible aliases,
/// options, the names of named value kinds and file names for path values; hidden arguments and
/// hidden aliases are never offered (a hidden alias is still followed when it was typed). Cannot
/// fail.
void generate_completions(ShellKind shell, const Command& root, std::string_view bin_name,
                          std::string& out);

}  // namespace korvane::cli
