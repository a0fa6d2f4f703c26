#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The PowerShell script that signs in through a Windows browser from WSL. Its source is
// windows_bridge.ps1 beside this file; the build compiles it into the program as constant text,
// so carrying it costs nothing at start-up.

namespace korvane::browser {

/// The script template. It holds the placeholders "__INSTANCE_HEX__", "__BROWSER_HEX__" and
/// "__USER_TOKEN_EXPRESSION_HEX__", each inside a single-quoted PowerShell string.
extern const std::string_view BRIDGE_SCRIPT;

/// The arguments Windows PowerShell is started with: the script arrives on standard input, so
/// nothing of it (and no secret) is ever on a command line.
inline constexpr std::array<std::string_view, 7> kBridgePowerShellArguments = {
    "-NoLogo",
    "-NoProfile",
    "-NonInteractive",
    "-ExecutionPolicy",
    "Bypass",
    "-Command",
    "$script = [Console]::In.ReadToEnd(); & ([ScriptBlock]::Create($script))",
};

/// The bytes as lowercase hexadecimal, two digits per byte.
std::string hex_encode(std::string_view bytes);

/// The template with every occurrence of each placeholder replaced by the hexadecimal of its
/// value: the instance base URL, the raw `KORVANE_BROWSER` value (invalid UTF-8 replaced, the
/// empty text when unset) and the page's user-token expression. Only hexadecimal digits ever
/// reach the script text, so no value can change what PowerShell runs.
std::string build_bridge_script(std::string_view instance,
                                std::optional<std::string_view> browser_value,
                                std::string_view user_token_expression);

}  // namespace korvane::browser
