/*
 * Keeps the styling rule in one place, `style_cell`, and serves it in two ways: `table_cell`
 * styles a single cell, while `ColumnStyle` runs the rule in advance and keeps the finished escape
 * sequences for a whole column.
 */
#include "output/cell_style.hpp"

#include <utility>

namespace korvane::output {
namespace {

// The style of a cell of `column` that shows `text` (see `table_cell`).
void style_cell(std::string_view column, std::string_view text, bool colour,
                std::optional<CellColor>& color, bool& bold) {
    // Returns without touching `color` and `bold`, so callers must pass them in already unstyled.
    if (!colour) return;
    if (column == "number") {
        color = CellColor::Cyan;
        bold = true;
    } else if (column == "priority" && text.starts_with('1')) {
        color = CellColor::Red;
        bold = true;
    } else if (column == "priority" && text.starts_with('2')) {
        color = CellColor::Yellow;
    } else if (column == "sys_id" || column == "sys_updated_on" || column == "sys_created_on") {
        color = CellColor::DarkGrey;
    }
}

}  // namespace

Cell table_cell(std::string_view column, std::string text, bool colour) {
    // The text is moved first, and the rule then reads `cell.text`, because `text` no longer holds
    // it.
    Cell cell{std::move(text), std::nullopt, false};
    style_cell(column, cell.text, colour, cell.color, cell.bold);
    return cell;
}

std::string style_prefix(std::optional<CellColor> color, bool bold) {
    std::string codes;
    if (bold) codes = "1";
    if (color) {
        // The separator is needed only after the bold code: bold red gives "1;31", plain yellow
        // "33".
        if (!codes.empty()) codes.push_back(';');
        switch (*color) {
            case CellColor::Cyan:
                codes += "36";
                break;
            case CellColor::Red:
                codes += "31";
                break;
            case CellColor::Yellow:
                codes += "33";
                break;
            case CellColor::DarkGrey:
                codes += "90";
                break;
        }
    }
    // With no codes the sequence would be "\x1b[m", which terminals take as a reset, so nothing is
    // returned instead.
    return codes.empty() ? std::string() : "\x1b[" + codes + "m";
}

ColumnStyle::ColumnStyle(std::string_view column, bool colour) {
    // One sample text for each index that `prefix` can choose, in the same order. For "priority"
    // they yield "\x1b[1;31m", "\x1b[33m" and an empty string. If `style_cell` starts to look at
    // another first character, this list, `prefixes_` and `prefix` must grow together.
    const std::string_view starts[] = {"1", "2", ""};
    for (std::size_t i = 0; i < prefixes_.size(); ++i) {
        std::optional<CellColor> color;
        bool bold = false;
        style_cell(column, starts[i], colour, color, bold);
        prefixes_[i] = colour ? style_prefix(color, bold) : "";
    }
}

}  // namespace korvane::output
