#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading what Windows PowerShell hands back from the bridge script: its standard output, which
// arrives as UTF-16LE or UTF-8 depending on the PowerShell and the console, the marker lines in
// it, and its error stream, plain or in PowerShell's CLIXML serialisation.

namespace korvane::browser {

inline constexpr std::string_view kBridgeReadyMarker = "KORVANE_BRIDGE_READY";
inline constexpr std::string_view kForbiddenMarker = "KORVANE_FORBIDDEN";
inline constexpr std::string_view kResultPrefix = "KORVANE_RESULT:";
inline constexpr std::string_view kErrorPrefix = "KORVANE_ERROR:";

/// The message of an error line that cannot be decoded.
inline constexpr std::string_view kUnreadableBridgeError =
    "the Windows browser bridge returned an unreadable error";

/// PowerShell output as UTF-8 text. The bytes are UTF-16LE when they start with FF FE, or when
/// there are at least 4 and zero bytes at odd offsets make up at least a quarter of them; then a
/// leading FF FE is dropped, an odd last byte ignored and unpaired surrogates replaced by
/// U+FFFD. Otherwise they are UTF-8 with invalid sequences replaced.
std::string decode_powershell_output(std::string_view bytes);

/// The lines of decoded output: split at "\n", one trailing "\r" removed from each, a final
/// empty line not counted. The views point into `text`.
std::vector<std::string_view> bridge_output_lines(std::string_view text);

/// The message of the first line that starts with "KORVANE_ERROR:": the rest of the line
/// decoded as padded standard Base64, then as UTF-8, trimmed and cut to 500 characters; the
/// unreadable-error text when any step fails or nothing is left. None without such a line.
std::optional<std::string> bridge_error_line(std::string_view text);

/// The error stream as one message, possibly empty. A CLIXML stream ("#< CLIXML" after leading
/// white space) gives the texts of its `<S S="Error">` elements with "_xHHHH_" escapes and XML
/// entities decoded, each trimmed, the non-empty ones joined by "\n"; anything else gives the
/// whole text trimmed. Either way cut to its first 500 characters.
std::string bridge_stderr_message(std::string_view bytes);

/// True when some line equals "KORVANE_BRIDGE_READY" exactly.
bool is_bridge_ready_marker(std::string_view text);

/// True when some line equals "KORVANE_FORBIDDEN" exactly.
bool is_forbidden_marker(std::string_view text);

}  // namespace korvane::browser
