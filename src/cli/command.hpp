#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The declarative command tree. The parser, help rendering, shell completions and the schema
// argument objects all read this one description, so it keeps everything any of them needs.

namespace korvane::cli {

/// What an argument does with what it is given.
enum class ArgAction : std::uint8_t {
    Set,       ///< store one value
    Append,    ///< append each value (repeatable)
    SetTrue,   ///< flag that sets true
    SetFalse,  ///< flag that sets false
    Count,     ///< count occurrences
    Help,
    HelpShort,
    HelpLong,
    Version,
};

/// A hint about what kind of value an argument takes (completion and schema).
enum class ValueHint : std::uint8_t {
    Unknown,
    Other,
    AnyPath,
    FilePath,
    DirPath,
    ExecutablePath,
    CommandName,
    CommandString,
    CommandWithArguments,
    Username,
    Hostname,
    Url,
    EmailAddress,
};

/// The value parser attached to an argument: what one raw value is converted into.
enum class ValueKind : std::uint8_t {
    Text,          ///< UTF-8 text, unchanged
    Path,          ///< a file-system path: any bytes, unchanged
    Bool,          ///< "true" or "false" (every flag uses it)
    WholeNumber,   ///< unsigned decimal, optional leading "+"
    PageSize,      ///< whole number from 5 to 200
    AuthMethod,    ///< basic, browser (session, sso), bearer, oauth (o-auth)
    ResolveKind,   ///< user, group
    DisplayValue,  ///< false, true, all
    Shell,         ///< bash, elvish, fish, powershell, zsh
};

/// One accepted name of a named value kind. Aliases are accepted but never listed.
struct PossibleValue {
    std::string name;
    std::vector<std::string> aliases;
    bool hidden = false;
};

/// The possible values of a kind in their declared order; empty for kinds without a name list.
const std::vector<PossibleValue>& possible_values(ValueKind kind);

struct Arg {
    std::string id;
    /// Long flag without the leading "--"; none for a positional argument.
    std::optional<std::string> long_flag;
    std::optional<char> short_flag;
    std::string value_name;
    ValueKind kind = ValueKind::Text;
    ArgAction action = ArgAction::Set;
    bool required = false;
    bool global = false;
    bool hidden = false;
    std::optional<std::string> help;
    std::vector<std::string> default_values;
    /// Name of the environment variable the argument falls back to.
    std::optional<std::string> env;
    /// Ids of arguments that may not be given together with this one.
    std::vector<std::string> conflicts_with;
    /// Declared value hint; when absent a path-valued argument counts as AnyPath.
    std::optional<ValueHint> value_hint;

    [[nodiscard]] bool positional() const { return !long_flag && !short_flag; }
    /// False for SetTrue, SetFalse and Count (and the help/version actions).
    [[nodiscard]] bool takes_value() const;
    /// The declared hint, else AnyPath for a path-valued argument, else Unknown.
    [[nodiscard]] ValueHint effective_hint() const;
};

/// A set of argument ids. `required` means at least one member must be given; `multiple == false`
/// means at most one may be.
struct ArgGroup {
    std::string id;
    std::vector<std::string> args;
    bool required = false;
    bool multiple = true;
};

struct Command {
    std::string name;
    std::vector<std::string> visible_aliases;
    std::vector<std::string> hidden_aliases;
    std::string about;
    std::optional<std::string> after_help;
    /// Only the root has a version.
    std::optional<std::string> version;
    /// In declaration order; positionals take their position from it.
    std::vector<Arg> args;
    std::vector<ArgGroup> groups;
    std::vector<Command> subcommands;
    /// A command line that stops here without a subcommand is a usage error.
    bool subcommand_required = false;
    /// A command line that stops here with no arguments at all shows this command's help as a
    /// usage failure.
    bool help_without_args = false;

    /// The subcommand with this name or alias (visible or hidden), or null.
    [[nodiscard]] const Command* find_subcommand(std::string_view name_or_alias) const;
    /// The argument with this id, or null.
    [[nodiscard]] const Arg* find_arg(std::string_view id) const;
};

/// "unknown", "anypath", ...: the hint's name with its letters lower-cased.
std::string_view value_hint_name(ValueHint hint);
/// "set", "append", "set_true", ...
std::string_view arg_action_name(ArgAction action);

}  // namespace korvane::cli
