/*
 * Emits a fish script made of helper functions followed by one complete line per candidate source.
 * The takes_value and descend functions hold the tree as switch statements over node ids; the
 * state function uses both to walk the words before the cursor and prints the node reached and the
 * positional count. The at and at_position functions compare that state with their arguments and
 * serve as the -n conditions of the complete lines. Text passes through fish_quote once for the
 * script, and candidate lists first go through fish_word because -a parses its argument again.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/completion_model.hpp"

// fish parses options and their values itself; the script only has to tell it, per command,
// which options exist. Where the user is in the tree comes from one walker function that every
// condition calls (fish caches a condition's result within one completion request).

namespace korvane::cli::completion {
namespace {

// A word that `complete -a` will tokenize and expand: every character with a meaning to fish
// is escaped, so the candidate stays literal.
std::string fish_word(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Bytes from 0x80 up pass unescaped, so a backslash never lands inside a multi-byte UTF-8
        // character. The cast is needed because plain char may be signed, which would make those
        // bytes negative.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == ',' || c == '/' || c == '+' ||
                     c == ':' || c == '=' || c == '@' || static_cast<unsigned char>(c) >= 0x80;
        if (!plain) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string word_list(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined.push_back(' ');
        joined += fish_word(word);
    }
    return fish_quote(joined);
}

// These words are parsed only once, as arguments of contains, so quoting is enough. Each carries
// its own leading space, which lets callers append the result directly after $argv[2].
std::string quoted_args(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += " " + fish_quote(word);
    return out;
}

// The script turns file completion off for the whole command, so a Files slot needs -F to force it
// back on. The other two sources repeat -f.
std::string slot_flags(const ValueSlot& slot) {
    switch (slot.source) {
        case ValueSource::Choices:
            return " -f -a " + word_list(slot.choices);
        case ValueSource::Files:
            return " -F";
        case ValueSource::Nothing:
            break;
    }
    return " -f";
}

std::string description(std::string_view help) {
    // Without help the -d flag is dropped altogether, not passed with an empty text.
    return help.empty() ? "" : " -d " + fish_quote(help);
}

}  // namespace

void write_fish(const Node& root, std::string_view bin_name, std::string& out) {
    // Prefix shared by all helper functions; a binary called my-tool gets __my_tool_state,
    // __my_tool_at and so on.
    const std::string fn = "__" + identifier(bin_name);
    const std::string cmd = fish_quote(bin_name);
    const auto nodes = all_nodes(root);

    out += fmt::format("# fish completion for {}\n\n", bin_name);

    out += fmt::format("function {}_takes_value\n    switch $argv[1]\n", fn);
    for (const Node* node : nodes) {
        const std::vector<std::string> spellings = node->value_option_spellings();
        // A node without value-taking options gets no case and reaches the final return 1, meaning
        // no. In the other cases the bare return passes on the status of contains.
        if (spellings.empty()) continue;
        out +=
            fmt::format("        case {}\n            contains -- $argv[2]{}\n            return\n",
                        node->id, quoted_args(spellings));
    }
    out += "    end\n    return 1\nend\n\n";

    out += fmt::format("function {}_descend\n    switch $argv[1]\n", fn);
    for (const Node* node : nodes) {
        // Besides being useless, a case without children would have an end below with no if to
        // close.
        if (node->children.empty()) continue;
        out += fmt::format("        case {}\n", node->id);
        bool first = true;
        for (const auto& child : node->children) {
            // Prints the child's id when the word is one of its accepted names. If no branch
            // matches, nothing is printed, and the state function reads that empty output as "not
            // a subcommand".
            out += fmt::format("            {} contains -- $argv[2]{}\n                echo {}\n",
                               first ? "if" : "else if", quoted_args(Node::accepted_names(child)),
                               child.id);
            first = false;
        }
        out += "            end\n";
    }
    out += "    end\nend\n\n";

    // fish lists start at 1 and word 1 is the command, so the walk starts at 2. The pattern tests
    // must stay in this order, since --name would also match -?*. In a cluster the first letter
    // that takes a value ends the scan: in -vo the o is last (k and n are both 3), so the next
    // word is skipped; in -ofile k is 2 and n is 6, so the value is attached and nothing is
    // skipped. A lone - matches no option pattern and can count as a positional.
    out += fmt::format(
        "# Prints the command reached by the words before the cursor and the number of positional\n"
        "# values given to it.\n"
        "function {0}_state\n"
        "    set -l words (commandline -opc)\n"
        "    set -l node {1}\n"
        "    set -l pos 0\n"
        "    set -l dd 0\n"
        "    set -l i 2\n"
        "    while test $i -le (count $words)\n"
        "        set -l w $words[$i]\n"
        "        set i (math $i + 1)\n"
        "        if test $dd -eq 0\n"
        "            if test \"$w\" = --\n"
        "                set dd 1\n"
        "                continue\n"
        "            end\n"
        "            if string match -q -- '--*=*' $w\n"
        "                continue\n"
        "            end\n"
        "            if string match -q -- '--?*' $w\n"
        "                {0}_takes_value $node $w; and set i (math $i + 1)\n"
        "                continue\n"
        "            end\n"
        "            if string match -q -- '-?*' $w\n"
        "                set -l n (string length -- $w)\n"
        "                for k in (seq 2 $n)\n"
        "                    if {0}_takes_value $node -(string sub -s $k -l 1 -- $w)\n"
        "                        test $k -eq $n; and set i (math $i + 1)\n"
        "                        break\n"
        "                    end\n"
        "                end\n"
        "                continue\n"
        "            end\n"
        "            set -l next ({0}_descend $node $w)\n"
        "            if test -n \"$next\"\n"
        "                set node $next\n"
        "                set pos 0\n"
        "                continue\n"
        "            end\n"
        "        end\n"
        "        set pos (math $pos + 1)\n"
        "    end\n"
        "    echo $node\n"
        "    echo $pos\n"
        "end\n\n"
        "function {0}_at\n"
        "    set -l state ({0}_state)\n"
        "    test \"$state[1]\" = \"$argv[1]\"\n"
        "end\n\n"
        "function {0}_at_position\n"
        "    set -l state ({0}_state)\n"
        "    test \"$state[1]\" = \"$argv[1]\"; and test \"$state[2]\" = \"$argv[2]\"\n"
        "end\n\n"
        "complete -c {2} -f\n",
        fn, root.id, cmd);

    for (const Node* node : nodes) {
        // The condition is a command line passed as one argument, hence the quoting around
        // function name and id together. Options use it without a position, so they are offered
        // however many positionals came before.
        const std::string at = fish_quote(fmt::format("{}_at {}", fn, node->id));
        for (const auto& child : node->children) {
            // Position 0 means subcommands are offered only until the first positional value is
            // typed.
            const std::string cond = fish_quote(fmt::format("{}_at_position {} 0", fn, node->id));
            for (const auto& name : Node::offered_names(child)) {
                out += fmt::format("complete -c {} -n {} -a {}{}\n", cmd, cond, word_list({name}),
                                   description(child.about));
            }
        }
        for (std::size_t i = 0; i < node->positionals.size(); ++i) {
            const auto& positional = node->positionals[i];
            // Skipped entries do not renumber the rest: i is the declared index, which is what the
            // state function's count is compared with.
            if (positional.hidden || positional.value.source == ValueSource::Nothing) continue;
            const std::string cond =
                fish_quote(fmt::format("{}_at_position {} {}", fn, node->id, i));
            std::string flags = slot_flags(positional.value);
            out += fmt::format("complete -c {} -n {}{}{}\n", cmd, cond, flags,
                               description(positional.help));
        }
        for (const auto& option : node->options) {
            // Only the offer is dropped; a hidden option's spellings are still in takes_value, so
            // the walk skips its value.
            if (option.hidden) continue;
            std::string flags;
            if (option.short_flag) flags += " -s " + fish_quote(std::string(1, *option.short_flag));
            if (option.long_flag) flags += " -l " + fish_quote(*option.long_flag);
            // -r makes fish expect a value, and the slot flags then apply to that value. A plain
            // switch gets neither.
            if (option.takes_value) flags += " -r" + slot_flags(option.value);
            out +=
                fmt::format("complete -c {} -n {}{}{}\n", cmd, at, flags, description(option.help));
        }
    }
}

}  // namespace korvane::cli::completion
