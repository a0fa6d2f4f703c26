/*
 * Builds each message as one string, line feed included, and hands it to stderr in a single call;
 * quiet returns before anything is built, while highlight just returns text and ignores quiet.
 */
#include "console/status.hpp"

namespace korvane::console {
namespace {

std::string success_line(const OutputSettings& settings, std::string_view text) {
    // The reset comes before the space, so the text after the check mark keeps the terminal's
    // default colour.
    std::string line = settings.colour ? "\x1b[32m\xe2\x9c\x93\x1b[0m " : "\xe2\x9c\x93 ";
    line += text;
    line += '\n';
    return line;
}

}  // namespace

void status(Streams& io, const OutputSettings& settings, std::string_view text) {
    if (settings.quiet) return;
    std::string line(text);
    line += '\n';
    io.write_stderr(line);
}

void success(Streams& io, const OutputSettings& settings, std::string_view text) {
    if (settings.quiet) return;
    io.write_stderr(success_line(settings, text));
}

std::string highlight(const OutputSettings& settings, std::string_view text) {
    if (!settings.colour) return std::string(text);
    std::string out = "\x1b[1;36m";
    out += text;
    out += "\x1b[0m";
    return out;
}

}  // namespace korvane::console
