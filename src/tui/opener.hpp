#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/environment.hpp"

namespace korvane::tui {

/// Hands a URL to the desktop's opener (`xdg-open`, started without a shell, its standard
/// streams on /dev/null so that nothing it says lands on the workspace's screen, with the run's
/// environment less the program's own `KORVANE_` variables). The error is the opener's failure
/// text ("xdg-open: {os error}" or "xdg-open {exit status}").
std::expected<void, std::string> open_url(const util::Environment& env, std::string_view url);

}  // namespace korvane::tui
