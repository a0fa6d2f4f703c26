#include "tui/kit/session.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "tui/kit/terminal_io.hpp"
#include "util/fd_io.hpp"

namespace korvane::tui::kit {

namespace {

constexpr std::array<int, 4> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// What the fault handler needs, prepared before it is installed and not changed while it is:
// the handler may only read it, write and reset the mode.
struct FaultRestore {
    std::atomic<bool> armed{false};
    int input_fd = -1;
    int output_fd = -1;
    termios saved{};
    std::array<char, 64> bytes{};
    std::size_t length = 0;
    std::array<struct sigaction, kFatalSignals.size()> previous{};
    std::terminate_handler previous_terminate = nullptr;
};

FaultRestore g_fault;
std::atomic<bool> g_open{false};

// Gives the terminal back from a handler: only what is safe there (poll, write, tcsetattr), and
// only as far as the terminal takes the bytes at once, since nothing may wait here.
void restore_at_once() {
    if (!g_fault.armed.exchange(false)) return;
    (void)util::write_what_fits(g_fault.output_fd, {g_fault.bytes.data(), g_fault.length});
    ::tcsetattr(g_fault.input_fd, TCSANOW, &g_fault.saved);
}

// An exception that nothing catches ends the process without unwinding, so no destructor gives
// the terminal back: it is given back here, before the runtime reports the exception (on the
// normal screen, where the user sees it) and aborts.
[[noreturn]] void restore_on_terminate() {
    const int saved_errno = errno;
    restore_at_once();
    errno = saved_errno;
    if (g_fault.previous_terminate != nullptr) g_fault.previous_terminate();
    std::abort();
}

extern "C" void restore_on_fault(int sig) {
    const int saved_errno = errno;
    restore_at_once();
    // Returning with the default action in place lets the fault happen again (or abort carry
    // on) and end the process the way it would have without us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    errno = saved_errno;
}

void install_fault_handlers() {
    struct sigaction action {};
    action.sa_handler = restore_on_fault;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        ::sigaction(kFatalSignals[i], &action, &g_fault.previous[i]);
    }
    g_fault.previous_terminate = std::set_terminate(restore_on_terminate);
}

void remove_fault_handlers() {
    std::set_terminate(g_fault.previous_terminate);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        ::sigaction(kFatalSignals[i], &g_fault.previous[i], nullptr);
    }
}

// Cancels an escape sequence that a cut frame left the terminal in, so that the restore bytes
// after it are read as sequences of their own; outside a sequence it does nothing.
constexpr std::string_view kCancelSequence = "\x18";

termios raw_mode(termios t) {
    t.c_iflag &=
        static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    t.c_oflag &= static_cast<tcflag_t>(~OPOST);
    t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

std::string session_setup_bytes(const SessionOptions& options) {
    std::string out;
    if (options.alternate_screen) out += "\x1b[?1049h";
    if (options.hide_cursor) out += "\x1b[?25l";
    if (options.enhanced_keys) out += "\x1b[>4;1m";
    return out;
}

std::string session_restore_bytes(const SessionOptions& options) {
    // The keyboard mode is reset to the terminal's own setting, not merely to level 0.
    std::string out;
    if (options.enhanced_keys) out += "\x1b[>4m";
    out += "\x1b[0m";
    if (options.alternate_screen) out += "\x1b[?1049l";
    if (options.hide_cursor) out += "\x1b[?25h";
    return out;
}

}  // namespace

Result<TerminalSession> TerminalSession::open(int input_fd, TerminalIo& output,
                                              const util::Waiter& waiter, SessionOptions options) {
    if (g_open.exchange(true)) {
        return fail(CliError::unexpected("terminal error: the terminal is already in use"));
    }
    termios saved{};
    if (::tcgetattr(input_fd, &saved) != 0) {
        const int error = errno;
        g_open = false;
        return fail(terminal_error(error));
    }
    const termios raw = raw_mode(saved);
    if (::tcsetattr(input_fd, TCSANOW, &raw) != 0) {
        const int error = errno;
        g_open = false;
        return fail(terminal_error(error));
    }

    TerminalSession session(input_fd, output, waiter, saved, session_setup_bytes(options),
                            session_restore_bytes(options));
    g_fault.input_fd = input_fd;
    g_fault.output_fd = output.fd();
    g_fault.saved = saved;
    g_fault.length = std::min(session.restore_bytes_.size(), g_fault.bytes.size());
    std::memcpy(g_fault.bytes.data(), session.restore_bytes_.data(), g_fault.length);
    g_fault.armed = true;
    install_fault_handlers();

    if (auto written = output.write(session.setup_bytes_); !written) {
        (void)session.restore();
        return fail(written.error());
    }
    return session;
}

TerminalSession::TerminalSession(TerminalSession&& other) noexcept
    : input_fd_(other.input_fd_),
      output_(other.output_),
      waiter_(other.waiter_),
      saved_(other.saved_),
      setup_bytes_(std::move(other.setup_bytes_)),
      restore_bytes_(std::move(other.restore_bytes_)),
      active_(other.active_),
      suspended_(other.suspended_) {
    other.active_ = false;
}

Result<void> TerminalSession::give_back_screen() {
    const bool cut = output_->abandon();
    ::tcsetattr(input_fd_, TCSANOW, &saved_);
    std::string bytes = cut ? std::string(kCancelSequence) : std::string();
    bytes += restore_bytes_;
    const auto grace = util::time_after(waiter_->clock().now(), util::kTerminalGrace);
    auto written = util::write_all_waiting(*waiter_, output_->fd(), bytes, {}, grace);
    // A terminal that does not take them in time keeps its screen; only a failed write is an
    // error.
    if (!written) {
        if (const int* error = std::get_if<int>(&written.error()); error && *error != ETIMEDOUT) {
            return fail(terminal_error(*error));
        }
    }
    return {};
}

Result<void> TerminalSession::restore() {
    if (!active_) return {};
    active_ = false;
    g_fault.armed = false;
    Result<void> written;
    if (!suspended_) written = give_back_screen();
    remove_fault_handlers();
    g_open = false;
    return written;
}

void TerminalSession::suspend() {
    if (!active_ || suspended_) return;
    suspended_ = true;
    // A fault while the shell has the terminal must not write over it.
    g_fault.armed = false;
    (void)give_back_screen();
}

Result<void> TerminalSession::resume() {
    if (!active_) return {};
    const termios raw = raw_mode(saved_);
    ::tcsetattr(input_fd_, TCSANOW, &raw);
    g_fault.armed = true;
    if (!std::exchange(suspended_, false)) return {};
    return output_->write(setup_bytes_);
}

void HeldScreen::hold(TerminalSession& session, Terminal& terminal,
                      std::function<void(Frame&)> paint) {
    session_ = &session;
    terminal_ = &terminal;
    paint_ = std::move(paint);
}

void HeldScreen::release() {
    if (session_ != nullptr) session_->suspend();
}

void HeldScreen::retake() {
    if (session_ == nullptr) return;
    if (!session_->resume()) return;
    // What the shell wrote meanwhile is unknown to the renderer: the whole screen is drawn.
    if (!terminal_->clear()) return;
    (void)terminal_->draw(paint_);
}

}  // namespace korvane::tui::kit
