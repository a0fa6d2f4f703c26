#include "cli/tree.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/model.hpp"
#include "console/settings.hpp"

namespace korvane::cli {
namespace {

std::string kebab(std::string_view id) {
    std::string out(id);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

std::string upper(std::string_view id) {
    std::string out(id);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Edits of one argument where its command holds it, so that each row of the table reads as one
// line. The edits that decide the typed field (required, repeatable, a default) are the row's
// own, not modifiers.
class ArgBuilder {
  public:
    explicit ArgBuilder(Arg& arg) : arg_(arg) {}

    ArgBuilder& short_flag(char c) {
        arg_.short_flag = c;
        return *this;
    }
    ArgBuilder& long_flag(std::string name) {
        arg_.long_flag = std::move(name);
        return *this;
    }
    ArgBuilder& value_name(std::string name) {
        arg_.value_name = std::move(name);
        return *this;
    }
    ArgBuilder& global() {
        arg_.global = true;
        return *this;
    }
    ArgBuilder& hidden() {
        arg_.hidden = true;
        return *this;
    }
    ArgBuilder& env(std::string name) {
        arg_.env = std::move(name);
        return *this;
    }
    ArgBuilder& conflicts_with(std::string id) {
        arg_.conflicts_with.push_back(std::move(id));
        return *this;
    }

    friend ArgBuilder required(ArgBuilder builder) {
        builder.arg_.required = true;
        return builder;
    }
    friend ArgBuilder repeatable(ArgBuilder builder) {
        builder.arg_.action = ArgAction::Append;
        return builder;
    }
    friend ArgBuilder with_default(ArgBuilder builder, std::string text) {
        builder.arg_.default_values.push_back(std::move(text));
        return builder;
    }

  private:
    Arg& arg_;
};

// The same for the command a block declares.
class CommandBuilder {
  public:
    explicit CommandBuilder(Command& command) : command_(command) {}

    CommandBuilder& visible_alias(std::string alias) {
        command_.visible_aliases.push_back(std::move(alias));
        return *this;
    }
    CommandBuilder& hidden_alias(std::string alias) {
        command_.hidden_aliases.push_back(std::move(alias));
        return *this;
    }
    CommandBuilder& after_help(std::string text) {
        command_.after_help = std::move(text);
        return *this;
    }

  private:
    Command& command_;
};

CommandBuilder named(Command& c, std::string_view name, std::string_view about) {
    c.name = name;
    c.about = about;
    return CommandBuilder(c);
}

/// An option taking one value: long flag and value name follow the id.
ArgBuilder option(Command& c, std::string_view id, ValueKind kind,
                  std::optional<std::string> help) {
    Arg& a = c.args.emplace_back();
    a.long_flag = kebab(id);
    a.value_name = upper(id);
    a.id = id;
    a.kind = kind;
    a.help = std::move(help);
    return ArgBuilder(a);
}

/// A flag: no value name, false unless given (the parser supplies the false).
ArgBuilder flag(Command& c, std::string_view id, std::string help) {
    Arg& a = c.args.emplace_back();
    a.long_flag = kebab(id);
    a.id = id;
    a.kind = ValueKind::Bool;
    a.action = ArgAction::SetTrue;
    a.help = std::move(help);
    return ArgBuilder(a);
}

ArgBuilder positional(Command& c, std::string_view id, ValueKind kind,
                      std::optional<std::string> help) {
    Arg& a = c.args.emplace_back();
    a.value_name = upper(id);
    a.id = id;
    a.kind = kind;
    a.help = std::move(help);
    return ArgBuilder(a);
}

// A typed default as the command line would give it, which is what the parser reads.
std::string default_text(const std::string& value) { return value; }
std::string default_text(std::uint64_t value) { return std::to_string(value); }
std::string default_text(DisplayValue value) { return std::string(display_value_name(value)); }

/// A leaf command's payload group (holding every argument id, constraining nothing) comes before
/// the groups its block declares.
void add_payload_group(Command& c, std::string_view group) {
    if (group.empty() || c.args.empty()) return;
    ArgGroup g{std::string(group), {}, false, true};
    g.args.reserve(c.args.size());
    for (const auto& a : c.args) g.args.push_back(a.id);
    c.groups.insert(c.groups.begin(), std::move(g));
}

void require_subcommand(Command& c) {
    c.subcommand_required = true;
    c.help_without_args = true;
}

// Room for the arguments of the longest block up front: --help builds every block, and growing
// each vector step by step costs a few percent of its start-up.
constexpr std::size_t kArgsPerBlock = 12;

// The command each block of the table declares, without subcommands.
template <typename T>
Command declared();

#define CLI_TEXT(name, text) [[maybe_unused]] const char* const name = text;
#define CLI_BLOCK(Type, Group, name, about, ...)      \
    template <>                                       \
    Command declared<payload::Type>() {               \
        const std::string_view payload_group = Group; \
        Command c;                                    \
        c.args.reserve(kArgsPerBlock);                \
        named(c, name, about) __VA_ARGS__;
#define CLI_ROOT(Type, Group, about, ...) CLI_BLOCK(Type, #Group, kRootName, about, __VA_ARGS__)
#define CLI_ARGS(Type) CLI_BLOCK(Type, "", "", "")
#define CLI_COMMAND(Type, Group, name, about, ...) CLI_BLOCK(Type, #Group, name, about, __VA_ARGS__)
#define CLI_COMMAND_WITH(Type, Base, Group, name, about, ...) \
    CLI_COMMAND(Type, Group, name, about, __VA_ARGS__)        \
    c.args = declared<payload::Base>().args;
#define CLI_END(Type)                    \
    add_payload_group(c, payload_group); \
    return c;                            \
    }
#define CLI_GROUP(Set, name, about, ...)   \
    template <>                            \
    Command declared<Set>() {              \
        Command c;                         \
        named(c, name, about) __VA_ARGS__; \
        require_subcommand(c);             \
        return c;                          \
    }
#define CLI_FLAG(id, help, ...) flag(c, #id, help) __VA_ARGS__;
#define CLI_OPTION(id, kind, help, ...) option(c, #id, ValueKind::kind, help) __VA_ARGS__;
#define CLI_OPTION_REQUIRED(id, kind, help, ...) \
    required(option(c, #id, ValueKind::kind, help)) __VA_ARGS__;
#define CLI_OPTION_DEFAULT(id, kind, value, help, ...)  \
    with_default(option(c, #id, ValueKind::kind, help), \
                 default_text(ValueType<ValueKind::kind>(value))) __VA_ARGS__;
#define CLI_OPTION_LIST(id, help, ...) \
    repeatable(option(c, #id, ValueKind::Text, help)) __VA_ARGS__;
#define CLI_POSITIONAL(id, kind, help, ...) positional(c, #id, ValueKind::kind, help) __VA_ARGS__;
#define CLI_POSITIONAL_REQUIRED(id, kind, help, ...) \
    required(positional(c, #id, ValueKind::kind, help)) __VA_ARGS__;
#define CLI_POSITIONAL_DEFAULT(id, kind, value, help, ...)  \
    with_default(positional(c, #id, ValueKind::kind, help), \
                 default_text(ValueType<ValueKind::kind>(value))) __VA_ARGS__;
#define CLI_EXACTLY_ONE(group, first, second) \
    c.groups.push_back(ArgGroup{#group, {#first, #second}, true, false});
#include "cli/commands.def"
#undef CLI_BLOCK

template <typename T>
Command node();

template <typename... Ts>
std::vector<Command> nodes(std::type_identity<std::variant<Ts...>> /*commands*/) {
    std::vector<Command> out;
    out.reserve(sizeof...(Ts));
    (out.push_back(node<Ts>()), ...);
    return out;
}

/// A command with its subcommands, in the order of its variant.
template <typename T>
Command node() {
    Command c = declared<T>();
    if constexpr (CommandSet<T>) {
        c.subcommands = nodes(std::type_identity<decltype(T::command)>());
    }
    return c;
}

}  // namespace

Command build_command() {
    Command root = declared<RootOptions>();
    require_subcommand(root);
    root.subcommands = nodes(std::type_identity<CliCommand>());
    root.version = kRootVersion;
    return root;
}

}  // namespace korvane::cli
