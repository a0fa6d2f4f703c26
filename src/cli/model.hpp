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

// The typed result of a successful parse. Field names are the argument ids of the declarations
// in cli/tree.cpp; the two agree one for one. Optional fields are empty when the argument was not
// given; list fields are empty when the option never occurred.

namespace korvane::cli {

/// The eleven sign-in arguments, shared in shape by `init` and `auth login`.
struct SignInArgs {
    std::optional<std::string> legacy_profile;
    std::optional<std::string> instance;
    std::optional<AuthMethod> method;
    std::optional<std::string> username;
    std::optional<std::string> client_id;
    std::optional<std::string> scope;
    std::optional<std::string> redirect_uri;
    bool secret_stdin = false;
    bool insecure_storage = false;
    bool no_browser = false;
    bool read_only = false;

    bool operator==(const SignInArgs&) const = default;
};

/// `init`.
struct Init : SignInArgs {
    bool operator==(const Init&) const = default;
};

namespace payload {

// The subcommand records of `AuthCommand`, reached through its aliases.
struct AuthLogin : SignInArgs {
    bool operator==(const AuthLogin&) const = default;
};
struct AuthLogout {
    std::optional<std::string> legacy_profile;
    bool operator==(const AuthLogout&) const = default;
};
struct AuthStatus {
    bool offline = false;
    bool operator==(const AuthStatus&) const = default;
};

}  // namespace payload

/// `auth login`, `auth logout`, `auth status`.
struct AuthCommand {
    using Login = payload::AuthLogin;
    using Logout = payload::AuthLogout;
    using Status = payload::AuthStatus;
    std::variant<Login, Logout, Status> command;
    bool operator==(const AuthCommand&) const = default;
};

namespace payload {

// The subcommand records of `ProfileCommand`, reached through its aliases.
struct ProfileList {
    bool operator==(const ProfileList&) const = default;
};
struct ProfileUse {
    std::string name;
    bool operator==(const ProfileUse&) const = default;
};
struct ProfileRemove {
    std::string name;
    bool yes = false;
    bool operator==(const ProfileRemove&) const = default;
};

}  // namespace payload

/// `profile list`, `profile use`, `profile remove`.
struct ProfileCommand {
    using List = payload::ProfileList;
    using Use = payload::ProfileUse;
    using Remove = payload::ProfileRemove;
    std::variant<List, Use, Remove> command;
    bool operator==(const ProfileCommand&) const = default;
};

/// `tui`.
struct Tui {
    std::string table = "incident";
    std::optional<std::string> query;
    std::uint64_t page_size = 25;
    bool operator==(const Tui&) const = default;
};

namespace payload {

// The subcommand records of `IncidentsCommand`, reached through its aliases.
struct IncidentsList {
    std::optional<std::string> query;
    bool active = false;
    std::uint64_t limit = 50;
    std::uint64_t offset = 0;
    bool all = false;
    std::optional<std::string> fields;
    std::optional<DisplayValue> display_value;
    bool operator==(const IncidentsList&) const = default;
};
struct IncidentsMine {
    std::optional<std::string> query;
    std::uint64_t limit = 50;
    bool all = false;
    std::optional<DisplayValue> display_value;
    bool operator==(const IncidentsMine&) const = default;
};
struct IncidentsShow {
    std::string identifier;
    std::optional<std::string> fields;
    DisplayValue display_value = DisplayValue::All;
    bool operator==(const IncidentsShow&) const = default;
};
struct IncidentsCreate {
    std::string short_description;
    std::optional<std::string> description;
    std::optional<std::string> category;
    std::optional<std::string> impact;
    std::optional<std::string> urgency;
    std::optional<std::string> assignment_group;
    std::optional<std::string> assignee;
    std::vector<std::string> fields;
    bool operator==(const IncidentsCreate&) const = default;
};
struct IncidentsUpdate {
    std::string identifier;
    std::optional<std::string> short_description;
    std::optional<std::string> description;
    std::optional<std::string> state;
    std::optional<std::string> assignee;
    std::optional<std::string> work_notes;
    std::vector<std::string> fields;
    bool operator==(const IncidentsUpdate&) const = default;
};
struct IncidentsResolve {
    std::string identifier;
    std::string code;
    std::optional<std::string> notes;
    std::optional<std::filesystem::path> notes_file;
    std::optional<std::string> state;
    std::vector<std::string> fields;
    bool refresh = false;
    bool dry_run = false;
    bool operator==(const IncidentsResolve&) const = default;
};
struct IncidentsEdit {
    std::string identifier;
    std::optional<std::filesystem::path> file;
    bool dry_run = false;
    bool yes = false;
    bool operator==(const IncidentsEdit&) const = default;
};
struct IncidentsNote {
    std::string identifier;
    std::optional<std::string> text;
    std::optional<std::filesystem::path> file;
    bool dry_run = false;
    bool operator==(const IncidentsNote&) const = default;
};
struct IncidentsAssign {
    std::string identifier;
    /// Given as `--to`.
    std::optional<std::string> assignee;
    std::optional<std::string> group;
    bool dry_run = false;
    bool operator==(const IncidentsAssign&) const = default;
};
struct IncidentsOpen {
    std::string identifier;
    bool print = false;
    bool operator==(const IncidentsOpen&) const = default;
};
struct IncidentsWatch {
    std::string identifier;
    std::uint64_t interval = 5;
    std::optional<std::uint64_t> count;
    std::optional<std::string> fields;
    bool operator==(const IncidentsWatch&) const = default;
};

}  // namespace payload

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

namespace payload {

// The subcommand records of `AttachmentsCommand`, reached through its aliases.
struct AttachmentsList {
    std::string table;
    std::string record;
    std::uint64_t limit = 100;
    bool all = false;
    bool operator==(const AttachmentsList&) const = default;
};
struct AttachmentsUpload {
    std::string table;
    std::string record;
    std::filesystem::path file;
    std::optional<std::string> name;
    std::optional<std::string> content_type;
    bool dry_run = false;
    bool operator==(const AttachmentsUpload&) const = default;
};
struct AttachmentsDownload {
    std::string attachment;
    std::optional<std::filesystem::path> destination;
    bool force = false;
    bool operator==(const AttachmentsDownload&) const = default;
};
struct AttachmentsDelete {
    std::string attachment;
    bool yes = false;
    bool dry_run = false;
    bool operator==(const AttachmentsDelete&) const = default;
};

}  // namespace payload

/// The four `attachments` subcommands.
struct AttachmentsCommand {
    using List = payload::AttachmentsList;
    using Upload = payload::AttachmentsUpload;
    using Download = payload::AttachmentsDownload;
    using Delete = payload::AttachmentsDelete;
    std::variant<List, Upload, Download, Delete> command;
    bool operator==(const AttachmentsCommand&) const = default;
};

namespace payload {

// The subcommand records of `TablesCommand`, reached through its aliases.
struct TablesList {
    std::string table;
    std::optional<std::string> query;
    std::optional<std::string> fields;
    std::uint64_t limit = 50;
    std::uint64_t offset = 0;
    bool all = false;
    DisplayValue display_value = DisplayValue::False;
    bool operator==(const TablesList&) const = default;
};
struct TablesGet {
    std::string table;
    std::string sys_id;
    std::optional<std::string> fields;
    DisplayValue display_value = DisplayValue::All;
    bool operator==(const TablesGet&) const = default;
};
struct TablesCreate {
    std::string table;
    std::optional<std::string> data;
    std::vector<std::string> fields;
    bool operator==(const TablesCreate&) const = default;
};
struct TablesUpdate {
    std::string table;
    std::string sys_id;
    std::optional<std::string> data;
    std::vector<std::string> fields;
    bool operator==(const TablesUpdate&) const = default;
};
struct TablesDelete {
    std::string table;
    std::string sys_id;
    bool yes = false;
    bool operator==(const TablesDelete&) const = default;
};

}  // namespace payload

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

namespace payload {

// The subcommand records of `ConfigCommand`, reached through its aliases.
struct ConfigShow {
    bool operator==(const ConfigShow&) const = default;
};
struct ConfigInit {
    bool operator==(const ConfigInit&) const = default;
};
struct ConfigPath {
    bool operator==(const ConfigPath&) const = default;
};

}  // namespace payload

/// `config show`, `config init`, `config path`: no arguments.
struct ConfigCommand {
    using Show = payload::ConfigShow;
    using Init = payload::ConfigInit;
    using Path = payload::ConfigPath;
    std::variant<Show, Init, Path> command;
    bool operator==(const ConfigCommand&) const = default;
};

/// `doctor`.
struct Doctor {
    bool offline = false;
    bool operator==(const Doctor&) const = default;
};

/// `schema`.
struct Schema {
    std::optional<std::string> table;
    std::optional<std::string> command;
    bool refresh = false;
    bool operator==(const Schema&) const = default;
};

/// `choices`.
struct Choices {
    std::string table;
    std::string field;
    bool refresh = false;
    bool operator==(const Choices&) const = default;
};

/// `resolve`.
struct Resolve {
    ResolveKind kind = ResolveKind::User;
    std::string value;
    bool operator==(const Resolve&) const = default;
};

/// `completions`.
struct Completions {
    ShellKind shell = ShellKind::Bash;
    bool operator==(const Completions&) const = default;
};

/// The thirteen commands, in declaration (and dispatch) order.
using CliCommand =
    std::variant<Init, AuthCommand, ProfileCommand, Tui, IncidentsCommand, AttachmentsCommand,
                 TablesCommand, ConfigCommand, Doctor, Schema, Choices, Resolve, Completions>;

/// Reads the chosen command back from the root's matches (after the root fields were taken).
/// Errors (only when declarations and model drift apart): MissingSubcommand "a subcommand is
/// required but one was not provided", InvalidSubcommand "the subcommand '{}' wasn't
/// recognized", MissingRequiredArgument "the following required argument was not provided: {id}".
/// The error text is the bare message; the caller renders it.
std::expected<CliCommand, ParseError> command_from_matches(Matches& matches);

/// The parsed command line: the root options and the command.
struct Cli {
    /// Falls back to KORVANE_INSTANCE.
    std::optional<std::string> instance;
    /// Falls back to KORVANE_USERNAME.
    std::optional<std::string> username;
    /// Falls back to KORVANE_PROFILE.
    std::optional<std::string> profile;
    /// Not checked against the format names here; the output settings do that.
    std::string output = "auto";
    bool json = false;
    bool quiet = false;
    /// Falls back to KORVANE_VERBOSE ("true" or "false").
    bool verbose = false;
    bool no_color = false;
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
