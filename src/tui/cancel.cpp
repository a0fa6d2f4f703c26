/*
 * Sorts an error by its stop: cancel key, other stop, or none, where both answers are false.
 */
#include "tui/cancel.hpp"

namespace korvane::tui::cancel {

bool is_cancelled(const CliError& error) { return error.stop() && error.stop()->is_cancel_key(); }

bool ends_workspace(const CliError& error) { return error.stop() && !is_cancelled(error); }

}  // namespace korvane::tui::cancel
