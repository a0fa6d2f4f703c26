/*
 * Observes StdoutWriter from outside the process: each case forks a child whose stdout is a full
 * device, a pipe or a pseudo-terminal, and the parent checks what arrives and when. The child
 * reports a StdoutClosed through its exit status and its messages through a stderr pipe. Where
 * timing matters, the child signals on the ready pipe and then waits on the go pipe, so the parent
 * can look while output is still held back.
 */
#include "console/stdout_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "util/terminal.hpp"

namespace korvane::console {
namespace {

// Ends at end of file or on an error. A pipe reaches end of file only when every write end is
// closed, so the parent must close its own copy before calling this.
std::string read_all(int fd) {
    std::string out;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

// The zero timeout means it never waits. "Nothing there" is meaningful only after the child has
// signalled that its write calls returned.
bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The writer of the child process that calls these: each case runs in a fresh fork, so each
// starts with an empty buffer.
StdoutWriter& writer() {
    // Built on first use, in the child and after its stdout was replaced, so the terminal check
    // sees the right descriptor. Using it in the parent before a fork would hand each later child
    // an already built writer.
    static StdoutWriter instance(
        STDOUT_FILENO, {.error_fd = STDERR_FILENO, .terminal = util::is_terminal(STDOUT_FILENO)});
    return instance;
}
void write_stdout(std::string_view bytes) { writer().write(bytes); }
void flush_stdout() { writer().flush(); }
template <typename... Args>
void print_stdout(fmt::format_string<Args...> format, Args&&... args) {
    write_stdout(fmt::format(format, std::forward<Args>(args)...));
}

// Each spawned child needs exactly one wait, which closes the descriptor and reaps the process.
struct Child {
    pid_t pid;
    int stderr_fd;

    // The child's exit status: 10 + the StdoutClosed code when one was thrown, else 0.
    int wait(std::string& err) {
        // Stderr is drained before waitpid; the other way round, a child that filled the pipe
        // would block and never exit.
        err = read_all(stderr_fd);
        ::close(stderr_fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal gives -1, which no test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Runs `body` in a forked child whose stdout is `stdout_fd`. The writer's buffer is
// process-wide, so each case gets a fresh process.
Child spawn(int stdout_fd, const std::function<void()>& body) {
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_IGN);  // as the program itself does
        ::dup2(stdout_fd, STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        ::close(err[1]);
        int code = 0;
        try {
            body();
        } catch (const StdoutClosed& closed) {
            // The offset separates a StdoutClosed carrying 0, which becomes 10, from a normal end,
            // which is 0. The _exit that follows skips static destructors, so a body must flush
            // whatever it wants to be seen.
            code = 10 + closed.exit_code;
        }
        ::_exit(code);
    }
    ::close(err[1]);
    // With the parent's write end closed, err[0] reaches end of file when the child exits.
    return {pid, err[0]};
}

// The "!" is there because GCC does not let a plain void cast silence the unused-result warning.
// The pipe keeps the byte, so a signal sent before the other side waits is not lost.
void signal_fd(int fd) { (void)!::write(fd, "x", 1); }
void await_fd(int fd) {
    char c;
    (void)!::read(fd, &c, 1);
}

// /dev/full can be opened but fails each write with ENOSPC. The body rethrows, so spawn turns exit
// code 1 into status 11.
TEST(StdoutWriter, FullDiskReportsTheSystemErrorAndExitsOne) {
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Child child = spawn(full, [] {
        try {
            write_stdout("some data\n");
            flush_stdout();
        } catch (const StdoutClosed& closed) {
            // Once failed, the writer stays quiet: a destructor that prints on the way out must
            // not throw a second time or repeat the message.
            write_stdout("more\n");
            flush_stdout();
            throw;
        }
    });
    ::close(full);
    std::string err;
    EXPECT_EQ(child.wait(err), 11);
    EXPECT_EQ(err, "korvane: failed to write to stdout: No space left on device (os error 28)\n");
}

// The read end is closed before the fork; a copy left open in either process would count as a
// reader and the write would succeed.
TEST(StdoutWriter, BrokenPipeEndsSilentlyWithZero) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    Child child = spawn(fds[1], [] {
        print_stdout("{}\n", "record");
        flush_stdout();
    });
    ::close(fds[1]);
    std::string err;
    EXPECT_EQ(child.wait(err), 10);
    EXPECT_EQ(err, "");
}

TEST(StdoutWriter, PipedOutputIsBufferedUntilFlushAndArrivesIntact) {
    int data[2], ready[2], go[2];
    ASSERT_EQ(::pipe(data), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += fmt::format("line {}\n", i);
    // More than a Linux pipe holds by default, so the child blocks until the parent reads. That is
    // why the parent drains the data before it waits for the exit.
    std::string big(200 * 1024, 'b');
    Child child = spawn(data[1], [&] {
        for (int i = 0; i < 1000; ++i) print_stdout("line {}\n", i);
        signal_fd(ready[1]);
        await_fd(go[0]);
        // A write larger than the buffer, then small ones again after it.
        write_stdout(big);
        write_stdout("tail\n");
        flush_stdout();
    });
    ::close(data[1]);
    await_fd(ready[0]);
    // The child is held at the go pipe here, with its 8890 bytes of short lines written but not
    // flushed.
    EXPECT_FALSE(readable_now(data[0])) << "short lines reached the pipe one by one";
    signal_fd(go[1]);
    std::string got = read_all(data[0]);
    std::string err;
    EXPECT_EQ(child.wait(err), 0);
    EXPECT_EQ(got, expected + big + "tail\n");
    for (int fd : {data[0], ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(StdoutWriter, TerminalGetsEachCompleteLineAtOnce) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);  // no "\n" to "\r\n" translation
    ::tcsetattr(slave, TCSANOW, &raw);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    Child child = spawn(slave, [&] {
        // "one\n" must go out at once while "tw" stays behind, to leave as "two" on the flush.
        write_stdout("one\ntw");
        signal_fd(ready[1]);
        await_fd(go[0]);
        write_stdout("o");
        flush_stdout();
        signal_fd(ready[1]);
        // Keeps the child's end of the terminal open until the parent has read; on Linux, reading
        // the master after the last slave descriptor closes can fail with EIO.
        await_fd(go[0]);
    });
    ::close(slave);
    await_fd(ready[0]);
    char buf[64];
    ssize_t n = ::read(master, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "one\n");
    EXPECT_FALSE(readable_now(master)) << "a partial line was written before its end";
    signal_fd(go[1]);
    await_fd(ready[0]);
    n = ::read(master, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "two");
    signal_fd(go[1]);
    std::string err;
    EXPECT_EQ(child.wait(err), 0);
    for (int fd : {master, ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(StdoutWriter, TerminalGetsALargeWriteWholeUpToItsLastLineFeed) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // A screenful larger than the buffer, after a partial line and before another one.
    std::string block;
    // Nine bytes a row make 81000 bytes, above the 65536 asserted below.
    for (int i = 0; i < 9000; ++i) block += fmt::format("row {:04}\n", i);
    ASSERT_GT(block.size(), 64u * 1024);
    Child child = spawn(slave, [&] {
        // Has no line feed, so it is held back and must still come out ahead of the block.
        write_stdout("par");
        write_stdout(block + "tail");
        signal_fd(ready[1]);
        await_fd(go[0]);
        flush_stdout();
        signal_fd(ready[1]);
        await_fd(go[0]);
    });
    ::close(slave);
    const std::string expected = "par" + block;
    std::string got;
    char buf[65536];
    // Reading comes before waiting for the ready signal: the terminal's queue is smaller than the
    // block, so the child could not finish its write otherwise.
    while (got.size() < expected.size()) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    await_fd(ready[0]);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(readable_now(master)) << "the partial last line went out before its end";
    signal_fd(go[1]);
    await_fd(ready[0]);
    ssize_t n = ::read(master, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "tail");
    signal_fd(go[1]);
    std::string err;
    EXPECT_EQ(child.wait(err), 0);
    for (int fd : {master, ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace korvane::console
