#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_clock.hpp"
#include "tui/kit/session.hpp"
#include "util/fd_io.hpp"
#include "util/unique_fd.hpp"
#include "util/wait.hpp"

namespace korvane::tui::kit {
namespace {

// A pseudo-terminal whose slave side the session takes over and whose master side shows the
// bytes it wrote; the session draws through `io`, on a descriptor of its own for the slave.
struct Pty {
    util::UniqueFd master;
    util::UniqueFd slave;
    util::UniqueFd drawn;
    korvane::testing::TestClock clock;
    util::Waiter waiter{clock};
    FdTerminalIo io{-1};

    Pty() {
        int m = -1, s = -1;
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        master.reset(m);
        slave.reset(s);
        drawn.reset(::dup(s));
        io = FdTerminalIo(drawn.get());
    }

    Result<TerminalSession> open(SessionOptions options = {}) {
        return TerminalSession::open(slave.get(), io, waiter, options);
    }

    termios mode() const {
        termios t{};
        ::tcgetattr(slave.get(), &t);
        return t;
    }

    // Everything written so far (waits briefly for it to arrive).
    std::string output() const {
        std::string out;
        char buffer[512];
        pollfd p{master.get(), POLLIN, 0};
        while (::poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Fills what the terminal holds for its reader, as a terminal that stopped reading leaves it:
// written through a file description of its own, so that the session's stays as it was.
void stop_reading(const Pty& pty) {
    util::UniqueFd filler(::open(::ptsname(pty.master.get()), O_WRONLY | O_NONBLOCK | O_NOCTTY));
    ASSERT_GE(filler.get(), 0);
    const std::string block(4096, '.');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

const SessionOptions kAll{.alternate_screen = true, .hide_cursor = true, .enhanced_keys = true};
const std::string kSetup = "\x1b[?1049h\x1b[?25l\x1b[>4;1m";
const std::string kRestore = "\x1b[>4m\x1b[0m\x1b[?1049l\x1b[?25h";

TEST(KitSession, RawModeAndScreenAreTakenAndGivenBack) {
    Pty pty;
    const termios before = pty.mode();
    auto session = pty.open(kAll);
    ASSERT_TRUE(session) << session.error().display();
    const termios raw = pty.mode();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(pty.output(), kSetup);
    EXPECT_EQ(session->restore_bytes(), kRestore);

    ASSERT_TRUE(session->restore());
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.output(), kRestore);
    ASSERT_TRUE(session->restore());
    EXPECT_EQ(pty.output(), "");
}

TEST(KitSession, RestoredOnReturnAndOnException) {
    Pty pty;
    const termios before = pty.mode();
    const auto run = [&](bool throw_out) -> Result<int> {
        auto session = pty.open(kAll);
        if (!session) return fail(session.error());
        if (throw_out) throw std::runtime_error("fault in a step");
        return 1;
    };
    ASSERT_TRUE(run(false));
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.output(), kSetup + kRestore);

    EXPECT_THROW((void)run(true), std::runtime_error);
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_EQ(pty.output(), kSetup + kRestore);
}

TEST(KitSession, OptionsChooseTheBytes) {
    Pty pty;
    auto session = pty.open();
    ASSERT_TRUE(session);
    EXPECT_EQ(pty.output(), "\x1b[?1049h\x1b[?25l");
    session->restore();
    EXPECT_EQ(pty.output(), "\x1b[0m\x1b[?1049l\x1b[?25h");
}

TEST(KitSession, FailuresLeaveTheTerminalAsItWas) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    util::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    korvane::testing::TestClock clock;
    const util::Waiter waiter(clock);
    FdTerminalIo pipe_io(write_end.get());
    auto not_a_terminal = TerminalSession::open(read_end.get(), pipe_io, waiter);
    ASSERT_FALSE(not_a_terminal);
    EXPECT_EQ(not_a_terminal.error(),
              CliError::unexpected("terminal error: Inappropriate ioctl for device (os error 25)"));

    Pty pty;
    const termios before = pty.mode();
    util::UniqueFd read_only(::open("/dev/null", O_RDONLY));
    FdTerminalIo read_only_io(read_only.get());
    auto unwritable = TerminalSession::open(pty.slave.get(), read_only_io, pty.waiter);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().display(), "terminal error: Bad file descriptor (os error 9)");
    EXPECT_TRUE(same_mode(pty.mode(), before));

    auto first = pty.open();
    ASSERT_TRUE(first);
    auto second = pty.open();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "terminal error: the terminal is already in use");
    first->restore();
    EXPECT_TRUE(pty.open());
}

TEST(KitSession, AStalledTerminalDoesNotHoldTheWayOut) {
    Pty pty;
    const termios before = pty.mode();
    const int flags = ::fcntl(pty.drawn.get(), F_GETFL);
    auto session = pty.open(kAll);
    ASSERT_TRUE(session);
    stop_reading(pty);
    // A frame the terminal cannot take: it waits, and nothing sleeps in a write.
    ASSERT_TRUE(pty.io.write(std::string(8192, 'x')));
    EXPECT_TRUE(pty.io.pending());

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(session->restore());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_GE(took, util::kTerminalGrace) << "the terminal is given its moment";
    EXPECT_TRUE(same_mode(pty.mode(), before));
    EXPECT_FALSE(pty.io.pending());
    EXPECT_EQ(::fcntl(pty.drawn.get(), F_GETFL), flags) << "the shared flags are left alone";
}

TEST(KitSession, AFrameCutShortIsEndedBeforeTheScreenIsGivenBack) {
    Pty pty;
    auto session = pty.open(kAll);
    ASSERT_TRUE(session);
    // More than the terminal holds: it takes a part, the rest waits.
    ASSERT_TRUE(pty.io.write(std::string(200000, 'x')));
    ASSERT_TRUE(pty.io.pending());
    std::string shown;
    std::thread reader([&] { shown = pty.output(); });
    ASSERT_TRUE(session->restore());
    reader.join();
    // What the terminal took, then the escape sequence it might be inside cancelled, then the
    // screen given back; the rest of the frame is dropped.
    ASSERT_TRUE(shown.starts_with(kSetup + "x")) << shown.substr(0, 40);
    const std::size_t frame = shown.find_first_not_of('x', kSetup.size());
    ASSERT_NE(frame, std::string::npos);
    EXPECT_LT(frame - kSetup.size(), 200000u);
    EXPECT_EQ(shown.substr(frame), "\x18" + kRestore);
}

// The runtime reports an exception that nothing catches, then aborts: the report must land on
// the normal screen, after the terminal has been given back.
TEST(KitSession, AnUncaughtExceptionIsReportedAfterTheTerminalIsGivenBack) {
    Pty pty;
    const termios before = pty.mode();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pty.slave.get(), STDERR_FILENO);
        auto session = pty.open(kAll);
        if (!session) ::_exit(90);
        // Out of a thread's function nothing catches it.
        std::thread([] { throw std::runtime_error("out of cells"); }).join();
        ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_TRUE(same_mode(pty.mode(), before));
    const std::string shown = pty.output();
    ASSERT_TRUE(shown.starts_with(kSetup + kRestore)) << shown;
    EXPECT_NE(shown.find("out of cells", kSetup.size() + kRestore.size()), std::string::npos)
        << shown;
}

// The child takes the terminal and then faults; the fault must still end it, and the terminal
// must be back as it was.
TEST(KitSession, AFatalSignalRestoresTheTerminalAndStillEndsTheProcess) {
    struct Row {
        const char* name;
        int signal;
        void (*fault)(int);
    };
    const Row rows[] = {
        {"segmentation fault", SIGSEGV,
         [](int) {
             void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile char*>(page) = 1;
         }},
        {"abort", SIGABRT, [](int) { std::abort(); }},
        // Sent from outside, the handler returns to the program: a second one finds the
        // default action back in place.
        {"bus error sent", SIGBUS,
         [](int sig) { ::kill(::getpid(), sig), ::kill(::getpid(), sig); }},
        {"arithmetic fault sent", SIGFPE,
         [](int sig) { ::kill(::getpid(), sig), ::kill(::getpid(), sig); }},
    };
    for (const Row& r : rows) {
        Pty pty;
        const termios before = pty.mode();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto session = pty.open(kAll);
            if (!session) ::_exit(90);
            r.fault(r.signal);
            ::_exit(91);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << r.name << " status " << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), r.signal) << r.name;
        }
        EXPECT_TRUE(same_mode(pty.mode(), before)) << r.name;
        EXPECT_EQ(pty.output(), kSetup + kRestore) << r.name;
    }
}

// A fault while the terminal does not read: the handler gives back what it can at once and the
// fault still ends the process, rather than a write holding it for ever.
TEST(KitSession, AFaultOnAStalledTerminalStillEndsTheProcess) {
    Pty pty;
    const termios before = pty.mode();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto session = pty.open(kAll);
        if (!session) ::_exit(90);
        stop_reading(pty);
        ::kill(::getpid(), SIGBUS);
        ::kill(::getpid(), SIGBUS);
        ::_exit(91);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the fault handler blocked in a write";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
    EXPECT_TRUE(same_mode(pty.mode(), before));
}

}  // namespace
}  // namespace korvane::tui::kit
