#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "console/prompt.hpp"
#include "util/cli_error.hpp"
#include "vocab/auth_method.hpp"

namespace korvane::auth {

/// The entries of the sign-in method menu, in the order shown.
inline constexpr std::array<std::pair<std::string_view, AuthMethod>, 4> kMethodMenu = {{
    {"Browser sign-in (SSO, no administrator setup)", AuthMethod::Browser},
    {"Managed OAuth application", AuthMethod::OAuth},
    {"Korvane username and password", AuthMethod::Basic},
    {"Access token", AuthMethod::Bearer},
}};

/// The single-choice menu "How do you sign in?" on stderr, the cursor on the first entry: the
/// arrow keys move (wrapping round), Enter chooses; Escape does nothing. Afterwards the menu is
/// replaced by the question and the chosen entry. Only for a terminal on stdin (the caller
/// checks). Error: Unexpected "failed to choose authentication: {}".
/// Ctrl-C (the key, or SIGINT, SIGTERM, SIGHUP or SIGQUIT from elsewhere) restores the terminal
/// and returns `CliError::stopped` with the signal.
Result<AuthMethod> choose_sign_in_method(const console::Console& console);

}  // namespace korvane::auth
