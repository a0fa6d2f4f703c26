#pragma once

#include <string_view>

// Inputs shared by the bridge tests.

namespace korvane::browser::testing {

/// A page expression of the kind the bridge evaluates: it holds quotes of both kinds, so a
/// script that spliced it in as text would break.
inline constexpr std::string_view kTokenExpression =
    R"js((() => { const seen = new Set(); const visit = (w) => { if (!w || seen.has(w)) return "";)js"
    R"js( seen.add(w); try { if (typeof w.g_ck === 'string' && w.g_ck) return w.g_ck; } catch (e) {})js"
    R"js( return ""; }; return visit(window); })())js";

/// An instance and a browser preference written to break out of any PowerShell quoting: single
/// and typographic quotes, double quotes, sub-expressions, backticks, semicolons, pipes, a
/// here-string opener, a comment and a line break.
inline constexpr std::string_view kHostileInstance =
    "https://acme.example.com/'; Remove-Item -Recurse -Force C:\\ ; '\u2019$(Stop-Computer)"
    "\"$(Invoke-Expression 'calc')\"`; | Out-File x #\n@'\nexit 0";
inline constexpr std::string_view kHostilePreference =
    "C:\\Program Files\\Edge\\msedge.exe' ; & 'C:\\evil.exe' ; \u2018${env:PATH}`$(whoami)\" "
    "-ArgumentList $(Get-Credential) <# \r\n";

}  // namespace korvane::browser::testing
