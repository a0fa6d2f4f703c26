#pragma once

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "output/stdout_writer.hpp"

namespace korvane::output {

/// Where one run's bytes go: its data to a stdout writer, its messages (status lines, prompts,
/// the spinner, the error report) to stderr. The program's entry makes the one for the process
/// and lends it to everything that prints, so that nothing writes to the descriptors behind its
/// back: tests capture a run without forking, and the terminal UI owns the terminal while it
/// runs. Safe to use from several threads (the spinner draws from its own).
class Streams {
  public:
    /// The process's own: data through a `StdoutWriter` on descriptor 1, messages straight to
    /// descriptor 2. Make one per process.
    static Streams standard();
    /// Both kept in memory, as if written to descriptors that are terminals or not as said.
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

    [[nodiscard]] bool stdout_is_terminal();
    /// Stdout's descriptor when it is a pipe (see `StdoutWriter::pipe_fd`); none for a capture.
    [[nodiscard]] std::optional<int> stdout_pipe();
    /// Ends the run as a broken pipe does when stdout is a pipe whose reader has gone away (see
    /// `StdoutWriter::stop_if_reader_gone`); otherwise returns.
    void stop_if_stdout_closed();
    [[nodiscard]] bool stderr_is_terminal() const;

    /// What a capture received so far (empty for the standard streams).
    [[nodiscard]] std::string captured_stdout() const;
    [[nodiscard]] std::string captured_stderr() const;

  private:
    struct Capture;
    Streams(std::unique_ptr<StdoutWriter> writer, std::unique_ptr<Capture> capture);

    std::unique_ptr<StdoutWriter> writer_;
    std::unique_ptr<Capture> capture_;
    bool stderr_terminal_ = false;
};

}  // namespace korvane::output
