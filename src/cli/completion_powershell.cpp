/*
 * Renders a command tree as a PowerShell argument completer. One pass over the nodes fills five
 * strings with `switch` arms keyed on node ids, and a single format call then places them in a
 * fixed script. When completion runs, that script replays the typed words through two of these
 * tables to find the current node, the positional index and an option still waiting for its value,
 * and then takes candidates from one of the other three. The arms call `$add` and `$files`, which
 * read `$seed` and `$lead`, so the walk must settle both before such an arm runs.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "cli/completion_model.hpp"

// Every text reaches the script in single quotes (no expansion); `switch -CaseSensitive -Exact`
// keeps `-v` and `-V` apart, which PowerShell's default comparisons would not.

namespace korvane::cli::completion {
namespace {

constexpr std::string_view kIndent = "    ";

// Emits one call of the script's `$add` block. `type` is the name of a script variable, `value` or
// `parameter`, and is therefore written unquoted after a `$`. At depth 4, the text `json` with
// type `value` and no tip becomes sixteen spaces and `& $add 'json' $value 'json'`.
std::string add_line(std::string_view text, std::string_view type, std::string_view tip,
                     int depth) {
    std::string pad;
    for (int i = 0; i < depth; ++i) pad += kIndent;
    // A completion result refuses an empty tool tip.
    return fmt::format("{}& $add {} ${} {}\n", pad, powershell_quote(text), type,
                       powershell_quote(tip.empty() ? text : tip));
}

// An empty result means there is nothing to offer, and the callers then leave out the whole arm. A
// Choices slot with an empty list ends the same way as Nothing.
std::string slot_lines(const ValueSlot& slot, int depth) {
    std::string pad;
    for (int i = 0; i < depth; ++i) pad += kIndent;
    switch (slot.source) {
        case ValueSource::Choices: {
            std::string out;
            for (const auto& choice : slot.choices) out += add_line(choice, "value", "", depth);
            return out;
        }
        case ValueSource::Files:
            return pad + "& $files\n";
        case ValueSource::Nothing:
            break;
    }
    return "";
}

}  // namespace

// Appends to `out`. The script reads a cluster of short options letter by letter until one takes a
// value: with `-o` taking one, `-vo` consumes the next word, while `-vofile` already holds its
// value and consumes nothing. For the word under the cursor, `-ofi` sets `$lead` to `-o` and
// `$seed` to `fi`, and `--format=js` gives `--format=` and `js`. `$add` matches against `$seed`
// but puts `$lead` back in front, because PowerShell replaces the whole word.
void write_powershell(const Node& root, std::string_view bin_name, std::string& out) {
    const auto nodes = all_nodes(root);

    std::string takes_value, descend, option_values, options, arguments;
    for (const Node* node : nodes) {
        const std::string label = powershell_quote(node->id);

        std::vector<std::string> spellings;
        for (const auto& s : node->value_option_spellings())
            spellings.push_back(powershell_quote(s));
        // Without an arm the node falls through to the `return $false` after the switch, so none
        // of its options swallows the word that follows.
        if (!spellings.empty()) {
            takes_value += fmt::format("            {} {{ return @({}) -ccontains $word }}\n",
                                       label, fmt::join(spellings, ", "));
        }

        if (!node->children.empty()) {
            descend += fmt::format(
                "            {} {{\n"
                "                switch -CaseSensitive -Exact ($word) {{\n",
                label);
            for (const auto& child : node->children) {
                // Matching uses the accepted names while the suggestions below use the offered
                // ones, so a name can be followed without being suggested. Each name returns the
                // child's id, which is what the other tables are keyed on.
                for (const auto& name : Node::accepted_names(child)) {
                    descend += fmt::format("                    {} {{ return {} }}\n",
                                           powershell_quote(name), powershell_quote(child.id));
                }
            }
            descend += "                }\n            }\n";
        }

        for (const auto& option : node->options) {
            std::string lines = slot_lines(option.value, 4);
            // No arm is needed when there are no candidates: the script returns as soon as `$opt`
            // is set, so positionals are not offered in place of the option's value. Hidden
            // options are not filtered here, unlike in the list of offered options below.
            if (!option.takes_value || lines.empty()) continue;
            for (const auto& s : option.spellings()) {
                // The key has to match the script's `"$node $opt"` character for character, dashes
                // and single space included: id `x` with `--format` gives `'x --format'`.
                option_values += fmt::format("            {} {{\n{}            }}\n",
                                             powershell_quote(node->id + " " + s), lines);
            }
        }

        std::string offered;
        for (const auto& option : node->options) {
            if (option.hidden) continue;
            for (const auto& s : option.spellings()) {
                offered += add_line(s, "parameter", option.help, 4);
            }
        }
        if (!offered.empty())
            options += fmt::format("            {} {{\n{}            }}\n", label, offered);

        std::string body;
        // Subcommand names are offered only at position 0, and the first positional can add its
        // own candidates beside them, since each gets a separate `if`.
        if (!node->children.empty()) {
            std::string names;
            for (const auto& child : node->children) {
                for (const auto& name : Node::offered_names(child)) {
                    names += add_line(name, "value", child.about, 4);
                }
            }
            body += fmt::format("            if ($pos -eq 0) {{\n{}            }}\n", names);
        }
        // The index counts hidden positionals too, because the script's `$pos` counts words: with
        // the first one hidden, the second still tests `$pos -eq 1`.
        for (std::size_t i = 0; i < node->positionals.size(); ++i) {
            const auto& positional = node->positionals[i];
            std::string lines = positional.hidden ? "" : slot_lines(positional.value, 4);
            if (lines.empty()) continue;
            body += fmt::format("            if ($pos -eq {}) {{\n{}            }}\n", i, lines);
        }
        if (!body.empty()) arguments += fmt::format("        {} {{\n{}        }}\n", label, body);
    }

    out += fmt::format("# PowerShell completion for {}\n\n", bin_name);
    // Doubled braces come out as single ones; the tables go in as arguments, so their own braces
    // are not interpreted again. In the walk `$i` has already moved past `$w`, so `$i -eq $count`
    // means that the option is the last finished word and the cursor stands on its value. After
    // `--`, `$dd` makes each further word a positional. `$pos` restarts at 0 on each descent, so
    // positionals are counted from the current subcommand.
    out += fmt::format(
        "Register-ArgumentCompleter -Native -CommandName {0} -ScriptBlock {{\n"
        "    param($wordToComplete, $commandAst, $cursorPosition)\n"
        "\n"
        "    $parameter = [System.Management.Automation.CompletionResultType]::ParameterName\n"
        "    $value = [System.Management.Automation.CompletionResultType]::ParameterValue\n"
        "    $results = "
        "[System.Collections.Generic.List[System.Management.Automation.CompletionResult]]::new()\n"
        "\n"
        "    $takesValue = {{\n"
        "        param($node, $word)\n"
        "        switch -CaseSensitive -Exact ($node) {{\n"
        "{1}"
        "        }}\n"
        "        return $false\n"
        "    }}\n"
        "    $descend = {{\n"
        "        param($node, $word)\n"
        "        switch -CaseSensitive -Exact ($node) {{\n"
        "{2}"
        "        }}\n"
        "        return $null\n"
        "    }}\n"
        "    $add = {{\n"
        "        param($text, $type, $tip)\n"
        "        if ($text.StartsWith($seed, [System.StringComparison]::Ordinal)) {{\n"
        "            $results.Add([System.Management.Automation.CompletionResult]::new($lead + "
        "$text, $text, $type, $tip))\n"
        "        }}\n"
        "    }}\n"
        "    $files = {{\n"
        "        foreach ($r in "
        "[System.Management.Automation.CompletionCompleters]::CompleteFilename($seed)) {{\n"
        "            $results.Add([System.Management.Automation.CompletionResult]::new($lead + "
        "$r.CompletionText, $r.ListItemText, $r.ResultType, $r.ToolTip))\n"
        "        }}\n"
        "    }}\n"
        "\n"
        "    # The words before the one being completed, as the command receives them.\n"
        "    $words = @()\n"
        "    foreach ($element in $commandAst.CommandElements) {{\n"
        "        if ($element.Extent.StartOffset -ge $cursorPosition) {{ break }}\n"
        "        if ($element -is "
        "[System.Management.Automation.Language.StringConstantExpressionAst]) {{\n"
        "            $words += $element.Value\n"
        "        }} else {{\n"
        "            $words += $element.Extent.Text\n"
        "        }}\n"
        "    }}\n"
        "    if ($wordToComplete -ne '' -and $words.Count -gt 1) {{\n"
        "        $words = @($words[0..($words.Count - 2)])\n"
        "    }}\n"
        "\n"
        "    $node = {3}\n"
        "    $pos = 0\n"
        "    $dd = $false\n"
        "    $opt = ''\n"
        "    $lead = ''\n"
        "    $seed = $wordToComplete\n"
        "    $count = $words.Count\n"
        "    $i = 1\n"
        "    while ($i -lt $count) {{\n"
        "        $w = [string]$words[$i]\n"
        "        $i++\n"
        "        if (-not $dd) {{\n"
        "            if ($w -ceq '--') {{\n"
        "                $dd = $true\n"
        "                continue\n"
        "            }}\n"
        "            if ($w.StartsWith('--')) {{\n"
        "                if (-not $w.Contains('=') -and (& $takesValue $node $w)) {{\n"
        "                    if ($i -eq $count) {{ $opt = $w }}\n"
        "                    $i++\n"
        "                }}\n"
        "                continue\n"
        "            }}\n"
        "            if ($w.StartsWith('-') -and $w.Length -gt 1) {{\n"
        "                for ($k = 1; $k -lt $w.Length; $k++) {{\n"
        "                    if (& $takesValue $node ('-' + $w[$k])) {{\n"
        "                        if ($k -eq $w.Length - 1) {{\n"
        "                            if ($i -eq $count) {{ $opt = '-' + $w[$k] }}\n"
        "                            $i++\n"
        "                        }}\n"
        "                        break\n"
        "                    }}\n"
        "                }}\n"
        "                continue\n"
        "            }}\n"
        "            $next = & $descend $node $w\n"
        "            if ($next) {{\n"
        "                $node = $next\n"
        "                $pos = 0\n"
        "                continue\n"
        "            }}\n"
        "        }}\n"
        "        $pos++\n"
        "    }}\n"
        "\n"
        "    if ($opt -eq '' -and -not $dd) {{\n"
        "        if ($wordToComplete.StartsWith('--') -and $wordToComplete.Contains('=')) {{\n"
        "            $k = $wordToComplete.IndexOf('=')\n"
        "            $opt = $wordToComplete.Substring(0, $k)\n"
        "            $lead = $wordToComplete.Substring(0, $k + 1)\n"
        "            $seed = $wordToComplete.Substring($k + 1)\n"
        "        }} elseif ($wordToComplete.StartsWith('-') -and -not "
        "$wordToComplete.StartsWith('--')) {{\n"
        "            for ($k = 1; $k -lt $wordToComplete.Length - 1; $k++) {{\n"
        "                if (& $takesValue $node ('-' + $wordToComplete[$k])) {{\n"
        "                    $opt = '-' + $wordToComplete[$k]\n"
        "                    $lead = $wordToComplete.Substring(0, $k + 1)\n"
        "                    $seed = $wordToComplete.Substring($k + 1)\n"
        "                    break\n"
        "                }}\n"
        "            }}\n"
        "        }}\n"
        "    }}\n"
        "\n"
        "    if ($opt -ne '') {{\n"
        "        switch -CaseSensitive -Exact (\"$node $opt\") {{\n"
        "{4}"
        "        }}\n"
        "        return $results\n"
        "    }}\n"
        "    if (-not $dd -and $wordToComplete.StartsWith('-')) {{\n"
        "        switch -CaseSensitive -Exact ($node) {{\n"
        "{5}"
        "        }}\n"
        "        return $results\n"
        "    }}\n"
        "    switch -CaseSensitive -Exact ($node) {{\n"
        "{6}"
        "    }}\n"
        "    return $results\n"
        "}}\n",
        powershell_quote(bin_name), takes_value, descend, powershell_quote(root.id), option_values,
        options, arguments);
}

}  // namespace korvane::cli::completion
