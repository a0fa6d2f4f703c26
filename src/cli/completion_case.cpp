/*
 * Builds shell `case` statements as text and uses them to generate lookup functions over the
 * command tree. Most lookups nest two statements: an outer one on `$node` whose arms hold an inner
 * one, created at the outer body indent so that the lines align. Arms are written in the order
 * they are added, and the shell takes the first match, so a `*` arm has to be added last.
 */
#include "cli/completion_case.hpp"

#include <fmt/format.h>

namespace korvane::cli::completion {

CaseStatement::CaseStatement(ArmStyle style, std::string_view word, std::size_t indent)
    : style_(style), word_(word), indent_(indent) {}

std::string CaseStatement::opening(std::string_view pattern) const {
    std::string out(indent_ + 4, ' ');
    switch (style_) {
        case ArmStyle::Bare:
            return out + fmt::format("{})", pattern);
        case ArmStyle::Parenthesised:
            return out + fmt::format("({})", pattern);
    }
    return out;
}

// The pattern goes in as given, which is what lets `*` act as a wildcard; literal words must come
// through case_pattern.
void CaseStatement::arm(std::string_view pattern, std::string_view command) {
    arms_ += fmt::format("{} {} ;;\n", opening(pattern), command);
}

// With an indent of 4, the pattern starts at column 8 and both the body and the closing `;;` at
// column 12.
void CaseStatement::block(std::string_view pattern, std::string_view body) {
    arms_ += fmt::format("{}\n{}{};;\n", opening(pattern), body, std::string(body_indent(), ' '));
}

std::string CaseStatement::str() const {
    const std::string indent(indent_, ' ');
    return fmt::format("{0}case {1} in\n{2}{0}esac\n", indent, word_, arms_);
}

// The '|' stays outside the quotes, so it separates alternatives. An empty list would give an
// empty pattern, which is a shell syntax error, so callers must have at least one word.
std::string case_pattern(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += '|';
        out += posix_quote(word);
    }
    return out;
}

void write_descend(ArmStyle style, const std::vector<const Node*>& nodes, std::string_view fn,
                   std::string& out) {
    CaseStatement by_node(style, "$node", 4);
    for (const Node* node : nodes) {
        if (node->children.empty()) continue;
        CaseStatement by_word(style, "$1", by_node.body_indent());
        for (const auto& child : node->children) {
            // The id is written unquoted, so it must be a plain shell word. The assignment
            // succeeds, which makes the function return 0.
            by_word.arm(case_pattern(Node::accepted_names(child)), "node=" + child.id);
        }
        by_word.arm("*", "return 1");
        by_node.block(node->id, by_word.str());
    }
    // Covers nodes without children, which got no arm above.
    by_node.arm("*", "return 1");
    out += fmt::format("{}__descend() {{\n{}}}\n\n", fn, by_node.str());
}

void write_takes_value(ArmStyle style, const std::vector<const Node*>& nodes, std::string_view fn,
                       std::string& out) {
    CaseStatement by_node(style, "$node", 4);
    for (const Node* node : nodes) {
        const std::vector<std::string> spellings = node->value_option_spellings();
        if (spellings.empty()) continue;
        CaseStatement by_word(style, "$1", by_node.body_indent());
        by_word.arm(case_pattern(spellings), "return 0");
        by_node.block(node->id, by_word.str());
    }
    // One `return 1` after `esac` serves both an unknown option and a node without value options,
    // so neither statement needs a `*` arm.
    out += fmt::format("{}__takes_value() {{\n{}    return 1\n}}\n\n", fn, by_node.str());
}

void write_option_values(ArmStyle style, const std::vector<const Node*>& nodes, std::string_view fn,
                         const SlotAction& action, std::string& out) {
    CaseStatement by_node(style, "$node", 4);
    for (const Node* node : nodes) {
        CaseStatement by_word(style, "$1", by_node.body_indent());
        for (const auto& option : node->options) {
            // Hidden options are not skipped: once one has been typed, its values are still
            // completed.
            if (!option.takes_value) continue;
            const std::string command = action(option.value);
            if (!command.empty()) by_word.arm(case_pattern(option.spellings()), command);
        }
        if (!by_word.empty()) by_node.block(node->id, by_word.str());
    }
    out += fmt::format("{}__option_values() {{\n{}}}\n\n", fn, by_node.str());
}

std::string positional_case(ArmStyle style, const Node& node, std::size_t indent,
                            const SlotAction& action) {
    CaseStatement by_position(style, "$pos", indent);
    for (std::size_t i = 0; i < node.positionals.size(); ++i) {
        const auto& positional = node.positionals[i];
        // Skipped only after `i` has counted it, so later positionals keep their real position:
        // with a hidden one at 0, the next gets arm `1`, matching the script's `pos`.
        if (positional.hidden) continue;
        const std::string command = action(positional.value);
        if (!command.empty()) by_position.arm(std::to_string(i), command);
    }
    return by_position.empty() ? "" : by_position.str();
}

}  // namespace korvane::cli::completion
