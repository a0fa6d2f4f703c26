/*
 * Emits an Elvish completer as one lambda: the command tree as map literals, followed by fixed
 * code that walks the words and looks things up in those maps. write_elvish flattens the tree with
 * all_nodes and fills six tables keyed by node id, while slot_value, pair and map_of turn the
 * entries into Elvish literals. At completion time the lambda walks the words before the cursor to
 * find the current node, the positional count and a pending option, then offers candidates from
 * the tables. A node with nothing for a table is left out of it, so the lookups test has-key
 * first.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/completion_model.hpp"

// The completer holds the tree as maps keyed by command id and walks the words with the same
// rules as the other shells. It returns every candidate for the position; the editor's matcher
// filters them against the word being typed.

namespace korvane::cli::completion {
namespace {

// Renders a slot as a map whose kind key selects the branch taken by the script's offer function;
// names is present only for kind choices. Choices json and yaml give [&kind=choices &names=['json'
// 'yaml']]. Kind none matches neither branch, so nothing is offered.
std::string slot_value(const ValueSlot& slot) {
    switch (slot.source) {
        case ValueSource::Choices: {
            std::string names;
            for (const auto& choice : slot.choices) {
                // A quoted choice is at least two quote characters long, so names is empty only
                // before the first one, even if a choice is itself an empty string.
                if (!names.empty()) names.push_back(' ');
                names += elvish_quote(choice);
            }
            return fmt::format("[&kind=choices &names=[{}]]", names);
        }
        case ValueSource::Files:
            return "[&kind=files]";
        case ValueSource::Nothing:
            break;
    }
    return "[&kind=none]";
}

// A two-element list that the script reads by index, text at 0 and help at 1. Empty help is still
// written as '' so that index 1 exists; candidate compares against it to leave out the
// parenthesised display text.
std::string pair(std::string_view text, std::string_view help) {
    return fmt::format("[{} {}]", elvish_quote(text), elvish_quote(help));
}

// `[&key=value ...]` with one entry per line, or the empty map.
std::string map_of(const std::vector<std::string>& entries, std::string_view indent) {
    // The ampersand matters: [&] is Elvish's empty map, while [] would be an empty list.
    if (entries.empty()) return "[&]";
    std::string out = "[";
    for (const auto& entry : entries) out += fmt::format("\n{}    {}", indent, entry);
    out += fmt::format("\n{}]", indent);
    return out;
}

}  // namespace

// Appends to out and keeps what it already holds. bin_name is the command the completer is
// registered for; root.id is the node the walk starts from.
void write_elvish(const Node& root, std::string_view bin_name, std::string& out) {
    const auto nodes = all_nodes(root);
    const std::string_view indent = "    ";

    std::vector<std::string> children, takes, option_values, options, commands, positionals;
    for (const Node* node : nodes) {
        std::vector<std::string> node_children, node_takes, node_values, node_options, node_cmds;
        for (const auto& child : node->children) {
            // Accepted names include hidden aliases, so typing one still descends. The commands
            // table below takes offered names only, which keeps those aliases out of the
            // suggestions.
            for (const auto& name : Node::accepted_names(child)) {
                // The id can stand bare because it holds only letters, digits and underscores; the
                // name has no such guarantee and is quoted.
                node_children.push_back(fmt::format("&{}={}", elvish_quote(name), child.id));
            }
            for (const auto& name : Node::offered_names(child)) {
                node_cmds.push_back(pair(name, child.about));
            }
        }
        for (const auto& option : node->options) {
            for (const auto& spelling : option.spellings()) {
                // Recorded per spelling, since the script looks up either the long option as typed
                // or a dash plus one letter taken out of a short cluster.
                if (option.takes_value) {
                    node_takes.push_back(fmt::format("&{}=$true", elvish_quote(spelling)));
                    // A free-text option is in takes but not here. The script then still sees that
                    // a value is being typed and offers nothing, rather than falling through to
                    // commands and positionals.
                    if (option.value.source != ValueSource::Nothing) {
                        node_values.push_back(fmt::format("&{}={}", elvish_quote(spelling),
                                                          slot_value(option.value)));
                    }
                }
                if (!option.hidden) node_options.push_back(pair(spelling, option.help));
            }
        }
        std::string slots;
        for (const auto& positional : node->positionals) {
            if (!slots.empty()) slots.push_back(' ');
            // A hidden positional keeps an entry because the script indexes this list by the
            // number of positionals already typed; dropping it would shift each later slot down by
            // one.
            slots += positional.hidden ? "[&kind=none]" : slot_value(positional.value);
        }
        // Maps (`&key=value` items) and lists (`[text help]` items) are both bracketed.
        auto add = [&](std::vector<std::string>& table, const std::vector<std::string>& items) {
            // An empty body would print as a list even in the tables whose values must be maps.
            // Leaving the node out avoids that.
            if (items.empty()) return;
            std::string body;
            // Three indents put the items 12 spaces in, one level inside the node's key, which
            // map_of writes 8 spaces in.
            for (const auto& item : items) body += fmt::format("\n{0}{0}{0}{1}", indent, item);
            table.push_back(fmt::format("&{}=[{}\n{}{}]", node->id, body, indent, indent));
        };
        add(children, node_children);
        add(takes, node_takes);
        add(option_values, node_values);
        add(options, node_options);
        add(commands, node_cmds);
        // Slots are joined on one line, so this does not go through add. Two slots come out as
        // &id=[[&kind=files] [&kind=none]].
        if (!slots.empty()) positionals.push_back(fmt::format("&{}=[{}]", node->id, slots));
    }

    out += fmt::format("# elvish completion for {}\n\nuse str\n\n", bin_name);
    // Doubled braces are fmt escapes, so the script gets a single one. The lambda receives the
    // whole command line in words, command name first and the word being completed last.
    out +=
        fmt::format("set edit:completion:arg-completer[{}] = {{|@words|\n", elvish_quote(bin_name));
    out += fmt::format("    var children = {}\n", map_of(children, indent));
    out += fmt::format("    var takes = {}\n", map_of(takes, indent));
    out += fmt::format("    var option-values = {}\n", map_of(option_values, indent));
    out += fmt::format("    var options = {}\n", map_of(options, indent));
    out += fmt::format("    var commands = {}\n", map_of(commands, indent));
    // The walk resets pos to 0 when it descends, so a slot index counts from the current command.
    // At pos 0 the subcommands and the first slot's candidates are offered together.
    out += fmt::format("    var positionals = {}\n\n", map_of(positionals, indent));

    // The loop stops before the current word, and i advances before w is examined, so i == last
    // means w sits right before the cursor. For tool --output fi, last is 2; at --output i becomes
    // 2, opt is set, and fi completes as its value. With no option pending, the current word may
    // carry one itself: --output=fi splits into opt --output, lead --output= and seed fi, and -ofi
    // into -o, -o and fi. Candidates replace the whole word, so lead is put back in front of each.
    out += fmt::format(
        "    var node = {0}\n"
        "    fn takes-value {{|o| and (has-key $takes $node) (has-key $takes[$node] $o) }}\n"
        "    fn candidate {{|text help|\n"
        "        if (eq $help '') {{\n"
        "            edit:complex-candidate $text\n"
        "        }} else {{\n"
        "            edit:complex-candidate $text &display=$text' ('$help')'\n"
        "        }}\n"
        "    }}\n"
        "    fn offer {{|slot lead seed|\n"
        "        if (eq $slot[kind] choices) {{\n"
        "            for name $slot[names] {{ edit:complex-candidate $lead$name }}\n"
        "        }} elif (eq $slot[kind] files) {{\n"
        "            for c [(edit:complete-filename $seed)] {{\n"
        "                edit:complex-candidate $lead$c[stem] &code-suffix=$c[code-suffix]\n"
        "            }}\n"
        "        }}\n"
        "    }}\n"
        "\n"
        "    var pos = (num 0)\n"
        "    var dd = $false\n"
        "    var opt = ''\n"
        "    var lead = ''\n"
        "    var last = (- (count $words) 1)\n"
        "    var cur = $words[$last]\n"
        "    var seed = $cur\n"
        "    var i = (num 1)\n"
        "    while (< $i $last) {{\n"
        "        var w = $words[$i]\n"
        "        set i = (+ $i 1)\n"
        "        if (not $dd) {{\n"
        "            if (eq $w '--') {{\n"
        "                set dd = $true\n"
        "                continue\n"
        "            }}\n"
        "            if (str:has-prefix $w '--') {{\n"
        "                if (and (not (str:contains $w '=')) (takes-value $w)) {{\n"
        "                    if (== $i $last) {{ set opt = $w }}\n"
        "                    set i = (+ $i 1)\n"
        "                }}\n"
        "                continue\n"
        "            }}\n"
        "            if (and (str:has-prefix $w '-') (> (count $w) 1)) {{\n"
        "                var chars = [(str:split '' $w[1..])]\n"
        "                var k = (num 0)\n"
        "                for c $chars {{\n"
        "                    set k = (+ $k 1)\n"
        "                    if (takes-value '-'$c) {{\n"
        "                        if (== $k (count $chars)) {{\n"
        "                            if (== $i $last) {{ set opt = '-'$c }}\n"
        "                            set i = (+ $i 1)\n"
        "                        }}\n"
        "                        break\n"
        "                    }}\n"
        "                }}\n"
        "                continue\n"
        "            }}\n"
        "            if (and (has-key $children $node) (has-key $children[$node] $w)) {{\n"
        "                set node = $children[$node][$w]\n"
        "                set pos = (num 0)\n"
        "                continue\n"
        "            }}\n"
        "        }}\n"
        "        set pos = (+ $pos 1)\n"
        "    }}\n"
        "\n"
        "    if (and (eq $opt '') (not $dd)) {{\n"
        "        if (and (str:has-prefix $cur '--') (str:contains $cur '=')) {{\n"
        "            var k = (str:index $cur '=')\n"
        "            set opt = $cur[..$k]\n"
        "            set lead = $cur[..(+ $k 1)]\n"
        "            set seed = $cur[(+ $k 1)..]\n"
        "        }} elif (and (str:has-prefix $cur '-') (not (str:has-prefix $cur '--'))) {{\n"
        "            var chars = [(str:split '' $cur[1..])]\n"
        "            var k = (num 0)\n"
        "            for c $chars {{\n"
        "                set k = (+ $k 1)\n"
        "                if (takes-value '-'$c) {{\n"
        "                    if (< $k (count $chars)) {{\n"
        "                        set opt = '-'$c\n"
        "                        set lead = $cur[..(+ $k 1)]\n"
        "                        set seed = $cur[(+ $k 1)..]\n"
        "                    }}\n"
        "                    break\n"
        "                }}\n"
        "            }}\n"
        "        }}\n"
        "    }}\n"
        "    if (not-eq $opt '') {{\n"
        "        if (and (has-key $option-values $node) (has-key $option-values[$node] $opt)) {{\n"
        "            offer $option-values[$node][$opt] $lead $seed\n"
        "        }}\n"
        "    }} elif (and (not $dd) (str:has-prefix $cur '-')) {{\n"
        "        if (has-key $options $node) {{\n"
        "            for o $options[$node] {{ candidate $o[0] $o[1] }}\n"
        "        }}\n"
        "    }} else {{\n"
        "        if (and (== $pos 0) (has-key $commands $node)) {{\n"
        "            for c $commands[$node] {{ candidate $c[0] $c[1] }}\n"
        "        }}\n"
        "        if (has-key $positionals $node) {{\n"
        "            var slots = $positionals[$node]\n"
        "            if (< $pos (count $slots)) {{ offer $slots[$pos] '' $cur }}\n"
        "        }}\n"
        "    }}\n"
        "}}\n",
        root.id);
}

}  // namespace korvane::cli::completion
