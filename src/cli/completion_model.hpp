#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

// What every completion script needs to know about the command tree, worked out once so that the
// five generators only differ in how they write it down. Every script walks the typed words with
// the same rules: options that take a value skip it, a subcommand name or alias descends, any
// other word fills the next positional slot.

namespace korvane::cli::completion {

/// What may be offered for one value.
enum class ValueSource : std::uint8_t {
    Nothing,  ///< free text: offer nothing
    Choices,  ///< the names of a named value kind
    Files,    ///< file names
};

struct ValueSlot {
    ValueSource source = ValueSource::Nothing;
    std::vector<std::string> choices;
};

struct OptionEntry {
    std::optional<char> short_flag;
    std::optional<std::string> long_flag;
    /// One line, safe to embed in a script once quoted; empty when the option has no help.
    std::string help;
    bool takes_value = false;
    /// Still followed while walking (so its value is skipped), never offered.
    bool hidden = false;
    ValueSlot value;

    /// "-o" and "--output", short form first; what the user types.
    [[nodiscard]] std::vector<std::string> spellings() const;
};

struct PositionalEntry {
    std::string value_name;
    std::string help;
    /// Hidden positionals still take their position; they offer nothing.
    bool hidden = false;
    ValueSlot value;
};

struct Node {
    /// Unique, made of ASCII letters, digits and '_' only, so it can stand unquoted in any shell.
    std::string id;
    std::string name;
    std::vector<std::string> visible_aliases;
    std::vector<std::string> hidden_aliases;
    /// One line; empty when the command has none.
    std::string about;
    /// The command's own options, then (below the root) the root's global ones, then the
    /// parser-supplied help and version flags.
    std::vector<OptionEntry> options;
    std::vector<PositionalEntry> positionals;
    std::vector<Node> children;

    /// The spellings of every option that takes a value, hidden ones too: the walk must skip the
    /// value whichever was typed.
    [[nodiscard]] std::vector<std::string> value_option_spellings() const;

    /// Names offered for a child: its name, then its visible aliases.
    [[nodiscard]] static std::vector<std::string> offered_names(const Node& child);
    /// Names that lead to a child when walking: offered names and hidden aliases.
    [[nodiscard]] static std::vector<std::string> accepted_names(const Node& child);
};

/// Every node of the tree, root first, depth first in declaration order.
std::vector<const Node*> all_nodes(const Node& root);

/// Letters, digits and '_' kept, everything else turned into '_'; never empty.
std::string identifier(std::string_view text);

/// Quoting for a literal word in each shell's single-quote syntax.
std::string posix_quote(std::string_view text);
std::string fish_quote(std::string_view text);
std::string elvish_quote(std::string_view text);
std::string powershell_quote(std::string_view text);

void write_bash(const Node& root, std::string_view bin_name, std::string& out);
void write_elvish(const Node& root, std::string_view bin_name, std::string& out);
void write_fish(const Node& root, std::string_view bin_name, std::string& out);
void write_powershell(const Node& root, std::string_view bin_name, std::string& out);
void write_zsh(const Node& root, std::string_view bin_name, std::string& out);

}  // namespace korvane::cli::completion
