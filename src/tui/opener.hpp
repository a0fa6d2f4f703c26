#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvane::tui {

/// Hands a URL to the desktop's opener (`xdg-open`, started without a shell, its standard
/// streams on /dev/null so that nothing it says lands on the workspace's screen). The error is
/// the opener's failure text ("xdg-open: {os error}" or "xdg-open {exit status}").
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace korvane::tui
