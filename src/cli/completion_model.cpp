/*
 * Turns the program's Command tree into the shell-neutral Node tree and hands it to the writer for
 * the requested shell. generate_completions calls build_model, where a Builder recurses through
 * the commands, giving each node a unique id and merging its own options with the root's global
 * ones and the parser's flags. The writers then read the finished tree through all_nodes and the
 * name and spelling helpers, and use identifier and the quote functions to embed text in a script.
 */
#include "cli/completion_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "cli/completion.hpp"
#include "cli/help.hpp"
#include "util/text.hpp"

namespace korvane::cli {
namespace completion {
namespace {

// Visible named values win over the path hint. If all of an argument's named values are hidden,
// the list stays empty and the hint decides. A hidden or valueless argument gets the default slot,
// which offers nothing.
ValueSlot value_slot(const Arg& arg) {
    if (arg.hidden || !arg.takes_value()) return {};
    ValueSlot slot;
    for (const auto& value : possible_values(arg.kind)) {
        if (!value.hidden) slot.choices.push_back(value.name);
    }
    if (!slot.choices.empty()) {
        slot.source = ValueSource::Choices;
        return slot;
    }
    switch (arg.effective_hint()) {
        // All four path hints share one source, so a directory argument is offered plain file
        // names as well.
        case ValueHint::AnyPath:
        case ValueHint::FilePath:
        case ValueHint::DirPath:
        case ValueHint::ExecutablePath:
            slot.source = ValueSource::Files;
            break;
        default:
            break;
    }
    return slot;
}

OptionEntry option_entry(const Arg& arg) {
    OptionEntry entry;
    entry.short_flag = arg.short_flag;
    entry.long_flag = arg.long_flag;
    // Descriptions are embedded in scripts and shown in menus: one line, no control characters.
    entry.help = util::terminal_safe(arg.help.value_or(""));
    entry.takes_value = arg.takes_value();
    entry.hidden = arg.hidden;
    // For a hidden option this is the empty slot while takes_value above keeps its real setting,
    // so the walk can skip the value without it being offered.
    entry.value = value_slot(arg);
    return entry;
}

// An option without a short form never matches, because an empty optional compares unequal to any
// character. The same holds for long names in uses_long.
bool uses_short(const std::vector<OptionEntry>& options, char c) {
    return std::ranges::any_of(options, [c](const OptionEntry& o) { return o.short_flag == c; });
}

bool uses_long(const std::vector<OptionEntry>& options, std::string_view name) {
    return std::ranges::any_of(options,
                               [name](const OptionEntry& o) { return o.long_flag == name; });
}

// The parser adds its flags only where the program has not taken the spelling for itself.
void add_parser_flag(std::vector<OptionEntry>& options, char short_flag, std::string_view long_flag,
                     std::string_view help) {
    // Each spelling is judged separately: if the program uses -h for something else, the entry
    // keeps only --help. With both taken, nothing is added.
    OptionEntry entry;
    if (!uses_short(options, short_flag)) entry.short_flag = short_flag;
    if (!uses_long(options, long_flag)) entry.long_flag = std::string(long_flag);
    if (!entry.short_flag && !entry.long_flag) return;
    entry.help = std::string(help);
    options.push_back(std::move(entry));
}

// Builds one tree and is used for one only: ids stay unique because every node draws them from the
// same used_ set.
class Builder {
  public:
    // Scans the root's arguments only, so an argument marked global on a subcommand stays with
    // that subcommand.
    explicit Builder(const Command& root) {
        for (const auto& arg : root.args) {
            if (arg.global && !arg.positional()) globals_.push_back(option_entry(arg));
        }
    }

    // Options are added in order of precedence: the command's own, then globals, then parser
    // flags, each step checking against those already present. parent_id is ignored for the root.
    Node command(const Command& cmd, const std::string& parent_id, std::string name, bool root) {
        Node node;
        // Must come before name is moved from below. Under root tool, a subcommand add-user gets
        // the id tool__add_user.
        node.id = root ? unique(identifier(name)) : unique(parent_id + "__" + identifier(name));
        node.name = std::move(name);
        node.visible_aliases = cmd.visible_aliases;
        node.hidden_aliases = cmd.hidden_aliases;
        node.about = util::terminal_safe(cmd.about);
        for (const auto& arg : cmd.args) {
            if (arg.positional()) {
                node.positionals.push_back({arg.value_name,
                                            util::terminal_safe(arg.help.value_or("")), arg.hidden,
                                            value_slot(arg)});
            } else {
                node.options.push_back(option_entry(arg));
            }
        }
        // The root already has its global options among its own arguments, so copying them there
        // would be redundant.
        if (!root) {
            for (const auto& global : globals_) {
                // One clashing spelling drops the whole global option here, unlike
                // add_parser_flag, which gives up only the taken spelling.
                bool taken = (global.short_flag && uses_short(node.options, *global.short_flag)) ||
                             (global.long_flag && uses_long(node.options, *global.long_flag));
                if (!taken) node.options.push_back(global);
            }
        }
        // Runs after the globals so that a global option spelled -h or --help keeps it on
        // subcommands too.
        add_parser_flag(node.options, 'h', "help", cli::kHelpFlagHelp);
        if (root) add_parser_flag(node.options, 'V', "version", cli::kVersionFlagHelp);

        for (const auto& sub : cmd.subcommands) {
            node.children.push_back(command(sub, node.id, sub.name, false));
        }
        // The help command is added at the root only, and only if there are subcommands to
        // describe and the program does not already provide help itself.
        if (root && !cmd.subcommands.empty() && cmd.find_subcommand("help") == nullptr) {
            node.children.push_back(help_command(cmd, node.id));
        }
        return node;
    }

  private:
    // `help` names a command path; it takes no options of its own.
    Node help_command(const Command& root, const std::string& parent_id) {
        Node help;
        help.id = unique(parent_id + "__help");
        help.name = "help";
        // The same words as the program's own help gives the command.
        help.about = std::string(cli::kHelpCommandAbout);
        // Copies the command tree beneath help, so that a path such as help remote add can be
        // walked and completed word by word.
        for (const auto& sub : root.subcommands) help.children.push_back(mirror(sub, help.id));
        return help;
    }

    // Repeats a command's names and children without its options or positionals. Ids hang off the
    // help node, so remote becomes tool__help__remote and stays apart from tool__remote.
    Node mirror(const Command& cmd, const std::string& parent_id) {
        Node node;
        node.id = unique(parent_id + "__" + identifier(cmd.name));
        node.name = cmd.name;
        // Aliases lead to the same help when typed; only the names are offered.
        node.hidden_aliases = cmd.visible_aliases;
        node.hidden_aliases.insert(node.hidden_aliases.end(), cmd.hidden_aliases.begin(),
                                   cmd.hidden_aliases.end());
        node.about = util::terminal_safe(cmd.about);
        for (const auto& sub : cmd.subcommands) node.children.push_back(mirror(sub, node.id));
        return node;
    }

    // Different names can give the same identifier: add-user and add_user both become
    // tool__add_user, and the second one turns into tool__add_user_2. A suffixed id is checked
    // against used_ as well, and counting goes on until one is free.
    std::string unique(std::string id) {
        std::string candidate = id;
        for (int n = 2; !used_.insert(candidate).second; ++n)
            candidate = fmt::format("{}_{}", id, n);
        return candidate;
    }

    std::vector<OptionEntry> globals_;
    std::set<std::string> used_;
};

// Stores addresses of nodes inside the tree, so the tree must outlive the list and its children
// vectors must not change while the list is in use.
void collect(const Node& node, std::vector<const Node*>& out) {
    out.push_back(&node);
    for (const auto& child : node.children) collect(child, out);
}

}  // namespace

std::vector<std::string> OptionEntry::spellings() const {
    std::vector<std::string> out;
    // The explicit std::string is required: adding a char to a string literal would be pointer
    // arithmetic.
    if (short_flag) out.push_back(std::string("-") + *short_flag);
    if (long_flag) out.push_back("--" + *long_flag);
    return out;
}

std::vector<std::string> Node::value_option_spellings() const {
    std::vector<std::string> out;
    for (const auto& option : options) {
        if (!option.takes_value) continue;
        // The temporary vector lives until the loop ends, so its strings can be moved out.
        for (auto& s : option.spellings()) out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> Node::offered_names(const Node& child) {
    std::vector<std::string> out{child.name};
    out.insert(out.end(), child.visible_aliases.begin(), child.visible_aliases.end());
    return out;
}

std::vector<std::string> Node::accepted_names(const Node& child) {
    // Starting from the offered names guarantees that whatever is suggested can also be walked.
    std::vector<std::string> out = offered_names(child);
    out.insert(out.end(), child.hidden_aliases.begin(), child.hidden_aliases.end());
    return out;
}

namespace {

// The root node is named after bin_name, which also becomes the prefix of the ids.
Node build_model(const Command& root, std::string_view bin_name) {
    return Builder(root).command(root, "", std::string(bin_name), true);
}

}  // namespace

std::vector<const Node*> all_nodes(const Node& root) {
    std::vector<const Node*> out;
    collect(root, out);
    return out;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. Different inputs can
// give the same result, which is why node ids also go through Builder::unique.
std::string identifier(std::string_view text) {
    std::string out;
    for (char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out.push_back(keep ? c : '_');
    }
    if (out.empty()) out = "_";
    return out;
}

// Nothing can be escaped inside POSIX single quotes, so a quote closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string posix_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

// In fish, a backslash inside single quotes escapes a quote or another backslash, so both need
// one: it's becomes 'it\'s'.
std::string fish_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Elvish doubles the quote and treats a backslash as ordinary text: it's becomes 'it''s'.
std::string elvish_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string powershell_quote(std::string_view text) {
    // PowerShell also ends a single-quoted string at the typographic single quotes U+2018 to
    // U+201B; any of them is escaped by doubling it.
    static constexpr std::string_view kTypographic[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out = "'";
    // The loop has no step of its own because each branch advances i: one byte for a plain
    // character, the full encoded length for a typographic quote.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            out += "''";
            ++i;
            continue;
        }
        bool matched = false;
        for (auto quote : kTypographic) {
            if (text.substr(i).starts_with(quote)) {
                out += quote;
                out += quote;
                i += quote.size();
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back(text[i++]);
    }
    out.push_back('\'');
    return out;
}

}  // namespace completion

// The model is a local that stays alive for the whole writer call, so the node pointers a writer
// collects remain valid. The switch has no default, which lets compilers warn when a new ShellKind
// has no case; a value outside the enum leaves out unchanged.
void generate_completions(ShellKind shell, const Command& root, std::string_view bin_name,
                          std::string& out) {
    const completion::Node model = completion::build_model(root, bin_name);
    switch (shell) {
        case ShellKind::Bash:
            completion::write_bash(model, bin_name, out);
            return;
        case ShellKind::Elvish:
            completion::write_elvish(model, bin_name, out);
            return;
        case ShellKind::Fish:
            completion::write_fish(model, bin_name, out);
            return;
        case ShellKind::PowerShell:
            completion::write_powershell(model, bin_name, out);
            return;
        case ShellKind::Zsh:
            completion::write_zsh(model, bin_name, out);
            return;
    }
}

}  // namespace korvane::cli
