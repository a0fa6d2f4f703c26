#pragma once

#include <string_view>

#include "tui/kit/rect.hpp"
#include "util/cli_error.hpp"

// The terminal output that drawing needs, behind an interface so that tests can stand in for it.

namespace korvane::tui::kit {

/// `CliError::Unexpected` "terminal error: {error}" with the system's text for `error` (an
/// errno value): the error of every failing terminal operation.
CliError terminal_error(int error);

/// Where frames go.
class TerminalIo {
  public:
    virtual ~TerminalIo() = default;
    /// The terminal's size now. Fails with `terminal_error`.
    virtual Result<Size> size() = 0;
    /// Writes all the bytes at once (retrying short writes). Fails with `terminal_error`.
    virtual Result<void> write(std::string_view bytes) = 0;
};

/// The terminal behind a descriptor (normally standard output).
class FdTerminalIo final : public TerminalIo {
  public:
    explicit FdTerminalIo(int fd) : fd_(fd) {}
    Result<Size> size() override;
    Result<void> write(std::string_view bytes) override;

  private:
    int fd_;
};

}  // namespace korvane::tui::kit
