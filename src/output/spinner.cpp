/*
 * Draws an animated line on stderr from a separate thread until told to stop. The owner and the
 * thread share an atomic flag; the thread holds its own reference, so the flag stays valid when
 * the `Spinner` is moved.
 */
#include "output/spinner.hpp"

#include <unistd.h>

#include <chrono>
#include <string_view>

namespace korvane::output {
namespace {

constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kPeriod = std::chrono::milliseconds(80);
constexpr int kClearWidth = 72;

void write_stderr(std::string_view text) {
    // A failed write only loses a frame.
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void run_spinner(const std::shared_ptr<std::atomic<bool>>& run, const std::string& message) {
    // The flag is read once per frame, so `stop` may wait about one period for the thread to end.
    for (std::size_t n = 0; run->load(std::memory_order_relaxed); ++n) {
        std::string line = "\r";
        line += kFrames[n % std::size(kFrames)];
        line += ' ';
        line += message;
        write_stderr(line);
        std::this_thread::sleep_for(kPeriod);
    }
}

}  // namespace

Spinner Spinner::start(bool enabled, std::string message) {
    Spinner spinner;
    if (!enabled) return spinner;
    spinner.run_ = std::make_shared<std::atomic<bool>>(true);
    spinner.thread_ =
        std::jthread([run = spinner.run_, msg = std::move(message)] { run_spinner(run, msg); });
    return spinner;
}

Spinner& Spinner::operator=(Spinner&& other) noexcept {
    if (this != &other) {
        // The old thread must end before `run_` is replaced. Otherwise its flag would stay true,
        // and the join in the `jthread` assignment would never return.
        stop();
        run_ = std::move(other.run_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Spinner::stop() {
    if (!thread_.joinable()) return;
    run_->store(false, std::memory_order_relaxed);
    // Joining before the clearing keeps a late frame from being drawn over the cleared line.
    thread_.join();
    std::string clear = "\r" + std::string(kClearWidth, ' ') + "\r";
    write_stderr(clear);
}

}  // namespace korvane::output
