#include "console/report.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "format/json_text.hpp"
#include "util/text.hpp"

namespace korvane::console {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Line feeds are kept so that the program's own multi-line messages (a configuration parse
// error points at the offending column) stay readable; escape sequences and carriage returns
// are disarmed. A one-line message keeps no line break at all, the line and paragraph
// separators included, which some terminals and viewers break lines at.
std::string shown_text(std::string_view text, bool one_line) {
    std::string decoded = util::utf8_lossy(text);
    std::string out;
    out.reserve(decoded.size());
    std::size_t pos = 0;
    while (pos < decoded.size()) {
        char32_t c = util::next_char(decoded, pos);
        const bool line_break = c == '\n' || c == U'\u2028' || c == U'\u2029';
        if ((util::is_control(c) && c != '\n' && c != '\t') || (one_line && line_break)) {
            out += ' ';
        } else {
            util::append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace

std::string report_text(std::string_view text) { return shown_text(text, false); }

std::optional<std::string> error_hint(const CliError& error) {
    const std::string message = error.display();
    static constexpr std::string_view kMissingSetup[] = {
        "No Korvane instance configured", "No username configured",
        "No credential configured",       "No password configured",
        "No browser session configured",  "No access token configured",
    };
    for (std::string_view marker : kMissingSetup) {
        if (contains(message, marker)) return "run `korvane init` to connect an instance securely";
    }
    switch (error.kind()) {
        case CliError::Kind::Auth:
            // The credential did not reach the server that refused it: a new sign-in would
            // refuse the same way, a profile that points at that server would not.
            if (contains(message, "and the credential was not sent there")) {
                return "run `korvane init` to connect an instance securely";
            }
            if (contains(message, "appears to use") && contains(message, "SSO")) {
                return "retry with `korvane init --method browser`; no OAuth application is "
                       "required";
            }
            if (contains(message, "browser session")) {
                return "run `korvane auth login --method browser` to sign in again";
            }
            return "run `korvane auth login` to refresh your credentials";
        case CliError::Kind::RateLimit:
            return "wait briefly, then retry the command";
        default:
            return std::nullopt;
    }
}

std::string error_report(const CliError& error, bool machine) {
    std::optional<std::string> hint = error_hint(error);
    if (machine) {
        nlohmann::json body = {
            {"kind", error.kind_name()},
            {"message", error.display()},
            {"remediation", hint ? nlohmann::json(*hint) : nlohmann::json(nullptr)},
        };
        nlohmann::json report = {{"error", std::move(body)}};
        return format::json_text(report) + "\n";
    }
    std::string out = "error: " + shown_text(error.display(), error.is_one_line()) + "\n";
    if (const auto& http = error.http_failure(); http && http->reason) {
        out += "reason: " + shown_text(*http->reason, true) + "\n";
    }
    if (hint) out += "\nTry: " + *hint + "\n";
    return out;
}

void report_error(Streams& io, const CliError& error, bool machine) {
    io.write_stderr(error_report(error, machine));
}

}  // namespace korvane::console
