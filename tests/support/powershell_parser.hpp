#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// PowerShell does not run here; its grammar does. These helpers hand a script to
// powershell_parse.mjs under Node and give back what the tree-sitter grammar found in it. The
// fields are described at the top of that file.

namespace korvane::testing {

class PowerShellTree {
  public:
    explicit PowerShellTree(nlohmann::json data) : data_(std::move(data)) {}

    [[nodiscard]] bool has_error() const { return data_.at("hasError").get<bool>(); }
    /// The ERROR and MISSING nodes, as "ERROR at row:column: text" lines, for failure messages.
    [[nodiscard]] std::string describe_errors() const;
    [[nodiscard]] const nlohmann::json& errors() const { return data_.at("errors"); }
    [[nodiscard]] const nlohmann::json& strings() const { return data_.at("strings"); }
    [[nodiscard]] const nlohmann::json& commands() const { return data_.at("commands"); }
    [[nodiscard]] const nlohmann::json& blocks() const { return data_.at("blocks"); }
    [[nodiscard]] const nlohmann::json& flow() const { return data_.at("flow"); }
    [[nodiscard]] std::string shape() const { return data_.at("shape").get<std::string>(); }

    /// The names of every command invocation, as often as each occurs.
    [[nodiscard]] std::multiset<std::string> command_names() const;
    /// The command invocations with this name (PowerShell's case-insensitive comparison).
    [[nodiscard]] std::vector<nlohmann::json> commands_named(std::string_view name) const;
    /// The contents of every single-quoted string literal.
    [[nodiscard]] std::vector<std::string> verbatim_values() const;
    /// The byte offset just past the brace block that starts at `start`, if one does.
    [[nodiscard]] std::optional<std::size_t> block_end(std::size_t start) const;

  private:
    nlohmann::json data_;
};

/// Parses `text` with the tree-sitter PowerShell grammar. Throws std::runtime_error with the
/// helper's message when Node or the npm packages (installed by scripts/setup) are missing.
PowerShellTree parse_powershell(std::string_view text);

/// True when `ancestors` (a node's "ancestors" list) holds `label`.
bool has_ancestor(const nlohmann::json& node, std::string_view label);

}  // namespace korvane::testing
