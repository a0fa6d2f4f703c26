#include "tui/options.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "api/rules.hpp"
#include "util/terminal.hpp"

namespace korvane::tui {

Result<void> validate_options(const TuiOptions& options) {
    TRY(api::client::validate_table_name(options.table));
    if (options.page_size < kMinPageSize || options.page_size > kMaxPageSize) {
        return fail(CliError::invalid_input(
            fmt::format("TUI page size must be between {} and {}", kMinPageSize, kMaxPageSize)));
    }
    return {};
}

Result<void> require_terminals() {
    if (!util::is_terminal(STDIN_FILENO) || !util::is_terminal(STDOUT_FILENO)) {
        return fail(CliError::invalid_input(
            "the TUI requires an interactive terminal on stdin and stdout"));
    }
    return {};
}

}  // namespace korvane::tui
