#include "console/stdout_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace korvane::console {
namespace {

// Large enough that a list of 100,000 records piped into another program costs a few thousand
// write calls, not one per line.
constexpr std::size_t kCapacity = 64 * 1024;

int write_all(int fd, std::string_view bytes) {
    auto written = util::write_all(fd, bytes);
    return written ? 0 : written.error();
}

[[noreturn]] void handle_stdout_error(int error, int error_fd) {
    if (error == EPIPE) throw StdoutClosed{0};
    std::string line = "korvane: failed to write to stdout: " + util::os_error_text(error) + "\n";
    // Nowhere is left to report a failure of stderr itself.
    if (error_fd >= 0) (void)util::write_all(error_fd, line);
    throw StdoutClosed{1};
}

}  // namespace

StdoutWriter::StdoutWriter(int fd, Facts facts)
    : fd_(fd),
      error_fd_(facts.error_fd),
      terminal_(facts.terminal),
      closed_at_start_(facts.closed_at_start) {}

void StdoutWriter::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    start();
    // Data for a reader that was never there is lost data, not a success.
    if (closed_at_start_ && !bytes.empty()) check(EBADF);
    if (terminal_) {
        // Never split here: the part up to the last line feed goes out in one piece, however
        // large; only a partial last line waits for its end.
        buffer_.append(bytes);
        const std::size_t end = bytes.rfind('\n');
        if (end != std::string_view::npos) {
            drain(buffer_.size() - (bytes.size() - end - 1));
        } else if (buffer_.size() >= kCapacity) {
            drain(buffer_.size());
        }
        return;
    }
    if (buffer_.size() + bytes.size() > kCapacity) {
        drain(buffer_.size());
        if (bytes.size() >= kCapacity) {
            check(write_all(fd_, bytes));
            return;
        }
    }
    buffer_.append(bytes);
}

void StdoutWriter::flush() {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    drain(buffer_.size());
}

std::optional<int> StdoutWriter::pipe_fd() {
    std::lock_guard lock(mutex_);
    start();
    if (!pipe_) return std::nullopt;
    return fd_;
}

void StdoutWriter::stop_if_reader_gone() {
    std::lock_guard lock(mutex_);
    start();
    if (!pipe_ || failed_) return;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) {
        failed_ = true;
        buffer_.clear();
        handle_stdout_error(EPIPE, error_fd_);
    }
}

void StdoutWriter::start() {
    if (started_) return;
    started_ = true;
    struct stat st {};
    // Only a pipe open for writing alone: one open for reading too would also poll readable
    // while it holds data, and wake a wait on it for nothing.
    const int flags = ::fcntl(fd_, F_GETFL);
    pipe_ = !terminal_ && ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode) && flags >= 0 &&
            (flags & O_ACCMODE) == O_WRONLY;
    buffer_.reserve(kCapacity);
}

// Writes the first `n` buffered bytes.
void StdoutWriter::drain(std::size_t n) {
    if (n == 0) return;
    int error = write_all(fd_, std::string_view(buffer_).substr(0, n));
    buffer_.erase(0, n);
    check(error);
}

void StdoutWriter::check(int error) {
    if (error == 0) return;
    failed_ = true;
    buffer_.clear();
    handle_stdout_error(error, error_fd_);
}

}  // namespace korvane::console
