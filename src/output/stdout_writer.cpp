#include "output/stdout_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "util/os_error.hpp"

namespace korvane::output {

// Simple version; the buffered writer replaces it.
void write_stdout(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        handle_stdout_error(errno);
    }
}

void flush_stdout() {
    if (std::fflush(stdout) != 0) handle_stdout_error(errno);
}

void handle_stdout_error(int error) {
    if (error == EPIPE) throw StdoutClosed{0};
    std::string line = "korvane: failed to write to stdout: " + util::os_error_text(error) + "\n";
    std::fputs(line.c_str(), stderr);
    throw StdoutClosed{1};
}

}  // namespace korvane::output
