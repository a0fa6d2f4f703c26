#include "tui/options.hpp"

#include <fmt/format.h>

#include "api/rules.hpp"

namespace korvane::tui {

Result<void> validate_options(const TuiOptions& options) {
    TRY(api::client::validate_table_name(options.table));
    if (options.page_size < kMinPageSize || options.page_size > kMaxPageSize) {
        return fail(CliError::invalid_input(
            fmt::format("TUI page size must be between {} and {}", kMinPageSize, kMaxPageSize)));
    }
    return {};
}

Result<void> require_terminals(const console::Streams& io) {
    // The workspace writes its frames to stdout's descriptor itself (never a capture's).
    if (!io.stdin_is_terminal() || io.terminal_output_fd() < 0) {
        return fail(CliError::invalid_input(
            "the TUI requires an interactive terminal on stdin and stdout"));
    }
    return {};
}

}  // namespace korvane::tui
