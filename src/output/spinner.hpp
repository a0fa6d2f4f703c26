#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace korvane::output {

/// A one-line activity indicator on stderr, drawn every 80 ms by its own thread. Dropping a
/// running spinner stops it, joins the thread and clears the line; a disabled one writes nothing.
class Spinner {
  public:
    /// A disabled spinner.
    Spinner() = default;
    /// Starts drawing `message` when `enabled` (the caller decides: human output, not quiet,
    /// stderr a terminal).
    static Spinner start(bool enabled, std::string message);

    Spinner(Spinner&&) noexcept = default;
    Spinner& operator=(Spinner&& other) noexcept;
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;
    ~Spinner() { stop(); }

    [[nodiscard]] bool running() const { return thread_.joinable(); }
    /// Stops now; later calls do nothing.
    void stop();

  private:
    std::shared_ptr<std::atomic<bool>> run_;
    std::jthread thread_;
};

}  // namespace korvane::output
