/*
 * Sends a run's output to real descriptors or into strings in memory, through one interface. The
 * two factories set exactly one of `writer_` and `capture_`, and the output methods branch on
 * `writer_`, using `capture_` unchecked when it is null. A moved-from object has neither, so it
 * may only be destroyed or assigned to. With a writer, stdout passes through it while stderr goes
 * straight to `err_`, so earlier stdout data that must appear before a message needs a
 * `flush_stdout` first.
 */
#include "console/streams.hpp"

#include "util/fd_io.hpp"
#include "util/terminal.hpp"

namespace korvane::console {

// Lives on the heap so that a `Streams` can move although a mutex cannot. The one mutex guards
// both strings.
struct Streams::Capture {
    mutable std::mutex mutex;
    std::string out;
    std::string err;
    // Set before the capture is handed out and not changed here afterwards, hence read without the
    // lock.
    bool stdout_terminal = false;
};

Streams::Streams(std::unique_ptr<StdoutWriter> writer, std::unique_ptr<Capture> capture)
    : writer_(std::move(writer)), capture_(std::move(capture)) {}

// Defaulted here rather than in the header, because destroying the `unique_ptr<Capture>` needs the
// complete type.
Streams::Streams(Streams&&) noexcept = default;
Streams& Streams::operator=(Streams&&) noexcept = default;
Streams::~Streams() = default;

Streams Streams::standard(const Standard& d) {
    Streams streams(std::make_unique<StdoutWriter>(
                        d.out, StdoutWriter::Facts{.error_fd = d.err,
                                                   .terminal = d.out_terminal,
                                                   .closed_at_start = d.out_closed_at_start}),
                    nullptr);
    streams.in_ = d.in;
    streams.out_ = d.out;
    streams.err_ = d.err;
    streams.in_terminal_ = d.in_terminal;
    streams.stderr_terminal_ = d.err_terminal;
    return streams;
}

Streams Streams::capture(bool stdout_terminal, bool stderr_terminal) {
    auto capture = std::make_unique<Capture>();
    capture->stdout_terminal = stdout_terminal;
    // The null writer selects the memory branch everywhere; the three descriptors stay -1.
    Streams streams(nullptr, std::move(capture));
    streams.stderr_terminal_ = stderr_terminal;
    return streams;
}

void Streams::write_stdout(std::string_view bytes) {
    if (writer_) {
        writer_->write(bytes);
        return;
    }
    std::lock_guard lock(capture_->mutex);
    capture_->out.append(bytes);
}

void Streams::flush_stdout() {
    if (writer_) writer_->flush();
}

void Streams::write_stderr(std::string_view bytes) {
    if (writer_) {
        (void)util::write_all(err_, bytes);
        return;
    }
    std::lock_guard lock(capture_->mutex);
    capture_->err.append(bytes);
}

void Streams::write_stderr_what_fits(std::string_view bytes) {
    if (writer_) {
        (void)util::write_what_fits(err_, bytes);
        return;
    }
    write_stderr(bytes);
}

std::optional<util::Stop> Streams::write_stderr_waiting(std::string_view bytes,
                                                        const util::Waiter& waiter,
                                                        std::span<util::StopSource* const> stops,
                                                        std::optional<util::SteadyTime> deadline) {
    if (!writer_) {
        // Appending to memory does not wait, so the stops and the deadline are not consulted.
        write_stderr(bytes);
        return std::nullopt;
    }
    auto written = util::write_all_waiting(waiter, err_, bytes, stops, deadline);
    if (!written) {
        // Only a stop is passed on: a caller cannot tell any other error from a complete write.
        if (const auto* stop = std::get_if<util::Stop>(&written.error())) return *stop;
    }
    return std::nullopt;
}

bool Streams::stdout_is_terminal() const {
    return writer_ ? writer_->is_terminal() : capture_->stdout_terminal;
}

std::optional<int> Streams::stdout_pipe() {
    if (!writer_) return std::nullopt;
    return writer_->pipe_fd();
}

void Streams::stop_if_stdout_closed() {
    if (writer_) writer_->stop_if_reader_gone();
}

bool Streams::stderr_is_terminal() const { return stderr_terminal_; }

int Streams::terminal_output_fd() const { return writer_ && writer_->is_terminal() ? out_ : -1; }

std::optional<std::size_t> Streams::terminal_columns() const {
    if (!writer_) return std::nullopt;
    const std::pair<int, bool> candidates[] = {
        {out_, writer_->is_terminal()}, {err_, stderr_terminal_}, {in_, in_terminal_}};
    for (const auto& [fd, terminal] : candidates) {
        if (!terminal) continue;
        // A terminal whose size cannot be read gives way to the next candidate. With stdout piped
        // and stderr a terminal, stderr's width is the answer.
        if (auto size = util::terminal_size(fd)) return size->columns;
    }
    return std::nullopt;
}

std::string Streams::captured_stdout() const {
    if (!capture_) return {};
    std::lock_guard lock(capture_->mutex);
    // The copy is made before the lock is released.
    return capture_->out;
}

std::string Streams::captured_stderr() const {
    if (!capture_) return {};
    std::lock_guard lock(capture_->mutex);
    return capture_->err;
}

}  // namespace korvane::console
