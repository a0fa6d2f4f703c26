/*
 * Builds a complete command tree in memory for tests, with small helpers that fill in one Arg or
 * Command and larger functions that assemble the command groups. Data flows upward by value:
 * helpers return finished arguments, command and group wrap them, and root joins the parts into
 * one tree. No state is shared, so a caller may alter its tree freely, and hostile_root does just
 * that to plant awkward help texts. Arguments are tied together by id, not by flag spelling, so
 * ids have to stay consistent within a command.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.hpp"

// A command tree declared the way the program declares its own: the root with its global and
// non-global options, the command groups with their aliases, and the arguments whose kinds matter
// to completions and to the schema objects.

namespace korvane::cli::fixture {

// Turns an id into a flag name by swapping underscores for hyphens, so "no_color" gives
// "no-color". The string is taken by value and edited in place, which leaves the caller's id
// untouched.
inline std::string kebab(std::string id) {
    for (char& c : id)
        if (c == '_') c = '-';
    return id;
}

// Derives a value name such as CLIENT_ID from client_id. Only ASCII a to z change, so the result
// does not depend on the locale, and underscores stay as they are.
inline std::string upper(std::string id) {
    for (char& c : id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return id;
}

/// `--id VALUE` (long flag and value name derived from the id).
inline Arg option(std::string id, std::optional<std::string> help,
                  ValueKind kind = ValueKind::Text) {
    Arg arg;
    // The flag and value name are derived before the id is moved into the Arg; moving it first
    // would leave both to be built from a moved-from string. For "client_id" this gives
    // --client-id with the value name CLIENT_ID.
    arg.long_flag = kebab(id);
    arg.value_name = upper(id);
    arg.id = std::move(id);
    arg.kind = kind;
    arg.help = std::move(help);
    return arg;
}

// Takes an Arg by value and returns the changed copy, so it can be nested with with_default around
// option, flag or positional inside an initializer list.
inline Arg with_short(Arg arg, char c) {
    arg.short_flag = c;
    return arg;
}

// Appends to the defaults and does not replace them, so applying it twice would leave two default
// values. Defaults are kept as text even for numbers.
inline Arg with_default(Arg arg, std::string value) {
    arg.default_values.push_back(std::move(value));
    return arg;
}

/// `--id` flag: boolean value parser, sets true.
inline Arg flag(std::string id, std::optional<std::string> help) {
    Arg arg;
    // The id is read here and moved on the next line, so these two lines must keep their order. No
    // value name is set, because the flag takes no value on the command line.
    arg.long_flag = kebab(id);
    arg.id = std::move(id);
    arg.kind = ValueKind::Bool;
    arg.action = ArgAction::SetTrue;
    arg.help = std::move(help);
    return arg;
}

// Leaves both the long and the short flag unset, which is what sets a positional apart from an
// option. Its place in the argument vector therefore matters: "table" before "record" is also the
// order in which a user types them.
inline Arg positional(std::string id, bool required, std::optional<std::string> help,
                      ValueKind kind = ValueKind::Text) {
    Arg arg;
    arg.value_name = upper(id);
    arg.id = std::move(id);
    arg.required = required;
    arg.kind = kind;
    arg.help = std::move(help);
    return arg;
}

// An option that can be given several times, with its values collected by the Append action.
inline Arg repeatable_field(std::string help) {
    Arg arg = option("fields", std::move(help));
    // Overrides the derived "fields", so the user types --field while the id stays "fields" and
    // the value name stays FIELDS. A command must not combine this with the ordinary "fields"
    // option, or two of its arguments would share an id.
    arg.long_flag = "field";
    arg.action = ArgAction::Append;
    return arg;
}

// Makes a leaf command; a name and a description are enough, as with "config path", which takes no
// arguments.
inline Command command(std::string name, std::string about, std::vector<Arg> args = {}) {
    Command cmd;
    cmd.name = std::move(name);
    cmd.about = std::move(about);
    cmd.args = std::move(args);
    return cmd;
}

// Makes a command that exists only to hold subcommands. Its own argument list stays empty, and
// aliases given here are the visible kind; hidden ones have to be set separately, as root does for
// "init".
inline Command group(std::string name, std::string about, std::vector<Command> subcommands,
                     std::vector<std::string> visible_aliases = {}) {
    Command cmd = command(std::move(name), std::move(about));
    cmd.subcommands = std::move(subcommands);
    cmd.visible_aliases = std::move(visible_aliases);
    // These two go together: a subcommand must be chosen, and a call with nothing after the group
    // name is answered with help.
    cmd.subcommand_required = true;
    cmd.help_without_args = true;
    return cmd;
}

// The options declared on the root itself. Instance and username are not marked global here, and
// the sign-in commands declare their own arguments with the same ids; the other six are global and
// so apply below the root as well.
inline std::vector<Arg> root_args() {
    Arg instance = option("instance", "Instance name, hostname, or URL");
    instance.env = "KORVANE_INSTANCE";
    Arg username = option("username", "Username for Basic authentication");
    username.env = "KORVANE_USERNAME";
    Arg profile = option("profile", "Config profile");
    profile.env = "KORVANE_PROFILE";
    profile.global = true;
    // The calls work from the inside out: option builds the Arg, with_short adds -o, and
    // with_default adds "auto".
    Arg output = with_default(
        with_short(option("output", "Output format: auto, table, text, json, jsonl, yaml, or csv"),
                   'o'),
        "auto");
    output.global = true;
    Arg json = flag("json", "Output JSON (alias for --output json)");
    json.global = true;
    // Hidden because it is just another spelling of --output json; it remains a declared argument,
    // so whatever walks the tree has to check this field to leave it out.
    json.hidden = true;
    Arg quiet = flag("quiet", "Suppress non-data messages");
    quiet.global = true;
    Arg verbose =
        with_short(flag("verbose", "Show secret-free browser sign-in progress on stderr"), 'v');
    verbose.global = true;
    verbose.env = "KORVANE_VERBOSE";
    // Names the other argument by its id. The conflict is written on this side only, so code that
    // reads quiet alone will not find it there.
    verbose.conflicts_with = {"quiet"};
    Arg no_color = flag("no_color", "Disable ANSI color even when stdout is a terminal");
    no_color.global = true;
    // The initializer list copies the arguments, so every change to the locals has to be made
    // before this line.
    return {instance, username, profile, output, json, quiet, verbose, no_color};
}

/// The eleven sign-in arguments shared by `init` and `auth login`.
inline std::vector<Arg> sign_in_args() {
    // The id differs from "profile" on purpose of uniqueness: the global --profile option also
    // reaches these commands, and both can then be present without clashing.
    Arg legacy = positional("legacy_profile", false,
                            "Legacy positional profile name; prefer the global --profile option");
    // Replaces the derived LEGACY_PROFILE with the shorter name.
    legacy.value_name = "PROFILE";
    legacy.hidden = true;
    // The legacy positional must stay first, because the logout command in root takes just the
    // front element of this list.
    return {
        legacy,
        option("instance", "Instance name, hostname, or URL"),
        option("method", "Authentication method (auto-detected when omitted)",
               ValueKind::AuthMethod),
        option("username", "Username for Basic authentication"),
        option("client_id", "OAuth application client ID"),
        option("scope", "Space-separated OAuth scopes"),
        option("redirect_uri", "Registered loopback OAuth redirect URI"),
        flag("secret_stdin", "Read the password/token/client secret from stdin"),
        flag("insecure_storage",
             "Store the credential in the protected config file instead of the OS keychain"),
        flag("no_browser", "Do not open a browser automatically (OAuth only)"),
        flag("read_only", "Block all writes when this profile is active"),
    };
}

// Adds a default only when one is passed. The incident lists pass none, "incidents show" and
// "tables get" use "all", and "tables list" uses "false", so both forms occur in the tree.
inline Arg display_value(std::optional<std::string> default_value) {
    Arg arg = option("display_value", "Return raw values, display values, or both",
                     ValueKind::DisplayValue);
    if (default_value) arg.default_values.push_back(*default_value);
    return arg;
}

// The default is text, such as "50", although the kind is a whole number. Passing nullopt means
// the option has no default at all, as for --count of "incidents watch", where leaving it out
// means watching without a limit.
inline Arg whole_number(std::string id, std::string help, std::optional<std::string> def) {
    Arg arg = option(std::move(id), std::move(help), ValueKind::WholeNumber);
    if (def) arg.default_values.push_back(*def);
    return arg;
}

inline Command incidents() {
    // A function instead of a shared Arg, so that each use in the lists below gets its own fresh
    // value.
    auto identifier = [] { return positional("identifier", true, "Incident number or sys_id"); };
    Arg path_notes =
        option("notes_file", "Read resolution notes from a file, or - for stdin", ValueKind::Path);
    // Replaces the derived NOTES_FILE; the id stays notes_file, which the argument group below
    // refers to.
    path_notes.value_name = "PATH";
    Command resolve = command(
        "resolve", "Resolve an incident with its required resolution details",
        {identifier(),
         [] {
             // Built in a lambda that is called on the spot, because an initializer list has no
             // room for the extra statement that marks the option as required.
             Arg code = option("code", "Resolution code value or configured label");
             code.required = true;
             return code;
         }(),
         option("notes", "Resolution notes"), path_notes,
         option("state",
                "Resolved-state value or configured label; inferred from metadata when omitted"),
         repeatable_field("Additional field as name=value; repeatable"),
         flag("refresh", "Refresh incident choices before resolving"),
         flag("dry_run", "Preview the update without sending it")});
    // The members are ids, so it is notes_file with an underscore although the flag is
    // --notes-file; a renamed id must be changed here too. The group has to be added before
    // resolve is copied into the incidents list below, as a later change would not reach that
    // copy.
    resolve.groups.push_back({"resolution_notes", {"notes", "notes_file"}, true, false});

    Arg short_description = with_short(option("short_description", "Short description"), 's');
    // Required for "create" only. The "update" command declares its own short_description without
    // this mark and without -s, since an update may leave the text alone.
    short_description.required = true;

    // Subcommands are kept in the order written. Several share argument ids, such as identifier
    // and assignee, so an id is unique within one command but not across the group.
    return group(
        "incidents", "Work with incidents",
        {
            command("list", "List incidents",
                    {with_short(option("query", "Korvane encoded query"), 'q'),
                     flag("active", "Return only active incidents"),
                     with_short(whole_number("limit", "Maximum records to return", "50"), 'n'),
                     whole_number("offset", "Skip the first N records", "0"),
                     flag("all", "Fetch all pages"),
                     option("fields", "Comma-separated fields to return"),
                     display_value(std::nullopt)}),
            command("mine", "List incidents assigned to the authenticated user",
                    {with_short(option("query", "Korvane encoded query"), 'q'),
                     with_short(whole_number("limit", "Maximum records to return", "50"), 'n'),
                     flag("all", "Fetch all pages"), display_value(std::nullopt)}),
            command("show", "Show an incident by number or sys_id",
                    {positional("identifier", true,
                                "Incident number (for example INC0010001) or a 32-character "
                                "sys_id"),
                     option("fields", "Comma-separated fields to return"), display_value("all")}),
            command(
                "create", "Create an incident",
                {short_description, with_short(option("description", "Full description"), 'd'),
                 option("category", "Category value"), option("impact", "Impact value"),
                 option("urgency", "Urgency value"),
                 option("assignment_group", "Assignment group sys_id or accepted display value"),
                 option("assignee", "Assignee sys_id or accepted display value"),
                 repeatable_field("Additional field as name=value; repeatable")}),
            command("update", "Update an incident",
                    {identifier(), option("short_description", "New short description"),
                     option("description", "New description"), option("state", "State value"),
                     option("assignee", "Assignee sys_id or accepted display value"),
                     option("work_notes", "Work note to append"),
                     repeatable_field("Additional field as name=value; repeatable")}),
            resolve,
            command("edit", "Edit an incident safely in your preferred editor",
                    {identifier(),
                     option("file", "Read edited YAML from a file instead of opening an editor",
                            ValueKind::Path),
                     flag("dry_run", "Preview the semantic patch without updating Korvane"),
                     flag("yes", "Apply without an interactive confirmation")}),
            command(
                "note", "Append a work note to an incident",
                {identifier(), positional("text", false, "Work note text"),
                 option("file", "Read the work note from a file, or - for stdin", ValueKind::Path),
                 flag("dry_run", "Preview the update without sending it")}),
            command("assign", "Assign an incident using a user name, email, group name, or sys_id",
                    {identifier(),
                     [] {
                         Arg to =
                             option("assignee", "User name, email, display name, @me, or sys_id");
                         // Changes only the flag: the user types --to, while the id remains
                         // "assignee" and the value name ASSIGNEE. Code that looks for the
                         // argument by id must therefore not expect --assignee here, though
                         // "create" and "update" do use that spelling.
                         to.long_flag = "to";
                         return to;
                     }(),
                     option("group", "Assignment group name or sys_id"),
                     flag("dry_run", "Preview the update without sending it")}),
            command("open", "Open an incident in the Korvane web interface",
                    {identifier(), flag("print", "Print the URL instead of opening a browser")}),
            command("watch", "Watch an incident and stream field changes",
                    {identifier(), whole_number("interval", "Polling interval in seconds", "5"),
                     whole_number("count", "Stop after this many polls; omit to watch until Ctrl-C",
                                  std::nullopt),
                     option("fields", "Comma-separated fields to watch")}),
        },
        {"incident"});
}

inline Command attachments() {
    // Shared by "list" and "upload", which address a record by table and record together;
    // "download" and "delete" name the attachment directly and need neither.
    auto table = [] {
        return positional("table", true,
                          "Table containing the record, such as incident or change_request");
    };
    auto record = [] {
        return positional("record", true, "Record number, sys_id, or same-instance form URL");
    };
    // Path arguments occur here as positionals, both a required one (file) and an optional one
    // (destination). The optional destination comes after the required attachment, because a
    // positional that may be missing cannot be told apart if it stands in front of a required one.
    return group(
        "attachments", "List, upload, download, and delete record attachments",
        {
            command("list", "List attachments on a record",
                    {table(), record(),
                     with_short(whole_number("limit", "Maximum attachments to return", "100"), 'n'),
                     flag("all", "Fetch every attachment")}),
            command("upload", "Upload a file to a record",
                    {table(), record(),
                     positional("file", true, "Local file to upload", ValueKind::Path),
                     option("name", "Attachment name; defaults to the local file name"),
                     option("content_type", "MIME type; inferred from the file name when omitted"),
                     flag("dry_run", "Preview the upload without sending file contents")}),
            command("download",
                    "Download an attachment by sys_id or same-instance Attachment API URL",
                    {positional("attachment", true, "Attachment sys_id or Attachment API URL"),
                     positional("destination", false,
                                "File path, directory, or - for stdout; defaults to the "
                                "attachment name",
                                ValueKind::Path),
                     flag("force", "Replace an existing local file")}),
            command("delete", "Permanently delete an attachment",
                    {positional("attachment", true,
                                "Attachment sys_id or same-instance Attachment API URL"),
                     flag("yes", "Confirm deletion without prompting"),
                     flag("dry_run", "Preview the deletion without changing Korvane")}),
        },
        {"attachment"});
}

inline Command tables() {
    // Declared without help text, unlike the table argument of "list" below. The tree thus holds
    // arguments with and without help, and code that reads it must handle an empty optional.
    auto table = [] { return positional("table", true, std::nullopt); };
    auto sys_id = [] { return positional("sys_id", true, std::nullopt); };
    auto fields = [] { return option("fields", "Comma-separated fields to return"); };
    // Not marked as required, since a record can also be given through repeated --field options,
    // whose values override the ones from here.
    auto data = [] { return option("data", "JSON object, or - to read one from stdin"); };
    return group(
        "tables", "Perform generic CRUD operations through the Table API",
        {
            command("list", "List records from a table",
                    {positional("table", true, "Table name, such as incident or cmdb_ci"),
                     with_short(option("query", "Korvane encoded query"), 'q'), fields(),
                     with_short(whole_number("limit", "Maximum records to return", "50"), 'n'),
                     whole_number("offset", "Skip the first N records", "0"),
                     flag("all", "Fetch all pages"), display_value("false")}),
            command("get", "Get one record by sys_id",
                    {table(), sys_id(), fields(), display_value("all")}),
            command("create", "Create a record",
                    {table(), data(),
                     repeatable_field("Field as name=value; repeatable and overrides --data")}),
            command("update", "Update a record by sys_id",
                    {table(), sys_id(), data(),
                     repeatable_field("Field as name=value; repeatable and overrides --data")}),
            command("delete", "Delete a record by sys_id",
                    {table(), sys_id(), flag("yes", "Confirm permanent deletion")}),
        },
        {"table"});
}

inline Command root() {
    // Uses the same arguments as "auth login", from a separate call, so the two commands hold
    // independent copies.
    Command init = command("init", "Connect an instance with guided, secure setup", sign_in_args());
    // A hidden alias, in contrast to the visible ones passed to group: "setup" is declared apart
    // so that a reader of the tree can accept it without listing it.
    init.hidden_aliases = {"setup"};

    // The logout command borrows the first sign-in argument, the hidden legacy profile name, and
    // nothing else. This group is given no aliases, so the default empty list applies.
    Command auth = group(
        "auth", "Sign in securely and inspect authentication",
        {
            command("login", "Sign in and store the credential securely when possible",
                    sign_in_args()),
            command("logout", "Remove the stored credential but keep profile settings",
                    {sign_in_args().front()}),
            command("status", "Show the active identity and credential health",
                    {flag("offline", "Inspect local credential state without contacting Korvane")}),
        });

    Command profile = group("profile", "Manage named instance profiles",
                            {
                                command("list", "List configured profiles"),
                                command("use", "Select the default profile for future commands",
                                        {positional("name", true, std::nullopt)}),
                                command("remove", "Remove a profile and its stored credential",
                                        {positional("name", true, std::nullopt),
                                         flag("yes", "Confirm removal without prompting")}),
                            },
                            {"profiles"});

    // A leaf at the top level, next to the groups. Its positional has a default as well as being
    // optional, so "tui" alone opens the incident table, and the page size has a kind of its own
    // instead of the plain whole number.
    Command tui = command(
        "tui", "Operate incidents and browse Korvane tables interactively",
        {with_default(positional("table", false, "Table to open first"), "incident"),
         with_short(
             option("query", "Korvane encoded query to apply instead of the default incident view"),
             'q'),
         with_default(option("page_size", "Records loaded per page", ValueKind::PageSize), "25")});

    Command config = group("config", "Inspect configuration",
                           {command("show", "Show resolved configuration with the secret masked"),
                            command("init", "Print the config path and an example configuration"),
                            command("path", "Print the config file path")});

    Arg schema_command =
        option("command", "Return only one command and its arguments, such as \"incidents list\"");
    // Refers to the positional "table" of the schema command by id; it has no flag that could be
    // named instead. The command tree and a table's dictionary are alternatives, so asking for
    // both is ruled out.
    schema_command.conflicts_with = {"table"};

    Command cli = command(
        "korvane", "Fast, safe, human-friendly Korvane operations from the terminal", root_args());
    cli.version = "0.5.3";
    // The root behaves like a group but is built with command, because it has arguments of its
    // own, which group does not accept.
    cli.subcommand_required = true;
    cli.help_without_args = true;
    // The parts are copied in here, so init, auth and the other locals must be complete by now.
    // The name "resolve" occurs both here and under "incidents", with different arguments, so a
    // lookup has to use the full path and not the last word alone.
    cli.subcommands = {
        init,
        auth,
        profile,
        tui,
        incidents(),
        attachments(),
        tables(),
        config,
        command("doctor", "Verify configuration, authentication, and Table API access",
                {flag("offline", "Check local configuration without contacting Korvane")}),
        command("schema", "Inspect the command tree or an instance table schema",
                {positional("table", false, "Table whose dictionary metadata should be shown"),
                 schema_command, flag("refresh", "Refresh metadata from the instance")}),
        command("choices", "List the configured choices for a table field",
                {positional("table", true, std::nullopt), positional("field", true, std::nullopt),
                 flag("refresh", "Refresh metadata from the instance")}),
        command("resolve", "Resolve a human user/group identifier to a Korvane record",
                {positional("kind", true, std::nullopt, ValueKind::ResolveKind),
                 positional("value", true, std::nullopt)}),
        command("completions", "Generate shell completions",
                {positional("shell", true, "Shell whose completion script to generate",
                            ValueKind::Shell)}),
    };
    return cli;
}

/// A text with everything that ends or expands a string in one shell or another; a script that
/// runs any of it leaves a file named PWNED in its working directory.
inline constexpr std::string_view kHostileText =
    "It's \"quoted\" [x] {y} (touch PWNED) $HOME $(touch PWNED) `touch PWNED` \\back\\slash ; | "
    "& < > # % * ? ~ \u2018smart\u2019 :colon -- ''";

/// The tree with hostile help texts on a command, an option and a positional, so that a script
/// that quotes them wrongly breaks or runs something.
inline Command hostile_root() {
    // Starts from a fresh tree, so callers of root never see the altered texts.
    Command cli = root();
    // Iterates by reference; with a copy the edits would be lost at the end of each pass.
    for (auto& sub : cli.subcommands) {
        // The commands are found by name among the top-level entries. If one were renamed, nothing
        // would fail here: the tree would simply come back without that hostile text, so keep
        // these names in step with root.
        if (sub.name == "doctor") {
            // The apostrophe in "It's" ends a single-quoted string early if it is not escaped,
            // leaving the text after it unquoted.
            sub.about = std::string(kHostileText);
            // The first argument of "doctor" is its only one, the --offline flag, so this covers
            // the help of an option.
            sub.args[0].help = std::string(kHostileText);
        }
        // Here the first argument is the positional "shell", whose help takes a different route
        // into a script than that of a flag. Placing another argument before it would move the
        // hostile text.
        if (sub.name == "completions") sub.args[0].help = std::string(kHostileText);
    }
    return cli;
}

}  // namespace korvane::cli::fixture
