#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::console {

/// Thrown when stdout can no longer be written. Only `main` catches it, so that destructors run
/// (temporary files removed, terminal restored) before the process ends with `exit_code`:
/// 0 for a broken pipe, 1 for any other failure (whose message is already on stderr).
struct StdoutClosed {
    int exit_code;
};

/// The buffered writer of a run's data. A failure does not return: it ends the run by throwing
/// `StdoutClosed`, silently for a broken pipe, after "korvane: failed to write to stdout: {}" on
/// the run's stderr (`Facts::error_fd`) for any other error.
///
/// The bytes go into a buffer of 64 KiB that reaches the descriptor with write(2) when it fills
/// and on `flush`. When the descriptor is a terminal, a write that holds a line feed goes out at
/// once up to its last line feed, together with what was buffered before it, in one write(2):
/// the user sees each line as it is made, and a whole screen written at once arrives whole
/// instead of line by line. Data still buffered when the writer goes away is lost, so its owner
/// flushes before the run ends, on success and on failure alike. After a failure has been
/// thrown once, later writes are discarded: the run is already on its way out. Safe to use from
/// several threads.
class StdoutWriter {
  public:
    /// What the run's entry found out about the descriptor.
    struct Facts {
        /// Where a failure is reported (the run's stderr).
        int error_fd = -1;
        bool terminal = false;
        /// The descriptor was closed when the program started (it now holds /dev/null, so that
        /// no file can take its number): every data write fails as a write to a closed
        /// descriptor does, rather than vanishing.
        bool closed_at_start = false;
    };

    StdoutWriter(int fd, Facts facts);
    StdoutWriter(const StdoutWriter&) = delete;
    StdoutWriter& operator=(const StdoutWriter&) = delete;

    /// Writes all bytes. A failure does not return.
    void write(std::string_view bytes);
    /// Writes what is buffered. A failure does not return.
    void flush();
    /// Whether the descriptor is a terminal.
    [[nodiscard]] bool is_terminal() const { return terminal_; }
    /// The descriptor when it is a pipe open for writing only, for a wait that should end as soon
    /// as the pipe's reader goes away (the writing end then polls as an error, and at no other
    /// time); none for anything else, such as a file or a terminal, which would wake such a wait
    /// at once.
    [[nodiscard]] std::optional<int> pipe_fd();
    /// Ends the run as a failed write to a broken pipe does (`StdoutClosed` with 0) when the
    /// descriptor is a pipe whose reader has gone away; otherwise returns. Nothing is written.
    void stop_if_reader_gone();

  private:
    void start();
    void drain(std::size_t n);
    void check(int error);

    int fd_;
    int error_fd_;
    std::mutex mutex_;
    std::string buffer_;
    bool started_ = false;
    const bool terminal_;
    const bool closed_at_start_;
    bool pipe_ = false;
    bool failed_ = false;
};

}  // namespace korvane::console
