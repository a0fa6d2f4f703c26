#include "cli/tree.hpp"

#include <string>
#include <utility>
#include <vector>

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

// Fluent edits on one declaration, so that each table row of the command line reads as one line.
class ArgSpec {
  public:
    explicit ArgSpec(Arg arg) : arg_(std::move(arg)) {}

    ArgSpec&& short_flag(char c) && {
        arg_.short_flag = c;
        return std::move(*this);
    }
    ArgSpec&& long_flag(std::string name) && {
        arg_.long_flag = std::move(name);
        return std::move(*this);
    }
    ArgSpec&& value_name(std::string name) && {
        arg_.value_name = std::move(name);
        return std::move(*this);
    }
    ArgSpec&& required() && {
        arg_.required = true;
        return std::move(*this);
    }
    ArgSpec&& global() && {
        arg_.global = true;
        return std::move(*this);
    }
    ArgSpec&& hidden() && {
        arg_.hidden = true;
        return std::move(*this);
    }
    ArgSpec&& default_value(std::string value) && {
        arg_.default_values.push_back(std::move(value));
        return std::move(*this);
    }
    ArgSpec&& env(std::string name) && {
        arg_.env = std::move(name);
        return std::move(*this);
    }
    ArgSpec&& conflicts_with(std::string id) && {
        arg_.conflicts_with.push_back(std::move(id));
        return std::move(*this);
    }
    ArgSpec&& repeatable() && {
        arg_.action = ArgAction::Append;
        return std::move(*this);
    }

    operator Arg() && { return std::move(arg_); }  // NOLINT(google-explicit-constructor)

  private:
    Arg arg_;
};

/// An option taking one value: long flag and value name follow the id.
ArgSpec option(std::string id, ValueKind kind, std::optional<std::string> help) {
    Arg a;
    a.long_flag = kebab(id);
    a.value_name = upper(id);
    a.id = std::move(id);
    a.kind = kind;
    a.help = std::move(help);
    return ArgSpec(std::move(a));
}

ArgSpec text_option(std::string id, std::string help) {
    return option(std::move(id), ValueKind::Text, std::move(help));
}

/// A flag: no value name, false unless given (the parser supplies the false).
ArgSpec flag(std::string id, std::string help) {
    Arg a;
    a.long_flag = kebab(id);
    a.id = std::move(id);
    a.kind = ValueKind::Bool;
    a.action = ArgAction::SetTrue;
    a.help = std::move(help);
    return ArgSpec(std::move(a));
}

ArgSpec positional(std::string id, ValueKind kind, std::optional<std::string> help = {}) {
    Arg a;
    a.value_name = upper(id);
    a.id = std::move(id);
    a.kind = kind;
    a.help = std::move(help);
    return ArgSpec(std::move(a));
}

/// A leaf command: its payload group (holding every argument id, constraining nothing) comes
/// first, then the arguments in declaration order.
Command leaf(std::string name, std::string about, std::string group, std::vector<Arg> args) {
    Command c;
    c.name = std::move(name);
    c.about = std::move(about);
    if (!args.empty()) {
        ArgGroup g{std::move(group), {}, false, true};
        for (const auto& a : args) g.args.push_back(a.id);
        c.groups.push_back(std::move(g));
    }
    c.args = std::move(args);
    return c;
}

Command group_node(std::string name, std::string about, std::vector<Command> subcommands) {
    Command c;
    c.name = std::move(name);
    c.about = std::move(about);
    c.subcommands = std::move(subcommands);
    c.subcommand_required = true;
    c.help_without_args = true;
    return c;
}

Command with_visible_alias(Command c, std::string alias) {
    c.visible_aliases.push_back(std::move(alias));
    return c;
}

const char* const kLegacyProfileHelp =
    "Legacy positional profile name; prefer the global --profile option";
const char* const kDisplayValueHelp = "Return raw values, display values, or both";
const char* const kFieldsListHelp = "Comma-separated fields to return";
const char* const kQueryHelp = "Korvane encoded query";
const char* const kLimitHelp = "Maximum records to return";
const char* const kOffsetHelp = "Skip the first N records";
const char* const kAllPagesHelp = "Fetch all pages";
const char* const kIdentifierHelp = "Incident number or sys_id";
const char* const kFieldHelp = "Additional field as name=value; repeatable";
const char* const kRefreshHelp = "Refresh metadata from the instance";
const char* const kPreviewHelp = "Preview the update without sending it";

Arg legacy_profile() {
    return positional("legacy_profile", ValueKind::Text, kLegacyProfileHelp)
        .value_name("PROFILE")
        .hidden();
}

Arg display_value(std::optional<std::string> default_value) {
    ArgSpec declared = option("display_value", ValueKind::DisplayValue, kDisplayValueHelp);
    if (default_value) return std::move(declared).default_value(std::move(*default_value));
    return declared;
}

Arg field_list(std::string help) {
    return text_option("fields", std::move(help)).long_flag("field").repeatable();
}

// The eleven sign-in arguments shared by `init` and `auth login`.
std::vector<Arg> sign_in_args() {
    return {
        legacy_profile(),
        text_option("instance", "Instance name, hostname, or URL"),
        option("method", ValueKind::AuthMethod,
               "Authentication method (auto-detected when omitted)"),
        text_option("username", "Username for Basic authentication"),
        text_option("client_id", "OAuth application client ID"),
        text_option("scope", "Space-separated OAuth scopes"),
        text_option("redirect_uri", "Registered loopback OAuth redirect URI"),
        flag("secret_stdin", "Read the password/token/client secret from stdin"),
        flag("insecure_storage",
             "Store the credential in the protected config file instead of the OS keychain"),
        flag("no_browser", "Do not open a browser automatically (OAuth only)"),
        flag("read_only", "Block all writes when this profile is active"),
    };
}

Command init_command() {
    Command c =
        leaf("init", "Connect an instance with guided, secure setup", "Init", sign_in_args());
    c.hidden_aliases.push_back("setup");
    return c;
}

Command auth_command() {
    return group_node(
        "auth", "Sign in securely and inspect authentication",
        {
            leaf("login", "Sign in and store the credential securely when possible", "Login",
                 sign_in_args()),
            leaf("logout", "Remove the stored credential but keep profile settings", "Logout",
                 {legacy_profile()}),
            leaf("status", "Show the active identity and credential health", "Status",
                 {flag("offline", "Inspect local credential state without contacting Korvane")}),
        });
}

Command profile_command() {
    return with_visible_alias(
        group_node("profile", "Manage named instance profiles",
                   {
                       leaf("list", "List configured profiles", "", {}),
                       leaf("use", "Select the default profile for future commands", "Use",
                            {positional("name", ValueKind::Text).required()}),
                       leaf("remove", "Remove a profile and its stored credential", "Remove",
                            {positional("name", ValueKind::Text).required(),
                             flag("yes", "Confirm removal without prompting")}),
                   }),
        "profiles");
}

Command tui_command() {
    return leaf(
        "tui", "Operate incidents and browse Korvane tables interactively", "Tui",
        {
            positional("table", ValueKind::Text, "Table to open first").default_value("incident"),
            text_option("query",
                        "Korvane encoded query to apply instead of the default incident view")
                .short_flag('q'),
            option("page_size", ValueKind::PageSize, "Records loaded per page").default_value("25"),
        });
}

Command incidents_command() {
    std::vector<Command> subs;
    subs.push_back(leaf(
        "list", "List incidents", "List",
        {
            text_option("query", kQueryHelp).short_flag('q'),
            flag("active", "Return only active incidents"),
            option("limit", ValueKind::WholeNumber, kLimitHelp).short_flag('n').default_value("50"),
            option("offset", ValueKind::WholeNumber, kOffsetHelp).default_value("0"),
            flag("all", kAllPagesHelp),
            text_option("fields", kFieldsListHelp),
            display_value(std::nullopt),
        }));
    subs.push_back(leaf(
        "mine", "List incidents assigned to the authenticated user", "Mine",
        {
            text_option("query", kQueryHelp).short_flag('q'),
            option("limit", ValueKind::WholeNumber, kLimitHelp).short_flag('n').default_value("50"),
            flag("all", kAllPagesHelp),
            display_value(std::nullopt),
        }));
    subs.push_back(
        leaf("show", "Show an incident by number or sys_id", "Show",
             {
                 positional("identifier", ValueKind::Text,
                            "Incident number (for example INC0010001) or a 32-character sys_id")
                     .required(),
                 text_option("fields", kFieldsListHelp),
                 display_value("all"),
             }));
    subs.push_back(leaf(
        "create", "Create an incident", "Create",
        {
            text_option("short_description", "Short description").short_flag('s').required(),
            text_option("description", "Full description").short_flag('d'),
            text_option("category", "Category value"),
            text_option("impact", "Impact value"),
            text_option("urgency", "Urgency value"),
            text_option("assignment_group", "Assignment group sys_id or accepted display value"),
            text_option("assignee", "Assignee sys_id or accepted display value"),
            field_list(kFieldHelp),
        }));
    subs.push_back(leaf("update", "Update an incident", "Update",
                        {
                            positional("identifier", ValueKind::Text, kIdentifierHelp).required(),
                            text_option("short_description", "New short description"),
                            text_option("description", "New description"),
                            text_option("state", "State value"),
                            text_option("assignee", "Assignee sys_id or accepted display value"),
                            text_option("work_notes", "Work note to append"),
                            field_list(kFieldHelp),
                        }));
    Command resolve = leaf(
        "resolve", "Resolve an incident with its required resolution details", "Resolve",
        {
            positional("identifier", ValueKind::Text, kIdentifierHelp).required(),
            text_option("code", "Resolution code value or configured label").required(),
            text_option("notes", "Resolution notes"),
            option("notes_file", ValueKind::Path,
                   "Read resolution notes from a file, or - for stdin")
                .value_name("PATH"),
            text_option("state",
                        "Resolved-state value or configured label; inferred from metadata when "
                        "omitted"),
            field_list(kFieldHelp),
            flag("refresh", "Refresh incident choices before resolving"),
            flag("dry_run", kPreviewHelp),
        });
    resolve.groups.push_back(ArgGroup{"resolution_notes", {"notes", "notes_file"}, true, false});
    subs.push_back(std::move(resolve));
    subs.push_back(leaf("edit", "Edit an incident safely in your preferred editor", "Edit",
                        {
                            positional("identifier", ValueKind::Text, kIdentifierHelp).required(),
                            option("file", ValueKind::Path,
                                   "Read edited YAML from a file instead of opening an editor"),
                            flag("dry_run", "Preview the semantic patch without updating Korvane"),
                            flag("yes", "Apply without an interactive confirmation"),
                        }));
    subs.push_back(
        leaf("note", "Append a work note to an incident", "Note",
             {
                 positional("identifier", ValueKind::Text, kIdentifierHelp).required(),
                 positional("text", ValueKind::Text, "Work note text"),
                 option("file", ValueKind::Path, "Read the work note from a file, or - for stdin"),
                 flag("dry_run", kPreviewHelp),
             }));
    subs.push_back(leaf(
        "assign", "Assign an incident using a user name, email, group name, or sys_id", "Assign",
        {
            positional("identifier", ValueKind::Text, kIdentifierHelp).required(),
            text_option("assignee", "User name, email, display name, @me, or sys_id")
                .long_flag("to"),
            text_option("group", "Assignment group name or sys_id"),
            flag("dry_run", kPreviewHelp),
        }));
    subs.push_back(leaf("open", "Open an incident in the Korvane web interface", "Open",
                        {
                            positional("identifier", ValueKind::Text, kIdentifierHelp).required(),
                            flag("print", "Print the URL instead of opening a browser"),
                        }));
    subs.push_back(
        leaf("watch", "Watch an incident and stream field changes", "Watch",
             {
                 positional("identifier", ValueKind::Text, kIdentifierHelp).required(),
                 option("interval", ValueKind::WholeNumber, "Polling interval in seconds")
                     .default_value("5"),
                 option("count", ValueKind::WholeNumber,
                        "Stop after this many polls; omit to watch until Ctrl-C"),
                 text_option("fields", "Comma-separated fields to watch"),
             }));
    return with_visible_alias(group_node("incidents", "Work with incidents", std::move(subs)),
                              "incident");
}

Command attachments_command() {
    const char* const table_help =
        "Table containing the record, such as incident or change_request";
    const char* const record_help = "Record number, sys_id, or same-instance form URL";
    std::vector<Command> subs;
    subs.push_back(leaf("list", "List attachments on a record", "List",
                        {
                            positional("table", ValueKind::Text, table_help).required(),
                            positional("record", ValueKind::Text, record_help).required(),
                            option("limit", ValueKind::WholeNumber, "Maximum attachments to return")
                                .short_flag('n')
                                .default_value("100"),
                            flag("all", "Fetch every attachment"),
                        }));
    subs.push_back(
        leaf("upload", "Upload a file to a record", "Upload",
             {
                 positional("table", ValueKind::Text, table_help).required(),
                 positional("record", ValueKind::Text, record_help).required(),
                 positional("file", ValueKind::Path, "Local file to upload").required(),
                 text_option("name", "Attachment name; defaults to the local file name"),
                 text_option("content_type", "MIME type; inferred from the file name when omitted"),
                 flag("dry_run", "Preview the upload without sending file contents"),
             }));
    subs.push_back(leaf(
        "download", "Download an attachment by sys_id or same-instance Attachment API URL",
        "Download",
        {
            positional("attachment", ValueKind::Text, "Attachment sys_id or Attachment API URL")
                .required(),
            positional("destination", ValueKind::Path,
                       "File path, directory, or - for stdout; defaults to the attachment name"),
            flag("force", "Replace an existing local file"),
        }));
    subs.push_back(leaf("delete", "Permanently delete an attachment", "Delete",
                        {
                            positional("attachment", ValueKind::Text,
                                       "Attachment sys_id or same-instance Attachment API URL")
                                .required(),
                            flag("yes", "Confirm deletion without prompting"),
                            flag("dry_run", "Preview the deletion without changing Korvane"),
                        }));
    return with_visible_alias(
        group_node("attachments", "List, upload, download, and delete record attachments",
                   std::move(subs)),
        "attachment");
}

Command tables_command() {
    const char* const data_help = "JSON object, or - to read one from stdin";
    const char* const field_help = "Field as name=value; repeatable and overrides --data";
    std::vector<Command> subs;
    subs.push_back(leaf(
        "list", "List records from a table", "List",
        {
            positional("table", ValueKind::Text, "Table name, such as incident or cmdb_ci")
                .required(),
            text_option("query", kQueryHelp).short_flag('q'),
            text_option("fields", kFieldsListHelp),
            option("limit", ValueKind::WholeNumber, kLimitHelp).short_flag('n').default_value("50"),
            option("offset", ValueKind::WholeNumber, kOffsetHelp).default_value("0"),
            flag("all", kAllPagesHelp),
            display_value("false"),
        }));
    subs.push_back(leaf("get", "Get one record by sys_id", "Get",
                        {
                            positional("table", ValueKind::Text).required(),
                            positional("sys_id", ValueKind::Text).required(),
                            text_option("fields", kFieldsListHelp),
                            display_value("all"),
                        }));
    subs.push_back(leaf("create", "Create a record", "Create",
                        {
                            positional("table", ValueKind::Text).required(),
                            text_option("data", data_help),
                            field_list(field_help),
                        }));
    subs.push_back(leaf("update", "Update a record by sys_id", "Update",
                        {
                            positional("table", ValueKind::Text).required(),
                            positional("sys_id", ValueKind::Text).required(),
                            text_option("data", data_help),
                            field_list(field_help),
                        }));
    subs.push_back(leaf("delete", "Delete a record by sys_id", "Delete",
                        {
                            positional("table", ValueKind::Text).required(),
                            positional("sys_id", ValueKind::Text).required(),
                            flag("yes", "Confirm permanent deletion"),
                        }));
    return with_visible_alias(
        group_node("tables", "Perform generic CRUD operations through the Table API",
                   std::move(subs)),
        "table");
}

Command config_command() {
    return group_node(
        "config", "Inspect configuration",
        {
            leaf("show", "Show resolved configuration with the secret masked", "", {}),
            leaf("init", "Print the config path and an example configuration", "", {}),
            leaf("path", "Print the config file path", "", {}),
        });
}

// Every way here works in a new home with the shell's own defaults; where a way needs more
// (bash-completion loaded, compinit run), the text says so.
const char* const kCompletionsAfterHelp =
    "Set-up (run the lines for your shell once):\n"
    "  bash, loaded from ~/.bashrc by every interactive shell (needs no package):\n"
    "    echo 'source <(korvane completions bash)' >> ~/.bashrc\n"
    "  or bash with the bash-completion package loaded (login shells and Debian's default\n"
    "  ~/.bashrc load it), which reads the script on first use:\n"
    "    mkdir -p \"${XDG_DATA_HOME:-$HOME/.local/share}/bash-completion/completions\"\n"
    "    korvane completions bash > "
    "\"${XDG_DATA_HOME:-$HOME/.local/share}/bash-completion/completions/korvane\"\n"
    "  zsh, from a directory on fpath; zsh's defaults run no compinit, so the second line adds\n"
    "  one to ~/.zshrc (if ~/.zshrc already runs compinit, set fpath before it instead):\n"
    "    mkdir -p ~/.zfunc && korvane completions zsh > ~/.zfunc/_korvane\n"
    "    echo 'fpath=(~/.zfunc $fpath); autoload -Uz compinit; compinit' >> ~/.zshrc\n"
    "  fish, which reads the script on first use:\n"
    "    mkdir -p ~/.config/fish/completions\n"
    "    korvane completions fish > ~/.config/fish/completions/korvane.fish\n"
    "  elvish: add this line to ~/.config/elvish/rc.elv\n"
    "    eval (korvane completions elvish | slurp)\n"
    "  PowerShell: add this line to the file that $PROFILE names\n"
    "    korvane completions powershell | Out-String | Invoke-Expression";

std::vector<Command> top_level_commands() {
    std::vector<Command> c;
    c.push_back(init_command());
    c.push_back(auth_command());
    c.push_back(profile_command());
    c.push_back(tui_command());
    c.push_back(incidents_command());
    c.push_back(attachments_command());
    c.push_back(tables_command());
    c.push_back(config_command());
    c.push_back(leaf("doctor", "Verify configuration, authentication, and Table API access",
                     "Doctor",
                     {flag("offline", "Check local configuration without contacting Korvane")}));
    c.push_back(leaf(
        "schema", "Inspect the command tree or an instance table schema", "Schema",
        {
            positional("table", ValueKind::Text, "Table whose dictionary metadata should be shown"),
            text_option("command",
                        "Return only one command and its arguments, such as \"incidents list\"")
                .conflicts_with("table"),
            flag("refresh", kRefreshHelp),
        }));
    c.push_back(leaf("choices", "List the configured choices for a table field", "Choices",
                     {
                         positional("table", ValueKind::Text).required(),
                         positional("field", ValueKind::Text).required(),
                         flag("refresh", kRefreshHelp),
                     }));
    c.push_back(leaf("resolve", "Resolve a human user/group identifier to a Korvane record",
                     "Resolve",
                     {
                         positional("kind", ValueKind::ResolveKind).required(),
                         positional("value", ValueKind::Text).required(),
                     }));
    Command completions =
        leaf("completions", "Generate shell completions", "Completions",
             {positional("shell", ValueKind::Shell, "Shell whose completion script to generate")
                  .required()});
    completions.after_help = kCompletionsAfterHelp;
    c.push_back(std::move(completions));
    return c;
}

const char* const kAfterHelp =
    "Get started:\n"
    "  korvane init                    Configure and sign in\n"
    "  korvane doctor                  Check configuration and instance access\n"
    "  korvane incidents mine          See what needs your attention\n"
    "  korvane schema --command 'incidents list'\n"
    "                                      Inspect one command for automation";

}  // namespace

Command build_command() {
    Command root;
    root.name = kRootName;
    root.args = {
        text_option("instance", "Instance name, hostname, or URL").env("KORVANE_INSTANCE"),
        text_option("username", "Username for Basic authentication").env("KORVANE_USERNAME"),
        text_option("profile", "Config profile").env("KORVANE_PROFILE").global(),
        text_option("output", "Output format: " + console::listed_format_names())
            .short_flag('o')
            .default_value("auto")
            .global(),
        flag("json", "Output JSON (alias for --output json)").global().hidden(),
        flag("quiet", "Suppress non-data messages").global(),
        flag("verbose", "Show secret-free browser sign-in progress on stderr")
            .short_flag('v')
            .env("KORVANE_VERBOSE")
            .conflicts_with("quiet")
            .global(),
        flag("no_color", "Disable ANSI color even when stdout is a terminal").global(),
    };
    ArgGroup group{"Cli", {}, false, true};
    for (const auto& a : root.args) group.args.push_back(a.id);
    root.groups.push_back(std::move(group));
    root.subcommands = top_level_commands();
    root.subcommand_required = true;
    root.help_without_args = true;
    root.version = kRootVersion;
    root.about = "Fast, safe, human-friendly Korvane operations from the terminal";
    root.after_help = kAfterHelp;
    return root;
}

}  // namespace korvane::cli
