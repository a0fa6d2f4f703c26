#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/model.hpp"
#include "util/environment.hpp"

namespace korvane::cli::testing {

using Env = std::map<std::string, std::string>;

/// Parses `korvane` followed by `args`, with exactly the environment `env` (nothing from the
/// process environment leaks in).
inline std::expected<Cli, ParseError> parse_line(const std::vector<std::string>& args,
                                                 const Env& env = {},
                                                 const std::string& program = "korvane") {
    std::vector<std::string> raw{program};
    raw.insert(raw.end(), args.begin(), args.end());
    util::Environment environment;
    for (const auto& [name, value] : env) environment.set(name, value);
    return Cli::parse_args(raw, environment);
}

/// The words joined by spaces, for failure messages.
inline std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace korvane::cli::testing
