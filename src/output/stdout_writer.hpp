#pragma once

#include <string_view>

namespace korvane::output {

/// Thrown when stdout can no longer be written. Only `main` catches it, so that destructors run
/// (temporary files removed, terminal restored) before the process ends with `exit_code`:
/// 0 for a broken pipe, 1 for any other failure (whose message is already on stderr).
struct StdoutClosed {
    int exit_code;
};

/// Writes all bytes to stdout. A failure does not return (see `handle_stdout_error`).
void write_stdout(std::string_view bytes);

/// Flushes stdout. A failure does not return.
void flush_stdout();

/// Ends the run for a failed stdout write or flush: a broken pipe silently, any other error
/// after "korvane: failed to write to stdout: {}" on stderr. Throws `StdoutClosed`.
[[noreturn]] void handle_stdout_error(int error);

}  // namespace korvane::output
