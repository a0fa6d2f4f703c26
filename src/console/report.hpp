#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/streams.hpp"
#include "util/cli_error.hpp"

namespace korvane::console {

/// The remediation hint for an error, chosen by the first matching rule: a missing-setup message
/// ("No Korvane instance configured", "No password configured", ...) of any kind gives the init
/// hint; so does an Auth error saying "and the credential was not sent there" (a redirect to
/// another origin, see `client::error_from_response`); an Auth error mentioning "appears to
/// use" and "SSO" the browser-method hint; one mentioning "browser session" the browser sign-in
/// hint; any other Auth error the login hint; RateLimit the wait hint; anything else none.
/// Substring tests are case-sensitive.
std::optional<std::string> error_hint(const CliError& error);

/// The report `report_error` writes. Machine form: one compact line
/// {"error":{"kind":..,"message":..,"remediation":..|null}}. Text form: "error: {message}", for
/// an Http error with a plain cause (`HttpFailure::reason`) a line "reason: {cause}", and, with
/// a hint, an empty line and "Try: {hint}"; control characters in the message other than line
/// feed and tab become spaces there, since it may carry text from the platform, and so do line
/// feeds, U+2028 and U+2029 in a message marked as one line (`CliError::as_one_line`) and in the
/// cause, which always stays on its one line.
std::string error_report(const CliError& error, bool machine);

/// `text` as the text form of a report shows it: control characters other than line feed and
/// tab become spaces, invalid UTF-8 becomes U+FFFD. For reports made elsewhere (the parser's
/// usage errors), which quote what the user typed.
std::string report_text(std::string_view text);

/// Writes the error report on stderr. It neither exits nor fails: a failed write to stderr
/// has nowhere to be reported.
void report_error(Streams& io, const CliError& error, bool machine);

}  // namespace korvane::console
