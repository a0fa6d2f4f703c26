/*
 * Turns the completion model into one bash script: small helpers that fill `COMPREPLY`, lookup
 * functions generated from the command tree, and a main function that bash calls on each
 * completion. The main function walks the words before the cursor to find the current node, then
 * asks one lookup for option values, options or arguments. The lookups read `node` and `pos`,
 * which are locals of the main function and reach them through bash's dynamic scoping, so they
 * work only when called from it.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/completion_case.hpp"
#include "cli/completion_model.hpp"

// Bash has no descriptions, so only names reach the script. Candidates are filtered by a loop
// instead of `compgen -W`, whose word list would be expanded (and run) by the shell.

namespace korvane::cli::completion {
namespace {

constexpr ArmStyle kStyle = ArmStyle::Bare;

// Each word brings its own leading space, so the list can be glued straight onto a command; an
// empty list adds nothing.
std::string quoted_list(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        out += ' ';
        out += posix_quote(word);
    }
    return out;
}

// The words that fill `COMPREPLY` for one value slot, or "" when the slot offers nothing.
std::string slot_action(const std::string& fn, const ValueSlot& slot, std::string_view prefix_var) {
    // `prefix_var` names the shell parameter holding the typed text, as its position differs
    // between callers. It is written inside double quotes, so the script expands it at completion
    // time without splitting it.
    switch (slot.source) {
        case ValueSource::Choices:
            return fmt::format("{}__add \"{}\"{}", fn, prefix_var, quoted_list(slot.choices));
        case ValueSource::Files:
            return fmt::format("{}__files \"{}\"", fn, prefix_var);
        case ValueSource::Nothing:
            break;
    }
    return "";
}

void write_options(const std::vector<const Node*>& nodes, const std::string& fn, std::string& out) {
    CaseStatement by_node(kStyle, "$node", 4);
    for (const Node* node : nodes) {
        std::vector<std::string> offered;
        for (const auto& option : node->options) {
            if (option.hidden) continue;
            for (auto& s : option.spellings()) offered.push_back(std::move(s));
        }
        // With no arm for this node, the `case` matches nothing and `COMPREPLY` stays empty.
        if (offered.empty()) continue;
        by_node.arm(node->id, fmt::format("{}__add \"$1\"{}", fn, quoted_list(offered)));
    }
    out += fmt::format("{}__options() {{\n{}}}\n\n", fn, by_node.str());
}

void write_arguments(const std::vector<const Node*>& nodes, const std::string& fn,
                     std::string& out) {
    const SlotAction action = [&fn](const ValueSlot& slot) { return slot_action(fn, slot, "$1"); };
    CaseStatement by_node(kStyle, "$node", 4);
    for (const Node* node : nodes) {
        std::string body;
        if (!node->children.empty()) {
            std::vector<std::string> names;
            for (const auto& child : node->children) {
                for (auto& n : Node::offered_names(child)) names.push_back(std::move(n));
            }
            // Child names fit only before the first positional word. The twelve spaces are the
            // body indent of `by_node`, 4 + 8. A positional at position 0 is offered alongside
            // them by the statement appended next.
            body += fmt::format("            ((pos == 0)) && {}__add \"$1\"{}\n", fn,
                                quoted_list(names));
        }
        body += positional_case(kStyle, *node, by_node.body_indent(), action);
        if (!body.empty()) by_node.block(node->id, body);
    }
    // The closing `return 0` is needed because a false `((pos == 0))` can be the last command run
    // and would otherwise become the function's status.
    out += fmt::format("{}__arguments() {{\n{}    return 0\n}}\n\n", fn, by_node.str());
}

}  // namespace

void write_bash(const Node& root, std::string_view bin_name, std::string& out) {
    const std::string fn = "_" + identifier(bin_name);
    const auto nodes = all_nodes(root);

    out += fmt::format("# bash completion for {}\n\n", bin_name);
    // Doubled braces come out of fmt as single ones. In `__add` the quoted `$prefix` is compared
    // literally, so a typed `*` is no wildcard, and `return 0` hides a failed last comparison.
    // `__files` feeds its loop by process substitution because a pipe would run it in a subshell
    // and lose the additions to `COMPREPLY`; `IFS=` and `-r` keep blanks and backslashes in file
    // names.
    out += fmt::format(
        "{0}__add() {{\n"
        "    local prefix=$1 word\n"
        "    shift\n"
        "    for word in \"$@\"; do\n"
        "        [[ $word == \"$prefix\"* ]] && COMPREPLY+=(\"$word\")\n"
        "    done\n"
        "    return 0\n"
        "}}\n\n"
        "{0}__files() {{\n"
        "    local file\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    while IFS= read -r file; do\n"
        "        COMPREPLY+=(\"$file\")\n"
        "    done < <(compgen -f -- \"$1\")\n"
        "}}\n\n",
        fn);
    write_descend(kStyle, nodes, fn, out);
    // The walk needs this to step over an option's value: in `prog --name x`, `x` would otherwise
    // be counted as a positional and `pos` would be 1 instead of 0.
    write_takes_value(kStyle, nodes, fn, out);
    // `$1` is the option here, so the typed part of the value is `$2`.
    write_option_values(
        kStyle, nodes, fn, [&fn](const ValueSlot& slot) { return slot_action(fn, slot, "$2"); },
        out);
    write_options(nodes, fn, out);
    write_arguments(nodes, fn, out);

    // `opt` is set when the cursor stands on an option's value. If bash split `--name=va` into
    // three words, the cursor is at 3: the walk reads `--name`, skips `=` so that `i` is 3, and
    // sets `opt`. A value attached to the current word is cut off, and `lead` is put back before
    // each candidate, since bash replaces the whole word: with `-o` taking a value and `-v` not,
    // `-voab` gives `opt` `-o`, `lead` `-vo` and `prefix` `ab`. After `--`, `dd` makes every word
    // a positional.
    out += fmt::format(
        "{0}() {{\n"
        "    local cur=${{COMP_WORDS[COMP_CWORD]}} node={1} pos=0 dd= i=1 w k opt= lead=\n"
        "    local prefix=$cur\n"
        "    COMPREPLY=()\n"
        "    while ((i < COMP_CWORD)); do\n"
        "        w=${{COMP_WORDS[i]}}\n"
        "        i=$((i + 1))\n"
        "        if [[ -z $dd ]]; then\n"
        "            case $w in\n"
        "                --)\n"
        "                    dd=1\n"
        "                    continue\n"
        "                    ;;\n"
        "                --*=*)\n"
        "                    continue\n"
        "                    ;;\n"
        "                --?*)\n"
        "                    if {0}__takes_value \"$w\"; then\n"
        "                        # COMP_WORDBREAKS may have split \"--name=value\" into three "
        "words.\n"
        "                        if ((i <= COMP_CWORD)) && [[ ${{COMP_WORDS[i]}} == = ]]; then\n"
        "                            i=$((i + 1))\n"
        "                            ((i > COMP_CWORD)) && prefix=\n"
        "                        fi\n"
        "                        ((i >= COMP_CWORD)) && opt=$w\n"
        "                        i=$((i + 1))\n"
        "                    fi\n"
        "                    continue\n"
        "                    ;;\n"
        "                -?*)\n"
        "                    for ((k = 1; k < ${{#w}}; k++)); do\n"
        "                        if {0}__takes_value \"-${{w:k:1}}\"; then\n"
        "                            if ((k + 1 == ${{#w}})); then\n"
        "                                ((i == COMP_CWORD)) && opt=-${{w:k:1}}\n"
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
        "            --?*=*)\n"
        "                opt=${{cur%%=*}}\n"
        "                prefix=${{cur#*=}}\n"
        "                lead=$opt=\n"
        "                ;;\n"
        "            -[!-]?*)\n"
        "                for ((k = 1; k < ${{#cur}} - 1; k++)); do\n"
        "                    if {0}__takes_value \"-${{cur:k:1}}\"; then\n"
        "                        opt=-${{cur:k:1}}\n"
        "                        lead=${{cur:0:k + 1}}\n"
        "                        prefix=${{cur:k + 1}}\n"
        "                        break\n"
        "                    fi\n"
        "                done\n"
        "                ;;\n"
        "        esac\n"
        "    fi\n"
        "    if [[ -n $opt ]]; then\n"
        "        {0}__option_values \"$opt\" \"$prefix\"\n"
        "        if [[ -n $lead ]]; then\n"
        "            for k in \"${{!COMPREPLY[@]}}\"; do\n"
        "                COMPREPLY[k]=$lead${{COMPREPLY[k]}}\n"
        "            done\n"
        "        fi\n"
        "        return 0\n"
        "    fi\n"
        "    if [[ -z $dd && $cur == -* ]]; then\n"
        "        {0}__options \"$cur\"\n"
        "        return 0\n"
        "    fi\n"
        "    {0}__arguments \"$cur\"\n"
        "}}\n\n"
        "complete -F {0} {2}\n",
        fn, root.id, posix_quote(bin_name));
}

}  // namespace korvane::cli::completion
