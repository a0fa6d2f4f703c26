/*
 * Builds a JSON description of the command tree by walking its `cli::Command` nodes recursively. A
 * target pairs a node with a path for display and a canonical path; behaviour is derived by
 * matching the canonical path against fixed lists of names, so renaming a command means updating
 * those lists too. `run_schema_document` builds the tree, picks the root or the named command and
 * renders the finished document. The target points into that tree, which has to stay alive until
 * the document is built.
 */
#include "commands/schema.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "cli/schema_args.hpp"
#include "cli/tree.hpp"
#include "commands/handlers.hpp"
#include "output/render.hpp"
#include "util/text.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;

// Suffix matching lets one list entry work with or without the program name in front: "tables
// delete" matches both "tables delete" and "korvane tables delete".
bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> suffixes) {
    for (std::string_view suffix : suffixes) {
        if (path.ends_with(suffix)) return true;
    }
    return false;
}

// Exact comparison is for short names such as "auth", which as bare suffixes could also match the
// end of a longer word.
bool equals_any(std::string_view path, std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) {
        if (path == text) return true;
    }
    return false;
}

// "init" as a suffix also matches "config init", which only prints an example file.
bool is_sign_in(std::string_view path) {
    return (path.ends_with("init") && !path.ends_with("config init")) ||
           path.ends_with("auth login");
}

// The words of a `--command` text: runs of anything but Unicode white space. Invalid UTF-8 is
// read lossily; such a word can name no command anyway.
std::vector<std::string> words_of(std::string_view text) {
    const std::string decoded = util::utf8_lossy(text);
    std::vector<std::string> words;
    std::string word;
    std::size_t pos = 0;
    while (pos < decoded.size()) {
        // `here` marks where the character starts. Once `next_char` has moved `pos` past it, the
        // bytes in between are appended unchanged, so a multi-byte character stays whole.
        const std::size_t here = pos;
        const char32_t c = util::next_char(decoded, pos);
        if (util::is_unicode_whitespace(c)) {
            // The exchange hands over the finished word and leaves an empty one for the next. The
            // emptiness test keeps leading or repeated white space from producing empty words.
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word.append(decoded, here, pos - here);
        }
    }
    // A text that does not end in white space still has its last word pending here.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

json resolution_notes_group() {
    return json{{"id", "resolution_notes"},
                {"arguments", json::array({"notes", "notes_file"})},
                {"required", true},
                {"multiple", false}};
}

json output_contract() {
    return json{
        {"default", "human table on a terminal; JSON when piped"},
        {"listEnvelope", {{"count", "integer"}, {"result", "array"}}},
        {"recordEnvelope", {{"result", "object"}}},
        {"errorEnvelope",
         {{"error", {{"kind", "string"}, {"message", "string"}, {"remediation", "string|null"}}}}},
        {"streams", {{"stdout", "data"}, {"stderr", "status and errors"}}},
        {"exitCodes",
         {{"0", "success"},
          {"1", "unexpected"},
          {"2", "invalid_input"},
          {"3", "auth"},
          {"4", "not_found"},
          {"5", "api_error"},
          {"6", "rate_limit"},
          {"7", "conflict"}}},
    };
}

}  // namespace

SchemaTarget schema_root(const cli::Command& root) { return {&root, root.name, root.name}; }

Result<SchemaTarget> find_schema_command(const cli::Command& root, std::string_view text) {
    const std::vector<std::string> words = words_of(text);
    if (words.empty()) return fail(CliError::invalid_input("--command cannot be empty"));
    // Only one leading program name is skipped. If it is the only word, the loop below does not
    // run and the target is the root itself.
    std::size_t first = 0;
    if (words.front() == root.name) first = 1;

    const cli::Command* current = &root;
    std::string canonical = root.name;
    for (std::size_t i = first; i < words.size(); ++i) {
        const cli::Command* next = current->find_subcommand(words[i]);
        if (next == nullptr) {
            return fail(CliError::not_found(fmt::format(
                "command '{}'; inspect available commands with `korvane schema`", text)));
        }
        // The canonical path takes the name stored in the tree, not the word typed, so an alias
        // ends up under its real name.
        current = next;
        canonical += ' ';
        canonical += current->name;
    }
    return SchemaTarget{current, std::string(text), std::move(canonical)};
}

json schema_behavior(std::string_view p) {
    const bool mutation =
        is_sign_in(p) ||
        ends_with_any(
            p, {"tui", "incidents create", "incidents update", "incidents resolve",
                "incidents edit", "incidents note", "incidents assign", "attachments upload",
                "attachments download", "attachments delete", "tables create", "tables update",
                "tables delete", "auth logout", "profile use", "profile remove"});

    // The order of the tests decides: sign-in commands and the local ones are also mutations, so
    // they must be caught before the general `mutation` branch labels them "remote". For example,
    // "korvane attachments download" is a mutation with the side effect "local".
    std::string_view side_effect = "none";
    if (is_sign_in(p)) {
        side_effect = "local_and_remote";
    } else if (ends_with_any(
                   p, {"auth logout", "profile use", "profile remove", "attachments download"})) {
        side_effect = "local";
    } else if (mutation) {
        side_effect = "remote";
    }

    // Commands that match neither list keep "required", so a new command that works offline has to
    // be added below.
    std::string_view network = "required";
    // The leading space in " auth" limits the match to the command group itself. "korvane auth" is
    // conditional, while "korvane auth login" matches neither list and stays "required".
    if (equals_any(p, {"korvane", "auth", "schema", "doctor"}) ||
        ends_with_any(p, {" auth", " schema", " doctor", "auth status"})) {
        network = "conditional";
    } else if (equals_any(p, {"profile", "config"}) ||
               ends_with_any(p, {" profile", " config", "completions", "profile list",
                                 "profile use", "profile remove", "auth logout", "config show",
                                 "config init", "config path"})) {
        network = "none";
    }

    return json{
        {"sideEffect", side_effect},
        {"networkAccess", network},
        {"mutation", mutation},
        {"destructive",
         ends_with_any(p, {"attachments delete", "tables delete", "profile remove"})},
        {"requiresConfirmation", ends_with_any(p, {"attachments delete", "tables delete",
                                                   "profile remove", "incidents edit", "tui"})},
        {"supportsDryRun",
         ends_with_any(p, {"incidents resolve", "incidents edit", "incidents note",
                           "incidents assign", "attachments upload", "attachments delete"})},
    };
}

namespace {

// Describes a command and, depth first, everything below it. Both paths grow by the same
// subcommand name but may start differently: below a target typed as "incidents", `resolve` gets
// the path "incidents resolve" and the canonical path "korvane incidents resolve".
json describe_command(const cli::Command& command, std::string_view path,
                      std::string_view canonical_path) {
    json commands = json::array();
    for (const auto& sub : command.subcommands) {
        commands.push_back(describe_command(sub, fmt::format("{} {}", path, sub.name),
                                            fmt::format("{} {}", canonical_path, sub.name)));
    }
    json groups = json::array();
    // The test uses the canonical path, so the group is present even when the command was reached
    // through an alias.
    if (canonical_path.ends_with("incidents resolve")) groups.push_back(resolution_notes_group());

    json entry = json::object();
    entry["name"] = util::utf8_lossy(command.name);
    entry["path"] = util::utf8_lossy(path);
    // A command without a description gets an explicit null, so the key is present in every entry.
    entry["about"] = command.about.empty() ? json(nullptr) : json(util::utf8_lossy(command.about));
    entry["arguments"] = cli::describe_command_args(command.args, canonical_path);
    entry["argumentGroups"] = std::move(groups);
    entry["commands"] = std::move(commands);
    entry["behavior"] = schema_behavior(canonical_path);
    return entry;
}

}  // namespace

json schema_document(const SchemaTarget& target) {
    // The two members added below go only on the outermost entry; nested commands come from
    // `describe_command` without them.
    json document = describe_command(*target.command, target.path, target.canonical_path);
    document["schemaVersion"] = "1.0";
    document["outputContract"] = output_contract();
    return document;
}

Result<void> run_schema_document(const cli::Schema& args, const console::OutputSettings& out,
                                 console::Streams& io) {
    // `target` holds a pointer into `root`, so the tree is kept in a local that lives until the
    // document has been rendered.
    const cli::Command root = cli::build_command();
    SchemaTarget target = schema_root(root);
    if (args.command) {
        target = TRY(find_schema_command(root, *args.command));
    }
    output::render_value(io, out, schema_document(target));
    return {};
}

}  // namespace korvane::commands
