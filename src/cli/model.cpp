#include "cli/model.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cli/help.hpp"
#include "cli/tree.hpp"
#include "util/cli_error.hpp"

namespace korvane::cli {
namespace {

ParseError missing_subcommand() {
    return ParseError(ParseErrorKind::MissingSubcommand,
                      "a subcommand is required but one was not provided");
}

ParseError invalid_subcommand(std::string_view name) {
    return ParseError(ParseErrorKind::InvalidSubcommand,
                      fmt::format("the subcommand '{}' wasn't recognized", name));
}

// Reads fields in declaration order, each as its type says: an optional one may be absent, a list
// is every occurrence, any other must have a value (the parser supplies defaults and the false of
// a flag). After the first missing value every later read is skipped, and the payload is dropped
// by the caller.
class Reader {
  public:
    explicit Reader(Matches& matches) : matches_(matches) {}

    template <typename T>
    void read(std::string_view id, std::optional<T>& out) {
        if (failure_) return;
        out = matches_.take_one<T>(id);
    }

    void read(std::string_view id, std::vector<std::string>& out) {
        if (failure_) return;
        out = matches_.take_all<std::string>(id).value_or(std::vector<std::string>{});
    }

    template <typename T>
    void read(std::string_view id, T& out) {
        if (failure_) return;
        std::optional<T> v = matches_.take_one<T>(id);
        if (!v) {
            failure_.emplace(
                ParseErrorKind::MissingRequiredArgument,
                fmt::format("the following required argument was not provided: {}", id));
            return;
        }
        out = std::move(*v);
    }

    std::optional<ParseError>& failure() { return failure_; }

  private:
    Matches& matches_;
    std::optional<ParseError> failure_;
};

// The name each command of the table is given on the command line.
template <typename T>
std::string_view command_name();

#define CLI_ROOT(Type, Group, about, ...) void fill([[maybe_unused]] Reader& r, payload::Type& p) {
#define CLI_ARGS(Type) void fill([[maybe_unused]] Reader& r, [[maybe_unused]] payload::Type& p) {
#define CLI_COMMAND(Type, Group, name, about, ...)   \
    template <>                                      \
    std::string_view command_name<payload::Type>() { \
        return name;                                 \
    }                                                \
    CLI_ARGS(Type)
#define CLI_COMMAND_WITH(Type, Base, Group, name, about, ...) \
    CLI_COMMAND(Type, Group, name, about)                     \
    fill(r, static_cast<payload::Base&>(p));
#define CLI_END(Type) }
#define CLI_GROUP(Set, name, about, ...)   \
    template <>                            \
    std::string_view command_name<Set>() { \
        return name;                       \
    }
#define CLI_READ(id) r.read(#id, p.id);
#define CLI_FLAG(id, help, ...) CLI_READ(id)
#define CLI_OPTION(id, kind, help, ...) CLI_READ(id)
#define CLI_OPTION_REQUIRED(id, kind, help, ...) CLI_READ(id)
#define CLI_OPTION_DEFAULT(id, kind, value, help, ...) CLI_READ(id)
#define CLI_OPTION_LIST(id, help, ...) CLI_READ(id)
#define CLI_POSITIONAL(id, kind, help, ...) CLI_READ(id)
#define CLI_POSITIONAL_REQUIRED(id, kind, help, ...) CLI_READ(id)
#define CLI_POSITIONAL_DEFAULT(id, kind, value, help, ...) CLI_READ(id)
#include "cli/commands.def"
#undef CLI_READ

template <typename T>
std::expected<T, ParseError> read(Matches& matches);

/// The subcommand that was given, as the alternative of `Commands` that it names.
template <typename... Ts>
std::expected<std::variant<Ts...>, ParseError> read_chosen(
    Matches& matches, std::type_identity<std::variant<Ts...>> /*commands*/) {
    using Commands = std::variant<Ts...>;
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    std::optional<std::expected<Commands, ParseError>> out;
    auto take = [&]<typename T>(std::type_identity<T> /*command*/) {
        if (name != command_name<T>()) return false;
        auto value = read<T>(s);
        if (value) {
            out.emplace(Commands(std::in_place_type<T>, std::move(*value)));
        } else {
            out.emplace(std::unexpected(std::move(value.error())));
        }
        return true;
    };
    (take(std::type_identity<Ts>()) || ...);
    if (!out) return std::unexpected(invalid_subcommand(name));
    return std::move(*out);
}

template <typename T>
std::expected<T, ParseError> read(Matches& matches) {
    T out{};
    if constexpr (CommandSet<T>) {
        out.command = TRY(read_chosen(matches, std::type_identity<decltype(T::command)>()));
    } else {
        Reader r(matches);
        fill(r, out);
        if (r.failure()) return std::unexpected(std::move(*r.failure()));
    }
    return out;
}

}  // namespace

std::expected<CliCommand, ParseError> command_from_matches(Matches& matches) {
    return read_chosen(matches, std::type_identity<CliCommand>());
}

std::expected<Cli, ParseError> Cli::parse_args(std::span<const std::string> raw_args,
                                               const util::Environment& env) {
    // A read-back failure means the declarations and this model disagree; it is framed like a
    // usage error of the root so that the runner reports it as any other.
    auto framed = [&raw_args](const ParseError& bare) {
        const Command fresh = build_command();
        return std::unexpected(ParseError(
            bare.kind(),
            render_usage_error({&fresh}, program_name(raw_args, fresh.name), bare.text())));
    };

    // Answered as the parser would answer it, without building the tree for it: `--version` is
    // most of what a run of its own costs otherwise.
    if (asks_version_first(raw_args))
        return std::unexpected(version_request(kRootName, kRootVersion));
    const Command tree = build_command();
    auto matches = TRY(parse(tree, raw_args, env));

    Cli cli;
    Reader r(matches);
    fill(r, static_cast<RootOptions&>(cli));
    if (r.failure()) return framed(*r.failure());

    auto command = command_from_matches(matches);
    if (!command) return framed(command.error());
    cli.command = std::move(*command);
    return cli;
}

}  // namespace korvane::cli
