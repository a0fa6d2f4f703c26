#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.hpp"
#include "cli/shell_kind.hpp"
#include "util/environment.hpp"
#include "vocab/auth_method.hpp"
#include "vocab/display_value.hpp"
#include "vocab/resolve_kind.hpp"

// The typed result of a successful parse. Each command's arguments are a struct in `payload`
// whose fields are the rows of its block in cli/commands.def, in order, named by the argument
// ids: a flag is a bool, an option or a positional the `ValueType` of its kind (in a
// std::optional when it may be absent), a repeatable option a std::vector<std::string>. Optional
// fields are empty when the argument was not given; list fields are empty when the option never
// occurred. A command that only holds subcommands is a struct with a variant of them in the order
// the tree declares them; it names each by its block's group id.

namespace korvane::cli {

namespace payload {

#define CLI_ROOT(Type, Group, about, ...) struct Type {
#define CLI_ARGS(Type) struct Type {
#define CLI_COMMAND(Type, Group, name, about, ...) struct Type {
#define CLI_COMMAND_WITH(Type, Base, Group, name, about, ...) struct Type : Base {
// clang-format off
#define CLI_END(Type) bool operator==(const Type&) const = default; };
// clang-format on
#define CLI_FLAG(id, help, ...) bool id = false;
#define CLI_OPTION(id, kind, help, ...) std::optional<ValueType<ValueKind::kind>> id;
#define CLI_OPTION_REQUIRED(id, kind, help, ...) ValueType<ValueKind::kind> id{};
#define CLI_OPTION_DEFAULT(id, kind, value, help, ...) ValueType<ValueKind::kind> id = value;
#define CLI_OPTION_LIST(id, help, ...) std::vector<std::string> id;
#define CLI_POSITIONAL(id, kind, help, ...) std::optional<ValueType<ValueKind::kind>> id;
#define CLI_POSITIONAL_REQUIRED(id, kind, help, ...) ValueType<ValueKind::kind> id{};
#define CLI_POSITIONAL_DEFAULT(id, kind, value, help, ...) ValueType<ValueKind::kind> id = value;
#include "cli/commands.def"

}  // namespace payload

/// The root's own options, which `Cli` holds beside the command.
using payload::RootOptions;
/// The eleven sign-in arguments, shared in shape by `init` and `auth login`.
using payload::SignInArgs;

/// `init`.
using payload::Init;

/// `auth login`, `auth logout`, `auth status`.
struct AuthCommand {
    using Login = payload::AuthLogin;
    using Logout = payload::AuthLogout;
    using Status = payload::AuthStatus;
    std::variant<Login, Logout, Status> command;
    bool operator==(const AuthCommand&) const = default;
};

/// `profile list`, `profile use`, `profile remove`.
struct ProfileCommand {
    using List = payload::ProfileList;
    using Use = payload::ProfileUse;
    using Remove = payload::ProfileRemove;
    std::variant<List, Use, Remove> command;
    bool operator==(const ProfileCommand&) const = default;
};

/// `tui`.
using payload::Tui;

/// The eleven `incidents` subcommands.
struct IncidentsCommand {
    using List = payload::IncidentsList;
    using Mine = payload::IncidentsMine;
    using Show = payload::IncidentsShow;
    using Create = payload::IncidentsCreate;
    using Update = payload::IncidentsUpdate;
    using Resolve = payload::IncidentsResolve;
    using Edit = payload::IncidentsEdit;
    using Note = payload::IncidentsNote;
    using Assign = payload::IncidentsAssign;
    using Open = payload::IncidentsOpen;
    using Watch = payload::IncidentsWatch;
    std::variant<List, Mine, Show, Create, Update, Resolve, Edit, Note, Assign, Open, Watch>
        command;
    bool operator==(const IncidentsCommand&) const = default;
};

/// The four `attachments` subcommands.
struct AttachmentsCommand {
    using List = payload::AttachmentsList;
    using Upload = payload::AttachmentsUpload;
    using Download = payload::AttachmentsDownload;
    using Delete = payload::AttachmentsDelete;
    std::variant<List, Upload, Download, Delete> command;
    bool operator==(const AttachmentsCommand&) const = default;
};

/// The five `tables` subcommands.
struct TablesCommand {
    using List = payload::TablesList;
    using Get = payload::TablesGet;
    using Create = payload::TablesCreate;
    using Update = payload::TablesUpdate;
    using Delete = payload::TablesDelete;
    std::variant<List, Get, Create, Update, Delete> command;
    bool operator==(const TablesCommand&) const = default;
};

/// `config show`, `config init`, `config path`: no arguments.
struct ConfigCommand {
    using Show = payload::ConfigShow;
    using Init = payload::ConfigInit;
    using Path = payload::ConfigPath;
    std::variant<Show, Init, Path> command;
    bool operator==(const ConfigCommand&) const = default;
};

/// `doctor`.
using payload::Doctor;
/// `schema`.
using payload::Schema;
/// `choices`.
using payload::Choices;
/// `resolve`.
using payload::Resolve;
/// `completions`.
using payload::Completions;

/// The thirteen commands, in declaration (and dispatch) order.
using CliCommand =
    std::variant<Init, AuthCommand, ProfileCommand, Tui, IncidentsCommand, AttachmentsCommand,
                 TablesCommand, ConfigCommand, Doctor, Schema, Choices, Resolve, Completions>;

template <typename T>
inline constexpr bool kIsVariant = false;
template <typename... Ts>
inline constexpr bool kIsVariant<std::variant<Ts...>> = true;

/// A command that only holds subcommands: its `command` is the variant of them.
template <typename T>
concept CommandSet = requires { requires kIsVariant<decltype(T::command)>; };

/// Reads the chosen command back from the root's matches (after the root fields were taken).
/// Errors (only when declarations and model drift apart): MissingSubcommand "a subcommand is
/// required but one was not provided", InvalidSubcommand "the subcommand '{}' wasn't
/// recognized", MissingRequiredArgument "the following required argument was not provided: {id}".
/// The error text is the bare message; the caller renders it.
std::expected<CliCommand, ParseError> command_from_matches(Matches& matches);

/// The parsed command line: the root options (`instance`, `username` and `profile` fall back to
/// KORVANE_INSTANCE, KORVANE_USERNAME and KORVANE_PROFILE, `verbose` to KORVANE_VERBOSE, "true"
/// or "false") and the command.
struct Cli : RootOptions {
    CliCommand command;

    bool operator==(const Cli&) const = default;

    /// Parses the process's raw arguments (raw_args[0] is the program path; arguments are raw
    /// bytes) against a freshly built tree, reading the environment fallbacks from `env` (the
    /// run's environment) now. Prints nothing. Errors: every `ParseErrorKind`; help and version
    /// requests come back as errors too, with `to_stdout()` set.
    static std::expected<Cli, ParseError> parse_args(std::span<const std::string> raw_args,
                                                     const util::Environment& env);
};

}  // namespace korvane::cli
