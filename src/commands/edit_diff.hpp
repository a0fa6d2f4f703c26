#pragma once

#include <string>
#include <string_view>

namespace korvane::commands {

/// The unified line diff from `old_text` (the form as written) to `new_text` (as edited):
/// "--- current" and "+++ edit" headers, then hunks with two lines of context, hunks whose
/// contexts touch merged into one, "\ No newline at end of file" after a shown last line that
/// lacks one. Equal texts give the empty text. Never fails.
std::string edit_diff(std::string_view old_text, std::string_view new_text);

}  // namespace korvane::commands
