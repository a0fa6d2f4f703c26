#pragma once

#include <string_view>

#include "cli/command.hpp"

namespace korvane::cli {

/// The root's name and version, which the version request prints.
inline constexpr std::string_view kRootName = "korvane";
inline constexpr std::string_view kRootVersion = KORVANE_VERSION;

/// The whole `korvane` command tree as cli/commands.def declares it: the root with its eight
/// options, the thirteen top-level commands in order and every nested group. Environment fallbacks
/// are stored by variable name only; the parser reads their values when it parses. The tree is not
/// finalised: it holds no help or version arguments and no `help` subcommand (the parser supplies
/// those), so `schema` and the completion generators see exactly the declarations. Never fails;
/// keeps no state.
Command build_command();

}  // namespace korvane::cli
