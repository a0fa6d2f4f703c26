#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tui/kit/rect.hpp"
#include "util/cli_error.hpp"

// The terminal output that drawing needs, behind an interface so that tests can stand in for it.

namespace korvane::tui::kit {

/// `CliError::Unexpected` "terminal error: {error}" with the system's text for `error` (an
/// errno value): the error of every failing terminal operation.
CliError terminal_error(int error);

/// Where frames go. Nothing written to it ever sleeps in a write: what the terminal does not
/// take at once waits, in order, until the owner of the wait sees room (`fd`) and calls
/// `write_pending`, so that a terminal that stops reading cannot hold off a signal or a key.
class TerminalIo {
  public:
    virtual ~TerminalIo() = default;
    /// The terminal's size now. Fails with `terminal_error`.
    virtual Result<Size> size() = 0;
    /// Adds the bytes after those still pending and writes what the terminal takes now. Fails
    /// with `terminal_error` (everything pending is dropped then).
    virtual Result<void> write(std::string_view bytes) = 0;
    /// Whether bytes wait for room.
    [[nodiscard]] virtual bool pending() const { return false; }
    /// The descriptor whose room a wait watches while bytes are pending.
    [[nodiscard]] virtual int fd() const { return -1; }
    /// Writes what the terminal takes now of the pending bytes. Fails as `write` does.
    virtual Result<void> write_pending() { return {}; }
    /// Drops the pending bytes. True when the terminal got only part of them, so that it may be
    /// inside an escape sequence.
    virtual bool abandon() { return false; }
};

/// The size drawn on a terminal that reports none (0×0, as some container terminals do until
/// their first resize): the width in `columns` and the height in `lines` where those are whole
/// numbers from 1 to 65535 (the run's COLUMNS and LINES), else 80 and 24.
Size unsized_terminal(std::optional<std::string_view> columns,
                      std::optional<std::string_view> lines);

/// The terminal behind a descriptor (normally standard output). Its file status flags are never
/// changed (the shell shares them): a piece is written only once the terminal polls writable.
class FdTerminalIo final : public TerminalIo {
  public:
    /// `unsized` stands in for each dimension the terminal reports as 0.
    explicit FdTerminalIo(int fd, Size unsized = {80, 24}) : fd_(fd), unsized_(unsized) {}
    Result<Size> size() override;
    Result<void> write(std::string_view bytes) override;
    [[nodiscard]] bool pending() const override { return sent_ < queue_.size(); }
    [[nodiscard]] int fd() const override { return fd_; }
    Result<void> write_pending() override;
    bool abandon() override;

  private:
    int fd_;
    Size unsized_;
    // What was handed over since the terminal last took everything, and how much of it it took.
    std::string queue_;
    std::size_t sent_ = 0;
};

}  // namespace korvane::tui::kit
