#pragma once

#include <string>
#include <string_view>

#include "tui/kit/frame.hpp"
#include "tui/state.hpp"
#include "tui/theme.hpp"

// The popups drawn over the workspace: the keyboard map, the one-line prompts, and the action
// chooser, form and review.

namespace korvane::tui::render {

/// The keyboard map, 66 × 22.
void draw_help(const state::LedgerState& state, kit::Buffer& buffer, const kit::Rect& area,
               const Theme& theme);

/// A one-line prompt: the label, then "› " and the input, shifted left so that its end stays in
/// view with a free column for the cursor, which the frame shows after the input.
void draw_prompt_dialog(kit::Frame& frame, const Theme& theme, std::string_view title,
                        std::string_view label, std::string_view input);

/// The action chooser, in its tall layout or, on an inner height below 13 rows, its short one.
void draw_action_chooser(const state::LedgerState& state,
                         const state::overlay::ActionChooser& chooser, kit::Buffer& buffer,
                         const kit::Rect& area, const Theme& theme);

/// The action form, tall on an inner height of 12 rows or more, else short; the frame's cursor
/// goes after the current field's value.
void draw_action_form(const state::LedgerState& state, const actions::ActionForm& form,
                      kit::Frame& frame, const Theme& theme);

/// The write review. Stores the review's page height and largest scroll in the state and lowers
/// a scroll that is too large.
void draw_review(state::LedgerState& state, const actions::ReviewState& review, kit::Buffer& buffer,
                 const kit::Rect& area, const Theme& theme);

}  // namespace korvane::tui::render
