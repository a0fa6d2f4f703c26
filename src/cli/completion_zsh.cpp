/*
 * Renders a command tree as a zsh completion script: helper functions that share one name prefix,
 * and a main function that calls them. The main function walks `words` to find the node, the
 * position and a pending option, and then calls one helper for the candidates. The helpers written
 * here take `node` and `pos` from its locals through zsh's dynamic scoping, so they depend on
 * being called from it. They have to come first in the script, since its last lines may run the
 * main function at once.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/completion_case.hpp"
#include "cli/completion_model.hpp"

// The script walks the words itself (the same rules as the other shells) and hands the
// candidates to `_describe`, `compadd` and `_files`; `_arguments` specs are avoided because
// their description syntax gives meaning to brackets and colons.
//
// The function runs with the options the completion system sets for every entry point
// (`_comp_options`). It must not reset them with `emulate -L zsh`: that turns `extendedglob` off
// for the helpers it calls, and `_describe` then hands `compadd` empty strings under the default
// `list-grouped` style, so nothing is offered.

namespace korvane::cli::completion {
namespace {

constexpr ArmStyle kStyle = ArmStyle::Parenthesised;

// One `_describe` entry: "name:description". `_describe` takes a backslash as an escape on both
// sides and the first unescaped colon as the separator.
std::string describe_entry(std::string_view name, std::string_view help) {
    std::string entry;
    // The name escapes colons as well, since an unescaped one would end it early; the help escapes
    // only backslashes, because the separator has already been found by then. Name `a:b` with help
    // `x:y` becomes `a\:b:x:y`.
    for (char c : name) {
        if (c == ':' || c == '\\') entry.push_back('\\');
        entry.push_back(c);
    }
    if (!help.empty()) {
        entry.push_back(':');
        for (char c : help) {
            if (c == '\\') entry.push_back('\\');
            entry.push_back(c);
        }
    }
    // Quoting comes last, so that the shell strips only its own layer and `_describe` still sees
    // the backslashes.
    return posix_quote(entry);
}

std::string slot_action(const ValueSlot& slot) {
    switch (slot.source) {
        case ValueSource::Choices: {
            // The `--` keeps a choice that begins with a dash from being read as an option of
            // `compadd`.
            std::string out = "compadd --";
            for (const auto& choice : slot.choices) out += " " + posix_quote(choice);
            return out;
        }
        case ValueSource::Files:
            return "_files";
        case ValueSource::Nothing:
            break;
    }
    return "";
}

void write_options(const std::vector<const Node*>& nodes, const std::string& fn, std::string& out) {
    CaseStatement by_node(kStyle, "$node", 4);
    for (const Node* node : nodes) {
        std::string entries;
        for (const auto& option : node->options) {
            if (option.hidden) continue;
            for (const auto& s : option.spellings()) {
                entries += "\n                " + describe_entry(s, option.help);
            }
        }
        // A node with nothing to show gets no arm, so `entries` stays empty and the
        // `(($#entries))` test skips `_describe`.
        if (entries.empty()) continue;
        by_node.block(node->id, fmt::format("            entries=({}\n            )\n", entries));
    }
    out += fmt::format(
        "{}__options() {{\n    local -a entries\n{}"
        "    (($#entries)) && _describe -t options 'option' entries\n}}\n\n",
        fn, by_node.str());
}

// Subcommand names and positionals of a node share one arm, so a node may have both. The emitted
// function ends in `return 0`, so its status does not depend on whether a candidate matched.
void write_arguments(const std::vector<const Node*>& nodes, const std::string& fn,
                     std::string& out) {
    CaseStatement by_node(kStyle, "$node", 4);
    for (const Node* node : nodes) {
        std::string body;
        if (!node->children.empty()) {
            std::string entries;
            for (const auto& child : node->children) {
                for (const auto& name : Node::offered_names(child)) {
                    entries += "\n                    " + describe_entry(name, child.about);
                }
            }
            body += fmt::format(
                "            if ((pos == 0)); then\n"
                "                entries=({}\n"
                "                )\n"
                "                _describe -t commands 'command' entries\n"
                "            fi\n",
                entries);
        }
        body += positional_case(kStyle, *node, by_node.body_indent(), slot_action);
        if (!body.empty()) by_node.block(node->id, body);
    }
    out += fmt::format("{}__arguments() {{\n    local -a entries\n{}    return 0\n}}\n\n", fn,
                       by_node.str());
}

}  // namespace

void write_zsh(const Node& root, std::string_view bin_name, std::string& out) {
    // The function name is built from an identifier form of the command, while `#compdef` and
    // `compdef` must name the command itself and so use `bin_name`.
    const std::string fn = "_" + identifier(bin_name);
    const auto nodes = all_nodes(root);

    // Zsh looks for this tag on the first line of a completion file, so `out` has to be empty on
    // entry if the script is to be autoloaded.
    out += fmt::format("#compdef {}\n\n", bin_name);
    write_descend(kStyle, nodes, fn, out);
    write_takes_value(kStyle, nodes, fn, out);
    write_option_values(kStyle, nodes, fn, slot_action, out);
    write_options(nodes, fn, out);
    write_arguments(nodes, fn, out);

    // Zsh arrays start at 1, so `words[1]` is the command and the walk begins at 2. `i` is
    // advanced before the tests, so `i == CURRENT` means the option just read is waiting for the
    // word under the cursor. For a joined value, `compset -P` takes the front part out of the
    // match: `--format=js` leaves `js`, and `-ofi` leaves `fi` when `-o` takes a value; `(b)`
    // makes that prefix match literally. At the end, `funcstack[1]` equals the function name
    // during autoloading, which calls for running it directly; otherwise it is registered.
    out += fmt::format(
        "{0}() {{\n"
        "    local node={1} pos=0 dd= i=2 w k opt= cur=$PREFIX\n"
        "    while ((i < CURRENT)); do\n"
        "        w=${{(Q)words[i]}}\n"
        "        i=$((i + 1))\n"
        "        if [[ -z $dd ]]; then\n"
        "            case $w in\n"
        "                (--)\n"
        "                    dd=1\n"
        "                    continue\n"
        "                    ;;\n"
        "                (--*=*)\n"
        "                    continue\n"
        "                    ;;\n"
        "                (--?*)\n"
        "                    if {0}__takes_value \"$w\"; then\n"
        "                        ((i == CURRENT)) && opt=$w\n"
        "                        i=$((i + 1))\n"
        "                    fi\n"
        "                    continue\n"
        "                    ;;\n"
        "                (-?*)\n"
        "                    for ((k = 2; k <= $#w; k++)); do\n"
        "                        if {0}__takes_value \"-${{w[k]}}\"; then\n"
        "                            if ((k == $#w)); then\n"
        "                                ((i == CURRENT)) && opt=-${{w[k]}}\n"
        "                                i=$((i + 1))\n"
        "                            fi\n"
        "                            break\n"
        "                        fi\n"
        "                    done\n"
        "                    continue\n"
        "                    ;;\n"
        "            esac\n"
        "            if {0}__descend \"$w\"; then\n"
        "                pos=0\n"
        "                continue\n"
        "            fi\n"
        "        fi\n"
        "        pos=$((pos + 1))\n"
        "    done\n"
        "\n"
        "    if [[ -z $opt && -z $dd ]]; then\n"
        "        case $cur in\n"
        "            (--?*=*)\n"
        "                opt=${{cur%%=*}}\n"
        "                compset -P 1 '*='\n"
        "                ;;\n"
        "            (-[^-]?*)\n"
        "                for ((k = 2; k < $#cur; k++)); do\n"
        "                    if {0}__takes_value \"-${{cur[k]}}\"; then\n"
        "                        opt=-${{cur[k]}}\n"
        "                        compset -P \"${{(b)cur[1,k]}}\"\n"
        "                        break\n"
        "                    fi\n"
        "                done\n"
        "                ;;\n"
        "        esac\n"
        "    fi\n"
        "    if [[ -n $opt ]]; then\n"
        "        {0}__option_values \"$opt\"\n"
        "        return\n"
        "    fi\n"
        "    if [[ -z $dd && $cur == -* ]]; then\n"
        "        {0}__options\n"
        "        return\n"
        "    fi\n"
        "    {0}__arguments\n"
        "}}\n\n"
        "if [ \"$funcstack[1]\" = {2} ]; then\n"
        "    {0} \"$@\"\n"
        "else\n"
        "    compdef {0} {3}\n"
        "fi\n",
        fn, root.id, posix_quote(fn), posix_quote(bin_name));
}

}  // namespace korvane::cli::completion
