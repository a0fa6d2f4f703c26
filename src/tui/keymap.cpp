// The key map of the workspace: one key press becomes a change of the state and an action for
// the event loop. Nothing here waits or touches the network.

#include <fmt/format.h>

#include <utility>

#include "api/rules.hpp"
#include "incident/view.hpp"
#include "tui/state.hpp"
#include "util/text.hpp"

namespace korvane::tui::state {

using kit::KeyCode;
using kit::KeyEvent;
using Kind = UiAction::Kind;

namespace {

// A character key pressed without Control: the plain commands of the ledger and the sheet.
bool is_char(const KeyEvent& key, char32_t c) {
    // Shift and Alt are not looked at, and the character must match exactly, so g and G are
    // different commands.
    return key.code == KeyCode::Char && key.ch == c && !key.has(kit::kControl);
}

// Modifiers are ignored: Shift-Enter also counts as Enter, and a caller that cares must check for
// them itself.
bool is(const KeyEvent& key, KeyCode code) { return key.code == code; }

void append_char(std::string& text, char32_t c) { util::append_utf8(text, c); }

// Removes the last character (all of its bytes), if any.
void remove_last_char(std::string& text) {
    if (text.empty()) return;
    // UTF-8 continuation bytes have the form 10xxxxxx, so the loop walks back to the byte that
    // starts the character. For "é" (C3 A9) it starts at A9, stops at C3, and both bytes go.
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.erase(at);
}

std::string trimmed(std::string_view text) { return std::string(util::trim(text)); }

std::uint16_t scroll_down(std::uint16_t at, std::uint32_t step, std::uint16_t limit) {
    // The addition saturates before the limit applies, so a large step cannot wrap round to the
    // top. From 5, a step of 8 with limit 10 gives 10; a position already beyond a limit that has
    // shrunk is pulled back to it.
    return std::min(kit::saturating_add(at, step), limit);
}

// Control characters are kept out of typed text; a line break enters a form only through its
// Shift-Enter branch.
bool is_text_key(const KeyEvent& key) {
    return key.code == KeyCode::Char && !key.has(kit::kControl) && !util::is_control(key.ch);
}

}  // namespace

UiAction LedgerState::handle_key(const KeyEvent& key) {
    // Checked before the overlay is looked at, so Ctrl+C quits even from a prompt or a form, where
    // a plain c is text.
    if (key.code == KeyCode::Char && key.ch == U'c' && key.has(kit::kControl)) {
        return UiAction::of(Kind::Quit);
    }
    // The visited value lives inside the overlay member. A handler that assigns a new overlay
    // destroys it, so whatever is still needed from it must be read or copied before that
    // assignment.
    return std::visit(
        [&](auto& current) -> UiAction {
            using T = std::decay_t<decltype(current)>;
            if constexpr (std::is_same_v<T, overlay::Ledger>) {
                return ledger_key(key);
            } else if constexpr (std::is_same_v<T, overlay::Sheet>) {
                return sheet_key(key);
            } else if constexpr (std::is_same_v<T, overlay::Help>) {
                if (is_char(key, U'?') || is_char(key, U'q') || is(key, KeyCode::Esc)) {
                    if (current.return_to_sheet) {
                        overlay = overlay::Sheet{};
                    } else {
                        overlay = overlay::Ledger{};
                    }
                }
                // Keys that do not close the help are swallowed, so none of them reaches the
                // ledger or sheet beneath.
                return UiAction::none();
            } else if constexpr (std::is_same_v<T, overlay::ActionChooser>) {
                return chooser_key(key, current);
            } else if constexpr (std::is_same_v<T, overlay::ActionForm>) {
                return form_key(key, current);
            } else if constexpr (std::is_same_v<T, overlay::Review>) {
                return review_key(key, current);
            } else {
                // The three prompts share one handler, which finds out for itself which one is
                // open. An overlay type without a branch above would also land here and have its
                // keys ignored.
                return prompt_key(key);
            }
        },
        overlay);
}

UiAction LedgerState::open_sheet() {
    if (selected_record() == nullptr) return UiAction::none();
    overlay = overlay::Sheet{};
    // A record that is already complete opens without a request.
    if (has_complete_record()) return UiAction::none();
    // The flag and the message are set before the action is returned, so the state already shows
    // loading when the event loop starts the request.
    loading_record = true;
    status = StatusMessage::info("Reading the complete record sheet\u2026 Esc cancels.");
    return UiAction::of(Kind::LoadCompleteRecord);
}

UiAction LedgerState::ledger_key(const KeyEvent& key) {
    // Used after the position is settled: it marks the state as loading, then asks the event loop
    // for the page that the state now describes.
    auto reload = [&] {
        begin_loading();
        return UiAction::of(Kind::ReloadLedger);
    };
    if (is(key, KeyCode::Enter)) {
        // With a session that needs sign-in, Enter offers that instead of the sheet.
        if (session_needs_sign_in()) return UiAction::of(Kind::SignIn);
        return open_sheet();
    }
    if (is(key, KeyCode::Right) || is_char(key, U'l')) return open_sheet();
    if (is(key, KeyCode::Up) || is_char(key, U'k')) {
        select_previous();
    } else if (is(key, KeyCode::Down) || is_char(key, U'j')) {
        select_next();
    } else if (is(key, KeyCode::Home) || is_char(key, U'g')) {
        select_first();
    } else if (is(key, KeyCode::End) || is_char(key, U'G')) {
        select_last();
    } else if (is(key, KeyCode::PageUp) || is_char(key, U'p')) {
        if (offset == 0) return UiAction::none();
        // Clamped so that the subtraction cannot go below zero: with a page of 50, offset 120
        // becomes 70 and offset 30 becomes 0.
        offset = offset > page_size ? offset - page_size : 0;
        // The old row number belongs to the page being left, so the selection starts again at the
        // top.
        select(0);
        return reload();
    } else if (is(key, KeyCode::PageDown) || is_char(key, U'n')) {
        // Without a further page the key does nothing, which keeps the offset from running past
        // the end.
        if (!has_more) return UiAction::none();
        offset += page_size;
        select(0);
        return reload();
    } else if (is_char(key, U'r')) {
        return reload();
    } else if (is_char(key, U'/')) {
        // The query and search prompts open with the text in force, so it can be edited, or
        // emptied to drop it.
        overlay = overlay::QueryPrompt{query.value_or("")};
    } else if (is_char(key, U's')) {
        overlay = overlay::SearchPrompt{search.value_or("")};
    } else if (is_char(key, U't')) {
        overlay = overlay::TablePrompt{};
    } else if (is_char(key, U'?')) {
        overlay = overlay::Help{false};
    } else if (is_char(key, U'a')) {
        // The same key has two meanings: sign in when the session needs it, else open the actions,
        // which takes an incident table and a selected record.
        if (session_needs_sign_in()) return UiAction::of(Kind::SignIn);
        if (is_incident_table() && selected_record() != nullptr) {
            UiAction a = UiAction::of(Kind::OpenIncidentActions);
            a.from_sheet = false;
            return a;
        }
    } else if (is_char(key, U'o')) {
        if (selected_record() != nullptr) return UiAction::of(Kind::OpenInBrowser);
    } else if (is_char(key, U'q')) {
        return UiAction::of(Kind::Quit);
    }
    return UiAction::none();
}

UiAction LedgerState::sheet_key(const KeyEvent& key) {
    // Tabs, their reload and the incident actions exist only for incidents; on other tables those
    // keys fall through to no action.
    const bool incident = is_incident_table();
    if (is(key, KeyCode::Left) || is(key, KeyCode::Esc) || is_char(key, U'h')) {
        overlay = overlay::Ledger{};
        // Reset on leaving, so the next sheet opens at its top.
        sheet_scroll = 0;
    } else if (is(key, KeyCode::Up) || is_char(key, U'k')) {
        sheet_scroll = kit::saturating_sub(sheet_scroll, 1);
    } else if (is(key, KeyCode::Down) || is_char(key, U'j')) {
        sheet_scroll = scroll_down(sheet_scroll, 1, max_detail_scroll());
    } else if (is(key, KeyCode::PageUp)) {
        sheet_scroll = kit::saturating_sub(sheet_scroll, 8);
    } else if (is(key, KeyCode::PageDown)) {
        sheet_scroll = scroll_down(sheet_scroll, 8, max_detail_scroll());
    } else if (is(key, KeyCode::Home) || is_char(key, U'g')) {
        sheet_scroll = 0;
    } else if (is(key, KeyCode::End) || is_char(key, U'G')) {
        sheet_scroll = max_detail_scroll();
    } else if (incident && is(key, KeyCode::Tab)) {
        return switch_tab(static_cast<std::uint8_t>((current_tab + 1) % 4), false);
    } else if (incident && is(key, KeyCode::BackTab)) {
        // Adding 3 modulo 4 is one step back without going negative: tab 0 goes to 3, tab 2 to 1.
        return switch_tab(static_cast<std::uint8_t>((current_tab + 3) % 4), false);
    } else if (incident && key.code == KeyCode::Char && !key.has(kit::kControl) && key.ch >= U'1' &&
               key.ch <= U'4') {
        // The keys 1 to 4 become the tab indexes 0 to 3.
        return switch_tab(static_cast<std::uint8_t>(key.ch - U'1'), false);
    } else if (incident && is_char(key, U'r')) {
        return switch_tab(current_tab, true);
    } else if (incident && is_char(key, U'a')) {
        UiAction a = UiAction::of(Kind::OpenIncidentActions);
        a.from_sheet = true;
        return a;
    } else if (is_char(key, U'o')) {
        return UiAction::of(Kind::OpenInBrowser);
    } else if (is_char(key, U'?')) {
        // The flag makes closing the help return to the sheet, not the ledger.
        overlay = overlay::Help{true};
    } else if (is_char(key, U'q')) {
        return UiAction::of(Kind::Quit);
    }
    return UiAction::none();
}

UiAction LedgerState::prompt_key(const KeyEvent& key) {
    std::string* text = nullptr;
    // The number tells apply_prompt which prompt was confirmed: 0 table, 1 query, 2 search. The
    // two functions must agree on it.
    std::size_t which = 0;
    if (auto* p = std::get_if<overlay::TablePrompt>(&overlay)) {
        text = &p->text;
        which = 0;
    } else if (auto* q = std::get_if<overlay::QueryPrompt>(&overlay)) {
        text = &q->text;
        which = 1;
    } else if (auto* s = std::get_if<overlay::SearchPrompt>(&overlay)) {
        text = &s->text;
        which = 2;
    } else {
        return UiAction::none();
    }
    // Text comes first, so letters that are commands elsewhere, such as q, are typed here; Esc is
    // the way out, and it drops what was typed.
    if (is_text_key(key)) {
        append_char(*text, key.ch);
    } else if (is(key, KeyCode::Backspace)) {
        remove_last_char(*text);
    } else if (is(key, KeyCode::Esc)) {
        overlay = overlay::Ledger{};
    } else if (is(key, KeyCode::Enter)) {
        // Copied before the overlay is replaced, because the pointer leads into the prompt that
        // the next line destroys.
        std::string value = trimmed(*text);
        overlay = overlay::Ledger{};
        return apply_prompt(which, std::move(value));
    }
    return UiAction::none();
}

// A new table or query changes what the platform is asked for and so reloads from offset 0; a
// search only narrows the records already loaded and sends nothing.
UiAction LedgerState::apply_prompt(std::size_t which, std::string text) {
    if (which == 0) {
        if (text.empty()) {
            status = StatusMessage::error("Enter a table name, such as incident or cmdb_ci.");
            return UiAction::none();
        }
        // Checked before anything is changed, so a refused name leaves the current table, query
        // and position as they were.
        if (auto valid = api::client::validate_table_name(text); !valid) {
            status = StatusMessage::error(valid.error().display());
            return UiAction::none();
        }
        table = std::move(text);
        auto view = incident::default_view_query(table);
        // The old query belonged to the old table, so it gives way to the new table's default
        // view, or to none when there is no default. The search goes too.
        query = view ? std::optional<std::string>(std::string(*view)) : std::nullopt;
        search.reset();
        offset = 0;
        select(0);
        begin_loading();
        return UiAction::of(Kind::ReloadLedger);
    }
    if (which == 1) {
        // An empty text removes the query rather than sending a blank one.
        query = text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
        offset = 0;
        select(0);
        begin_loading();
        return UiAction::of(Kind::ReloadLedger);
    }
    search = text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
    // Counted after the new search is set, so that an empty result clears the selection instead of
    // pointing at a row that is not there.
    const std::size_t visible = visible_count();
    select(visible == 0 ? std::nullopt : std::optional<std::size_t>(0));
    sheet_scroll = 0;
    // The selected record may now be a different one, so the detail held for the previous one is
    // dropped along with its scroll position.
    reset_detail();
    if (search) {
        status = search_summary();
    } else if (!records.empty()) {
        status = StatusMessage::success(fmt::format(
            "Showing all {} loaded record{}", records.size(), records.size() == 1 ? "" : "s"));
    } else {
        status = StatusMessage::info("No records match this view. Press / to change the query.");
    }
    return UiAction::none();
}

UiAction LedgerState::chooser_key(const KeyEvent& key, overlay::ActionChooser& chooser) {
    auto choose = [&]() -> UiAction {
        // A read-only profile is stopped before any typing, and the chooser stays open. The review
        // checks again before it asks for the write.
        if (read_only) {
            status = StatusMessage::error(
                fmt::format("Write operation blocked: profile '{}' is read-only.", profile));
            return UiAction::none();
        }
        const actions::ActionKind kind = actions::kind_at(chooser.index);
        status = StatusMessage::info(fmt::format(
            "Enter details for {}; nothing changes until review.", actions::lowercase_title(kind)));
        // The form takes its own copy of the target first, since the chooser is destroyed when the
        // overlay is replaced on the next line.
        auto form = actions::new_action_form(kind, chooser.target);
        overlay = overlay::ActionForm{std::move(form)};
        return UiAction::none();
    };
    if (is(key, KeyCode::Up) || is_char(key, U'k')) {
        // Adding 2 modulo 3 is one step up with wrap-around: item 0 goes to 2, item 1 to 0.
        chooser.index = static_cast<std::uint8_t>((chooser.index + 2) % 3);
    } else if (is(key, KeyCode::Down) || is_char(key, U'j')) {
        chooser.index = static_cast<std::uint8_t>((chooser.index + 1) % 3);
    } else if (is(key, KeyCode::Enter)) {
        return choose();
    } else if (key.code == KeyCode::Char && !key.has(kit::kControl) && key.ch >= U'1' &&
               key.ch <= U'3') {
        // A digit both selects and opens the item, with no Enter needed.
        chooser.index = static_cast<std::uint8_t>(key.ch - U'1');
        return choose();
    } else if (is(key, KeyCode::Esc) || is_char(key, U'q')) {
        if (chooser.target.from_sheet()) {
            overlay = overlay::Sheet{};
        } else {
            overlay = overlay::Ledger{};
        }
    }
    return UiAction::none();
}

UiAction LedgerState::form_key(const KeyEvent& key, overlay::ActionForm& current) {
    actions::ActionForm& form = current.form;
    // Without fields there is nothing to edit, and the size minus one and the modulo below would
    // both go wrong on a count of zero.
    if (form.fields.empty()) return UiAction::none();
    form.field_index = std::min(form.field_index, form.fields.size() - 1);
    actions::FormField& field = form.fields[form.field_index];
    const std::size_t count = form.fields.size();

    // Tested before the movement keys, so j, k and q are typed into the field; moving needs Tab or
    // the arrows.
    if (is_text_key(key)) {
        append_char(field.value, key.ch);
    } else if (key.code == KeyCode::Char && key.has(kit::kControl)) {
        // Ctrl+U empties the current field; other Control characters are ignored rather than
        // typed.
        if (key.ch == U'u') field.value.clear();
    } else if (is(key, KeyCode::Backspace)) {
        remove_last_char(field.value);
    } else if (is(key, KeyCode::Tab) || is(key, KeyCode::Down)) {
        form.field_index = (form.field_index + 1) % count;
    } else if (is(key, KeyCode::BackTab) || is(key, KeyCode::Up)) {
        // The count is added before subtracting, so the unsigned index cannot wrap below zero:
        // with two fields, index 0 goes to 1.
        form.field_index = (form.field_index + count - 1) % count;
    } else if (is(key, KeyCode::Enter)) {
        // In a single-line field Shift-Enter acts as plain Enter and moves on.
        if (key.has(kit::kShift) && field.multi_line) {
            field.value.push_back('\n');
        } else if (form.field_index + 1 < count) {
            ++form.field_index;
        } else {
            UiAction a = UiAction::of(Kind::PrepareReview);
            // The action carries a copy and the form stays open behind it, so the typed text is
            // still there if preparing the review fails.
            a.form = form.to_review_request();
            return a;
        }
    } else if (is(key, KeyCode::Esc)) {
        // Puts the chooser back on the item this form came from; the numbers must match the order
        // in kind_at. The typed values are not carried along, so choosing the action again starts
        // an empty form.
        std::uint8_t index = 0;
        if (form.kind == actions::ActionKind::Assign) index = 1;
        if (form.kind == actions::ActionKind::Resolve) index = 2;
        // Copied out first, because the form it belongs to is destroyed by the assignment below.
        actions::IncidentTarget target = form.target;
        overlay = overlay::ActionChooser{std::move(target), index};
    }
    return UiAction::none();
}

UiAction LedgerState::review_key(const KeyEvent& key, overlay::Review& current) {
    if (is(key, KeyCode::Up) || is_char(key, U'k')) {
        review_scroll = kit::saturating_sub(review_scroll, 1);
    } else if (is(key, KeyCode::Down) || is_char(key, U'j')) {
        // The limit and the page step are state members that this handler only reads; a review
        // that fits has a limit of 0 and does not move.
        review_scroll = scroll_down(review_scroll, 1, review_max);
    } else if (is(key, KeyCode::PageUp)) {
        review_scroll = kit::saturating_sub(review_scroll, review_page);
    } else if (is(key, KeyCode::PageDown)) {
        review_scroll = scroll_down(review_scroll, review_page, review_max);
    } else if (is(key, KeyCode::Enter)) {
        // The last check before the write action is returned; on a read-only profile the review
        // stays open with the error.
        if (read_only) {
            status = StatusMessage::error(
                fmt::format("Write operation blocked: profile '{}' is read-only.", profile));
            return UiAction::none();
        }
        UiAction a = UiAction::of(Kind::ApplyWrite);
        // The whole review travels with the action, so the update that is written is the one shown
        // here.
        a.review = current.review;
        return a;
    } else if (is(key, KeyCode::Left) || is(key, KeyCode::Esc) || is_char(key, U'h')) {
        review_scroll = 0;
        // Going back rebuilds the form with its text and field position, as a copy made before the
        // review is destroyed. The scroll is reset so that the next review starts at its top.
        actions::ActionForm form = current.review.form();
        overlay = overlay::ActionForm{std::move(form)};
    } else if (is_char(key, U'q')) {
        review_scroll = 0;
        // Read before the overlay changes, as the review does not survive that. Unlike Esc, q
        // gives up the action and its typed text and returns to where it was opened.
        const bool from_sheet = current.review.target.from_sheet();
        if (from_sheet) {
            overlay = overlay::Sheet{};
        } else {
            overlay = overlay::Ledger{};
        }
        status = StatusMessage::info("Incident action cancelled; nothing was changed.");
    }
    return UiAction::none();
}

}  // namespace korvane::tui::state
