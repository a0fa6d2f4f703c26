/*
 * Writes short messages for people to stderr and adds colour codes when the settings allow it.
 * `status` and `success` build the whole line first and then hand it over in one call.
 */
#include "output/status.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace korvane::output {
namespace {

std::string success_line(const OutputSettings& settings, std::string_view text) {
    // The reset code follows the check mark, so the text after it keeps the terminal's normal
    // colour.
    std::string line = settings.colour ? "\x1b[32m\xe2\x9c\x93\x1b[0m " : "\xe2\x9c\x93 ";
    line += text;
    line += '\n';
    return line;
}

}  // namespace

void write_stderr(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        // An interrupted write is tried again; other errors end the loop and drop the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void status(const OutputSettings& settings, std::string_view text) {
    if (settings.quiet) return;
    std::string line(text);
    line += '\n';
    write_stderr(line);
}

void success(const OutputSettings& settings, std::string_view text) {
    if (settings.quiet) return;
    write_stderr(success_line(settings, text));
}

std::string highlight(const OutputSettings& settings, std::string_view text) {
    // `quiet` plays no part here, since nothing is written: the caller gets the text back.
    if (!settings.colour) return std::string(text);
    std::string out = "\x1b[1;36m";
    out += text;
    out += "\x1b[0m";
    return out;
}

}  // namespace korvane::output
