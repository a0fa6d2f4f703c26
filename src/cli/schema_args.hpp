#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

// The per-argument objects of the `schema` document. They describe the tree as declared, before
// the parser finishes it: no automatic help or version arguments, global options only where they
// are declared, and flags without default values.

namespace korvane::cli {

/// One argument as a JSON object with the members `action`, `defaultValues`, `dynamicDefault`,
/// `environment`, `global`, `help`, `id`, `long`, `possibleValues`, `repeatable`, `required`,
/// `short`, `type`, `valueCardinality` and `valueHint`. `path` is the command path from the root
/// ("korvane incidents list"); it only selects the `dynamicDefault` text. Cannot fail.
nlohmann::json describe_command_arg(const Arg& arg, std::string_view path);

/// The objects of `args` in declaration order, leaving out the ids "help" and "version".
std::vector<nlohmann::json> describe_command_args(const std::vector<Arg>& args,
                                                  std::string_view path);

/// The fixed explanation of a default that is decided at run time, or none. The path is matched
/// by its last characters only, exactly.
std::optional<std::string> schema_default_text(std::string_view path, std::string_view id);

}  // namespace korvane::cli
