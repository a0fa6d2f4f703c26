#include "output/stdout_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>

#include "util/os_error.hpp"

namespace korvane::output {
namespace {

// Large enough that a list of 100,000 records piped into another program costs a few thousand
// write calls, not one per line.
constexpr std::size_t kCapacity = 64 * 1024;

// Returns 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

class Writer {
  public:
    void write(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        if (failed_) return;
        start();
        if (buffer_.size() + bytes.size() > kCapacity) {
            drain(buffer_.size());
            if (bytes.size() >= kCapacity) {
                check(write_all(STDOUT_FILENO, bytes));
                return;
            }
        }
        buffer_.append(bytes);
        if (terminal_) {
            // Line-buffered on a terminal, so that the user sees each line as it is made.
            std::size_t end = bytes.rfind('\n');
            if (end != std::string_view::npos) drain(buffer_.size() - (bytes.size() - end - 1));
        }
    }

    void flush() {
        std::lock_guard lock(mutex_);
        if (failed_) return;
        drain(buffer_.size());
    }

  private:
    void start() {
        if (started_) return;
        started_ = true;
        terminal_ = ::isatty(STDOUT_FILENO) == 1;
        buffer_.reserve(kCapacity);
    }

    // Writes the first `n` buffered bytes.
    void drain(std::size_t n) {
        if (n == 0) return;
        int error = write_all(STDOUT_FILENO, std::string_view(buffer_).substr(0, n));
        buffer_.erase(0, n);
        check(error);
    }

    void check(int error) {
        if (error == 0) return;
        failed_ = true;
        buffer_.clear();
        handle_stdout_error(error);
    }

    std::mutex mutex_;
    std::string buffer_;
    bool started_ = false;
    bool terminal_ = false;
    bool failed_ = false;
};

Writer& writer() {
    static Writer instance;
    return instance;
}

}  // namespace

void write_stdout(std::string_view bytes) { writer().write(bytes); }

void flush_stdout() { writer().flush(); }

void handle_stdout_error(int error) {
    if (error == EPIPE) throw StdoutClosed{0};
    std::string line = "korvane: failed to write to stdout: " + util::os_error_text(error) + "\n";
    // Nowhere is left to report a failure of stderr itself.
    (void)write_all(STDERR_FILENO, line);
    throw StdoutClosed{1};
}

}  // namespace korvane::output
