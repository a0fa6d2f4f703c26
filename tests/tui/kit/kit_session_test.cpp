#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tui/kit/session.hpp"
#include "util/unique_fd.hpp"

namespace korvane::tui::kit {
namespace {

// A pseudo-terminal whose slave side the session takes over and whose master side shows the
// bytes it wrote.
struct Pty {
    util::UniqueFd master;
    util::UniqueFd slave;

    Pty() {
        int m = -1, s = -1;
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        master.reset(m);
        slave.reset(s);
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
    auto session = TerminalSession::open(pty.slave.get(), pty.slave.get(), kAll);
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
        auto session = TerminalSession::open(pty.slave.get(), pty.slave.get(), kAll);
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
    auto session = TerminalSession::open(pty.slave.get(), pty.slave.get(), {});
    ASSERT_TRUE(session);
    EXPECT_EQ(pty.output(), "\x1b[?1049h\x1b[?25l");
    session->restore();
    EXPECT_EQ(pty.output(), "\x1b[0m\x1b[?1049l\x1b[?25h");
}

TEST(KitSession, FailuresLeaveTheTerminalAsItWas) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    util::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    auto not_a_terminal = TerminalSession::open(read_end.get(), write_end.get());
    ASSERT_FALSE(not_a_terminal);
    EXPECT_EQ(not_a_terminal.error(),
              CliError::unexpected("terminal error: Inappropriate ioctl for device (os error 25)"));

    Pty pty;
    const termios before = pty.mode();
    util::UniqueFd read_only(::open("/dev/null", O_RDONLY));
    auto unwritable = TerminalSession::open(pty.slave.get(), read_only.get());
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().display(), "terminal error: Bad file descriptor (os error 9)");
    EXPECT_TRUE(same_mode(pty.mode(), before));

    auto first = TerminalSession::open(pty.slave.get(), pty.slave.get());
    ASSERT_TRUE(first);
    auto second = TerminalSession::open(pty.slave.get(), pty.slave.get());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "terminal error: the terminal is already in use");
    first->restore();
    EXPECT_TRUE(TerminalSession::open(pty.slave.get(), pty.slave.get()));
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
            auto session = TerminalSession::open(pty.slave.get(), pty.slave.get(), kAll);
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

}  // namespace
}  // namespace korvane::tui::kit
