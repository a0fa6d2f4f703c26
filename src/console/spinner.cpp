#include "console/spinner.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "util/clock.hpp"
#include "util/fd_io.hpp"

namespace korvane::console {
namespace {

constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kPeriod = std::chrono::milliseconds(80);
constexpr int kClearWidth = 72;

// A frame the terminal does not take now, wholly or in part, is lost, as is one whose write
// fails: each starts with a carriage return, so the next one draws the whole line again.
void draw_frame(Streams& io, std::size_t n, std::string_view message) {
    std::string line = "\r";
    line += kFrames[n % std::size(kFrames)];
    line += ' ';
    line += message;
    io.write_stderr_what_fits(line);
}

// The frames after the first, one period apart, until the run flag drops.
void run_spinner(Streams& io, const std::shared_ptr<std::atomic<bool>>& run,
                 const std::string& message) {
    for (std::size_t n = 1;; ++n) {
        std::this_thread::sleep_for(kPeriod);
        if (!run->load(std::memory_order_relaxed)) return;
        draw_frame(io, n, message);
    }
}

}  // namespace

Spinner Spinner::start(Streams& io, const util::Waiter& waiter, bool enabled, std::string message) {
    Spinner spinner;
    if (!enabled) return spinner;
    spinner.run_ = std::make_shared<std::atomic<bool>>(true);
    spinner.io_ = &io;
    spinner.waiter_ = &waiter;
    // Drawn here rather than by the thread: a step that is over before the thread first runs
    // still showed its message.
    draw_frame(io, 0, message);
    spinner.thread_ = std::jthread(
        [&io, run = spinner.run_, msg = std::move(message)] { run_spinner(io, run, msg); });
    return spinner;
}

Spinner::Spinner(Spinner&& other) noexcept
    : run_(std::move(other.run_)),
      io_(std::exchange(other.io_, nullptr)),
      waiter_(std::exchange(other.waiter_, nullptr)),
      thread_(std::move(other.thread_)) {}

Spinner& Spinner::operator=(Spinner&& other) noexcept {
    if (this != &other) {
        stop();
        run_ = std::move(other.run_);
        io_ = std::exchange(other.io_, nullptr);
        waiter_ = std::exchange(other.waiter_, nullptr);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Spinner::stop() {
    if (!thread_.joinable()) return;
    run_->store(false, std::memory_order_relaxed);
    thread_.join();
    // Often written on the way out after a stop, when there is no stop left to wait for: the
    // terminal gets the grace, and what it has not taken by then is dropped.
    const std::string clear = "\r" + std::string(kClearWidth, ' ') + "\r";
    const auto grace = util::time_after(waiter_->clock().now(), util::kTerminalGrace);
    (void)io_->write_stderr_waiting(clear, *waiter_, {}, grace);
}

}  // namespace korvane::console
