#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "console/streams.hpp"
#include "util/wait.hpp"

namespace korvane::console {

/// A one-line activity indicator on stderr, drawn every 80 ms by its own thread. Dropping a
/// running spinner stops it, joins the thread and clears the line; a disabled one writes nothing.
/// Nothing of it ever sleeps in a write, so that a terminal that stops reading (scroll lock, a
/// pane nobody drains) cannot hold a stop: a frame goes out as far as the terminal takes it now
/// (the next one redraws the line), and the cleared line is given `util::kTerminalGrace`.
class Spinner {
  public:
    /// A disabled spinner.
    Spinner() = default;
    /// Starts drawing `message` on `io`'s stderr when `enabled` (the caller decides: human
    /// output, not quiet, stderr a terminal). The first frame is written before this returns, so
    /// a spinner stopped at once still showed its message. `io` and `waiter` (the run's, which
    /// waits for room for the cleared line) must outlive the spinner.
    static Spinner start(Streams& io, const util::Waiter& waiter, bool enabled,
                         std::string message);

    Spinner(Spinner&& other) noexcept;
    Spinner& operator=(Spinner&& other) noexcept;
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;
    ~Spinner() { stop(); }

    [[nodiscard]] bool running() const { return thread_.joinable(); }
    /// Stops now; later calls do nothing.
    void stop();

  private:
    std::shared_ptr<std::atomic<bool>> run_;
    Streams* io_ = nullptr;
    const util::Waiter* waiter_ = nullptr;
    std::jthread thread_;
};

}  // namespace korvane::console
