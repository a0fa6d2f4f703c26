#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <utility>

namespace korvane::output {

/// Thrown when stdout can no longer be written. Only `main` catches it, so that destructors run
/// (temporary files removed, terminal restored) before the process ends with `exit_code`:
/// 0 for a broken pipe, 1 for any other failure (whose message is already on stderr).
struct StdoutClosed {
    int exit_code;
};

/// Writes all bytes to stdout. A failure does not return (see `handle_stdout_error`).
///
/// The bytes go into one process-wide buffer of 64 KiB that reaches the descriptor with write(2)
/// when it fills and on `flush_stdout`; when stdout is a terminal, every complete line is written
/// at once. Data still buffered when the process ends is lost, so the runner flushes before it
/// exits, on success and on failure alike. After a failure has been thrown once, later writes
/// are discarded: the process is already on its way out.
void write_stdout(std::string_view bytes);

/// Flushes stdout. A failure does not return.
void flush_stdout();

/// Ends the run for a failed stdout write or flush: a broken pipe silently, any other error
/// after "korvane: failed to write to stdout: {}" on stderr. Throws `StdoutClosed`.
[[noreturn]] void handle_stdout_error(int error);

/// Formats in memory, then writes the whole text with one `write_stdout`.
template <typename... Args>
void print_stdout(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer buffer;
    fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
    write_stdout(std::string_view(buffer.data(), buffer.size()));
}

}  // namespace korvane::output
