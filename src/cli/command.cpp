/*
 * Answers questions about the declarative command tree: which names a value kind accepts, how an
 * argument behaves, which child or argument a name or id means, and how enum values are spelled.
 * Nothing here changes the tree. The pointers handed out point into the command's own vectors, so
 * they hold only until those vectors change or are destroyed.
 */
#include "cli/command.hpp"

namespace korvane::cli {

// Each table is built once, on the first call, and lives until static objects are destroyed at
// exit, so callers can keep the reference instead of copying.
const std::vector<PossibleValue>& possible_values(ValueKind kind) {
    static const std::vector<PossibleValue> kNone;
    static const std::vector<PossibleValue> kBool = {{"true", {}, false}, {"false", {}, false}};
    // The second field is the alias list: "session" and "sso" belong to the "browser" entry, so a
    // walk over the entries meets four methods although seven words are accepted.
    static const std::vector<PossibleValue> kAuth = {{"basic", {}, false},
                                                     {"browser", {"session", "sso"}, false},
                                                     {"bearer", {}, false},
                                                     {"oauth", {"o-auth"}, false}};
    static const std::vector<PossibleValue> kResolve = {{"user", {}, false}, {"group", {}, false}};
    static const std::vector<PossibleValue> kDisplay = {
        {"false", {}, false}, {"true", {}, false}, {"all", {}, false}};
    static const std::vector<PossibleValue> kShell = {{"bash", {}, false},
                                                      {"elvish", {}, false},
                                                      {"fish", {}, false},
                                                      {"powershell", {}, false},
                                                      {"zsh", {}, false}};
    switch (kind) {
        case ValueKind::Bool:
            return kBool;
        case ValueKind::AuthMethod:
            return kAuth;
        case ValueKind::ResolveKind:
            return kResolve;
        case ValueKind::DisplayValue:
            return kDisplay;
        case ValueKind::Shell:
            return kShell;
        case ValueKind::Text:
        case ValueKind::Path:
        case ValueKind::WholeNumber:
        case ValueKind::PageSize:
            return kNone;
    }
    // Reached only by a value outside the enumerators, as the switch names each of them. Without a
    // default there, a compiler's switch warning can point at a newly added kind.
    return kNone;
}

bool Arg::takes_value() const {
    switch (action) {
        case ArgAction::Set:
        case ArgAction::Append:
            return true;
        default:
            return false;
    }
}

ValueHint Arg::effective_hint() const {
    // A declared hint wins even when it is Unknown, which lets a path argument opt out of the
    // AnyPath fallback.
    if (value_hint) return *value_hint;
    if (takes_value() && kind == ValueKind::Path) return ValueHint::AnyPath;
    return ValueHint::Unknown;
}

// Checks one child completely, its name and then both alias lists, before the next one. On a clash
// the child declared earlier wins, even if it matches by alias and the later one by name.
const Command* Command::find_subcommand(std::string_view name_or_alias) const {
    for (const auto& sub : subcommands) {
        if (sub.name == name_or_alias) return &sub;
        for (const auto& a : sub.visible_aliases)
            if (a == name_or_alias) return &sub;
        for (const auto& a : sub.hidden_aliases)
            if (a == name_or_alias) return &sub;
    }
    return nullptr;
}

// Looks at this command's own list only, so a global argument declared on a parent is not found
// through a child.
const Arg* Command::find_arg(std::string_view id) const {
    for (const auto& arg : args)
        if (arg.id == id) return &arg;
    return nullptr;
}

std::string_view value_hint_name(ValueHint hint) {
    switch (hint) {
        case ValueHint::Unknown:
            return "unknown";
        case ValueHint::Other:
            return "other";
        case ValueHint::AnyPath:
            return "anypath";
        case ValueHint::FilePath:
            return "filepath";
        case ValueHint::DirPath:
            return "dirpath";
        case ValueHint::ExecutablePath:
            return "executablepath";
        case ValueHint::CommandName:
            return "commandname";
        case ValueHint::CommandString:
            return "commandstring";
        case ValueHint::CommandWithArguments:
            return "commandwitharguments";
        case ValueHint::Username:
            return "username";
        case ValueHint::Hostname:
            return "hostname";
        case ValueHint::Url:
            return "url";
        case ValueHint::EmailAddress:
            return "emailaddress";
    }
    return "unknown";
}

// Words are joined by underscores here but not in value_hint_name: SetTrue gives "set_true",
// AnyPath gives "anypath".
std::string_view arg_action_name(ArgAction action) {
    switch (action) {
        case ArgAction::Set:
            return "set";
        case ArgAction::Append:
            return "append";
        case ArgAction::SetTrue:
            return "set_true";
        case ArgAction::SetFalse:
            return "set_false";
        case ArgAction::Count:
            return "count";
        case ArgAction::Help:
            return "help";
        case ArgAction::HelpShort:
            return "help_short";
        case ArgAction::HelpLong:
            return "help_long";
        case ArgAction::Version:
            return "version";
    }
    return "set";
}

}  // namespace korvane::cli
