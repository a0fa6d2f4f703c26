#include <fmt/format.h>

#include <string>
#include <vector>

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

std::string pattern(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += '|';
        out += posix_quote(word);
    }
    return out;
}

// One `_describe` entry: "name:description". `_describe` takes a backslash as an escape on both
// sides and the first unescaped colon as the separator.
std::string describe_entry(std::string_view name, std::string_view help) {
    std::string entry;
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
    return posix_quote(entry);
}

std::string slot_action(const ValueSlot& slot) {
    switch (slot.source) {
        case ValueSource::Choices: {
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

void write_descend(const std::vector<const Node*>& nodes, const std::string& fn, std::string& out) {
    out += fmt::format("{}__descend() {{\n    case $node in\n", fn);
    for (const Node* node : nodes) {
        if (node->children.empty()) continue;
        out += fmt::format("        ({})\n            case $1 in\n", node->id);
        for (const auto& child : node->children) {
            out += fmt::format("                ({}) node={} ;;\n",
                               pattern(Node::accepted_names(child)), child.id);
        }
        out += "                (*) return 1 ;;\n            esac\n            ;;\n";
    }
    out += "        (*) return 1 ;;\n    esac\n}\n\n";
}

void write_takes_value(const std::vector<const Node*>& nodes, const std::string& fn,
                       std::string& out) {
    out += fmt::format("{}__takes_value() {{\n    case $node in\n", fn);
    for (const Node* node : nodes) {
        std::vector<std::string> spellings;
        for (const auto& option : node->options) {
            if (!option.takes_value) continue;
            for (auto& s : option.spellings()) spellings.push_back(std::move(s));
        }
        if (spellings.empty()) continue;
        out += fmt::format(
            "        ({})\n            case $1 in\n                ({}) return 0 ;;\n"
            "            esac\n            ;;\n",
            node->id, pattern(spellings));
    }
    out += "    esac\n    return 1\n}\n\n";
}

void write_option_values(const std::vector<const Node*>& nodes, const std::string& fn,
                         std::string& out) {
    out += fmt::format("{}__option_values() {{\n    case $node in\n", fn);
    for (const Node* node : nodes) {
        std::string arms;
        for (const auto& option : node->options) {
            std::string action = slot_action(option.value);
            if (!option.takes_value || action.empty()) continue;
            arms +=
                fmt::format("                ({}) {} ;;\n", pattern(option.spellings()), action);
        }
        if (arms.empty()) continue;
        out += fmt::format(
            "        ({})\n            case $1 in\n{}            esac\n            ;;\n", node->id,
            arms);
    }
    out += "    esac\n}\n\n";
}

void write_options(const std::vector<const Node*>& nodes, const std::string& fn, std::string& out) {
    out += fmt::format("{}__options() {{\n    local -a entries\n    case $node in\n", fn);
    for (const Node* node : nodes) {
        std::string entries;
        for (const auto& option : node->options) {
            if (option.hidden) continue;
            for (const auto& s : option.spellings()) {
                entries += "\n                " + describe_entry(s, option.help);
            }
        }
        if (entries.empty()) continue;
        out += fmt::format("        ({})\n            entries=({}\n            )\n            ;;\n",
                           node->id, entries);
    }
    out += "    esac\n    (($#entries)) && _describe -t options 'option' entries\n}\n\n";
}

void write_arguments(const std::vector<const Node*>& nodes, const std::string& fn,
                     std::string& out) {
    out += fmt::format("{}__arguments() {{\n    local -a entries\n    case $node in\n", fn);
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
                "            if ((pos == 0)); then\n                entries=({}\n                "
                ")\n"
                "                _describe -t commands 'command' entries\n            fi\n",
                entries);
        }
        std::string arms;
        for (std::size_t i = 0; i < node->positionals.size(); ++i) {
            const auto& positional = node->positionals[i];
            std::string action = positional.hidden ? "" : slot_action(positional.value);
            if (!action.empty()) arms += fmt::format("                ({}) {} ;;\n", i, action);
        }
        if (!arms.empty())
            body += fmt::format("            case $pos in\n{}            esac\n", arms);
        if (body.empty()) continue;
        out += fmt::format("        ({})\n{}            ;;\n", node->id, body);
    }
    out += "    esac\n    return 0\n}\n\n";
}

}  // namespace

void write_zsh(const Node& root, std::string_view bin_name, std::string& out) {
    const std::string fn = "_" + identifier(bin_name);
    const auto nodes = all_nodes(root);

    out += fmt::format("#compdef {}\n\n", bin_name);
    write_descend(nodes, fn, out);
    write_takes_value(nodes, fn, out);
    write_option_values(nodes, fn, out);
    write_options(nodes, fn, out);
    write_arguments(nodes, fn, out);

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
