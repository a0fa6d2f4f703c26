/*
 * Routes a run's data and messages either to descriptors 1 and 2 or into two strings in memory.
 * The factories set one of `writer_` and `capture_` and leave the other null, and the methods
 * branch on which one is set. Captured text is guarded by a mutex, so it can be read while another
 * thread still writes.
 */
#include "output/streams.hpp"

#include <unistd.h>

#include "util/fd_io.hpp"
#include "util/terminal.hpp"

namespace korvane::output {

struct Streams::Capture {
    mutable std::mutex mutex;
    std::string out;
    std::string err;
    bool stdout_terminal = false;
};

Streams::Streams(std::unique_ptr<StdoutWriter> writer, std::unique_ptr<Capture> capture)
    : writer_(std::move(writer)), capture_(std::move(capture)) {}

// Defaulted here rather than in the header, because destroying the `unique_ptr` to `Capture` needs
// the complete type. A moved-from object has both pointers null and must not be written to.
Streams::Streams(Streams&&) noexcept = default;
Streams& Streams::operator=(Streams&&) noexcept = default;
Streams::~Streams() = default;

Streams Streams::standard() {
    Streams streams(std::make_unique<StdoutWriter>(STDOUT_FILENO), nullptr);
    streams.stderr_terminal_ = util::is_terminal(STDERR_FILENO);
    return streams;
}

Streams Streams::capture(bool stdout_terminal, bool stderr_terminal) {
    auto capture = std::make_unique<Capture>();
    capture->stdout_terminal = stdout_terminal;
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

// A capture has nothing to flush, since each write appends to its string at once.
void Streams::flush_stdout() {
    if (writer_) writer_->flush();
}

void Streams::write_stderr(std::string_view bytes) {
    if (writer_) {
        (void)util::write_all(STDERR_FILENO, bytes);
        return;
    }
    std::lock_guard lock(capture_->mutex);
    capture_->err.append(bytes);
}

bool Streams::stdout_is_terminal() {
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

std::string Streams::captured_stdout() const {
    if (!capture_) return {};
    std::lock_guard lock(capture_->mutex);
    return capture_->out;
}

std::string Streams::captured_stderr() const {
    if (!capture_) return {};
    std::lock_guard lock(capture_->mutex);
    return capture_->err;
}

}  // namespace korvane::output
