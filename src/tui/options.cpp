/*
 * Checks the start options and stops at the first one that is invalid.
 */
#include "tui/options.hpp"

#include <fmt/format.h>

#include "api/rules.hpp"

namespace korvane::tui {

Result<void> validate_options(const TuiOptions& options) {
    TRY(api::client::validate_table_name(options.table));
    // Both bounds are allowed: 5 and 200 pass, 4 and 201 fail.
    if (options.page_size < kMinPageSize || options.page_size > kMaxPageSize) {
        return fail(CliError::invalid_input(
            fmt::format("TUI page size must be between {} and {}", kMinPageSize, kMaxPageSize)));
    }
    return {};
}

}  // namespace korvane::tui
