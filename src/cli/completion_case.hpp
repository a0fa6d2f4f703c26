#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_model.hpp"

// The `case` statements that the bash and the zsh script share: both shells read the same POSIX
// statement, so the lookups over the command tree (which child a word leads to, which options take
// a value, what a value slot offers) are written once. The scripts differ only in how an arm
// opens; each keeps the spelling it has always had, so that its bytes do not move.

namespace korvane::cli::completion {

/// How an arm's pattern is written; POSIX allows both.
enum class ArmStyle : std::uint8_t {
    Bare,           ///< `pattern)`
    Parenthesised,  ///< `(pattern)`
};

/// One `case WORD in ... esac` statement at a given indent: its arms four columns further in, the
/// lines of an arm's body eight.
class CaseStatement {
  public:
    CaseStatement(ArmStyle style, std::string_view word, std::size_t indent);

    /// An arm whose one command stands on its pattern's line: `pattern) command ;;`.
    void arm(std::string_view pattern, std::string_view command);
    /// An arm whose body is lines of their own, each indented by `body_indent()` and ending in a
    /// line feed; `;;` closes it on a line of its own.
    void block(std::string_view pattern, std::string_view body);

    [[nodiscard]] std::size_t body_indent() const { return indent_ + 8; }
    [[nodiscard]] bool empty() const { return arms_.empty(); }
    /// The whole statement, ending in a line feed; `case` and `esac` alone when it has no arm.
    [[nodiscard]] std::string str() const;

  private:
    [[nodiscard]] std::string opening(std::string_view pattern) const;

    ArmStyle style_;
    std::string word_;
    std::size_t indent_;
    std::string arms_;
};

/// An arm's pattern that matches any of `words` literally: each quoted, joined by '|'.
std::string case_pattern(const std::vector<std::string>& words);

/// What a value slot offers, as one command of the script's own language; "" when the slot
/// offers nothing.
using SlotAction = std::function<std::string(const ValueSlot&)>;

/// `FN__descend`: sets `$node` to the child of `$node` that the word `$1` names, or returns 1.
void write_descend(ArmStyle style, const std::vector<const Node*>& nodes, std::string_view fn,
                   std::string& out);

/// `FN__takes_value`: returns 0 when the option spelled `$1` takes a value at `$node`.
void write_takes_value(ArmStyle style, const std::vector<const Node*>& nodes, std::string_view fn,
                       std::string& out);

/// `FN__option_values`: runs the action of the option spelled `$1` at `$node`.
void write_option_values(ArmStyle style, const std::vector<const Node*>& nodes, std::string_view fn,
                         const SlotAction& action, std::string& out);

/// A `case $pos in` statement at `indent` that runs the action of each visible positional of
/// `node` at its position, or "" when none of them offers anything.
std::string positional_case(ArmStyle style, const Node& node, std::size_t indent,
                            const SlotAction& action);

}  // namespace korvane::cli::completion
