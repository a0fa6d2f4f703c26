#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

// Help, usage and usage-error rendering for a command tree as the parser finalises it: every
// command has `-h, --help`, the root also `-V, --version` and a `help` subcommand, and the global
// options of the commands above are listed with each command.

namespace korvane::cli {

/// A command and the commands above it, root first.
using CommandPath = std::vector<const Command*>;

/// The name that usage lines give the program: the file-name part of raw_args[0] (lossily
/// decoded), or the root's own name when there is none.
std::string program_name(std::span<const std::string> raw_args, std::string_view fallback);

/// How an argument is named in usage and error texts: "--output <OUTPUT>", "--quiet",
/// "<IDENTIFIER>".
std::string arg_display(const Arg& arg);

/// The full help of the last command of `path`: about, usage, commands, arguments, options (own,
/// then the globals of the commands above, then help and version), after-help. Hidden arguments
/// and hidden aliases are left out. Ends with a line feed.
std::string render_help(const CommandPath& path, std::string_view bin);

/// The help of the root's `help` subcommand.
std::string render_help_command_help(std::string_view bin);

/// "error: {message}\n\nUsage: {usage}\n\nFor more information, try '--help'.\n".
std::string render_usage_error(const CommandPath& path, std::string_view bin,
                               std::string_view message);

/// The about text of the parser-supplied `help` subcommand.
inline constexpr std::string_view kHelpCommandAbout =
    "Print help for the program or for the given command";
/// The help texts of the parser-supplied `-h, --help` and (at the root) `-V, --version`.
inline constexpr std::string_view kHelpFlagHelp = "Print help";
inline constexpr std::string_view kVersionFlagHelp = "Print version";

}  // namespace korvane::cli
