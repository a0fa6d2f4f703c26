#pragma once

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "console/stdout_writer.hpp"
#include "util/stop.hpp"
#include "util/wait.hpp"

namespace korvane::console {

/// Where one run's bytes go: its data to a stdout writer, its messages (status lines, prompts,
/// the spinner, the error report) to stderr. The program's entry makes the one for the process
/// and lends it to everything that prints, so that nothing writes to the descriptors behind its
/// back: tests capture a run without forking, and the terminal UI owns the terminal while it
/// runs. Safe to use from several threads (the spinner draws from its own).
class Streams {
  public:
    /// The standard descriptors of the process as its entry found them.
    struct Standard {
        int in = -1;
        int out = -1;
        int err = -1;
        bool in_terminal = false;
        bool out_terminal = false;
        bool err_terminal = false;
        /// Stdout was closed when the program started (see `StdoutWriter::Facts`).
        bool out_closed_at_start = false;
    };

    /// The process's own: data through a `StdoutWriter` on `out`, messages straight to `err`,
    /// input from `in`. The entry makes the one of the process.
    static Streams standard(const Standard& descriptors);
    /// Output kept in memory, as if written to descriptors that are terminals or not as said;
    /// no input.
    static Streams capture(bool stdout_terminal = false, bool stderr_terminal = false);

    Streams(Streams&&) noexcept;
    Streams& operator=(Streams&&) noexcept;
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    ~Streams();

    /// Data. A failure does not return (see `StdoutWriter`).
    void write_stdout(std::string_view bytes);
    /// Formats in memory, then writes the whole text with one `write_stdout`.
    template <typename... Args>
    void print_stdout(fmt::format_string<Args...> format, Args&&... args) {
        fmt::memory_buffer buffer;
        fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
        write_stdout(std::string_view(buffer.data(), buffer.size()));
    }
    /// Writes the buffered data. A failure does not return.
    void flush_stdout();

    /// Messages, all bytes at once (unbuffered). A failure is ignored: stderr is where failures
    /// are reported, so there is nowhere left to report its own.
    void write_stderr(std::string_view bytes);
    /// Messages that may be lost, such as a spinner's frame that the next one redraws: what
    /// stderr takes now without sleeping (see `util::write_what_fits`); the rest is dropped, as
    /// is a failure. A capture keeps all of it.
    void write_stderr_what_fits(std::string_view bytes);
    /// Messages, as `write_stderr`, from a writer that must stay stoppable however slowly stderr
    /// is read (a prompt on a terminal that stopped reading): each piece goes out once `waiter`
    /// says stderr has room, and the rest is dropped when a stop of `stops` ends a wait (that
    /// stop is returned) or `deadline` passes. A failure is ignored, as there.
    std::optional<util::Stop> write_stderr_waiting(std::string_view bytes,
                                                   const util::Waiter& waiter,
                                                   std::span<util::StopSource* const> stops,
                                                   std::optional<util::SteadyTime> deadline);

    [[nodiscard]] bool stdout_is_terminal() const;
    /// Stdout's descriptor when it is a pipe (see `StdoutWriter::pipe_fd`); none for a capture.
    [[nodiscard]] std::optional<int> stdout_pipe();
    /// Ends the run as a broken pipe does when stdout is a pipe whose reader has gone away (see
    /// `StdoutWriter::stop_if_reader_gone`); otherwise returns.
    void stop_if_stdout_closed();
    [[nodiscard]] bool stderr_is_terminal() const;

    /// Standard input: its descriptor (-1 when there is none, as in a capture without input),
    /// which whoever reads it owns for the time of its read, and whether it is a terminal.
    [[nodiscard]] int input_fd() const { return in_; }
    [[nodiscard]] bool stdin_is_terminal() const { return in_terminal_; }
    /// The descriptor of the terminal that stdout is, for the full-screen workspace, which writes
    /// its frames itself; -1 when stdout is not a terminal or is a capture.
    [[nodiscard]] int terminal_output_fd() const;
    /// The width of the terminal, from the first of stdout, stderr and stdin that is one; none
    /// when none is (or for a capture, unless given).
    [[nodiscard]] std::optional<std::size_t> terminal_columns() const;

    /// What a capture received so far (empty for the standard streams).
    [[nodiscard]] std::string captured_stdout() const;
    [[nodiscard]] std::string captured_stderr() const;

  private:
    struct Capture;
    Streams(std::unique_ptr<StdoutWriter> writer, std::unique_ptr<Capture> capture);

    std::unique_ptr<StdoutWriter> writer_;
    std::unique_ptr<Capture> capture_;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool in_terminal_ = false;
    bool stderr_terminal_ = false;
};

}  // namespace korvane::console
