#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/cli_error.hpp"

namespace korvane::tui {

/// The smallest and largest page the workspace asks for.
inline constexpr std::uint64_t kMinPageSize = 5;
inline constexpr std::uint64_t kMaxPageSize = 200;

/// How `korvane tui` was asked to start.
struct TuiOptions {
    /// The table to list.
    std::string table = "incident";
    /// An encoded query; absent when none was given.
    std::optional<std::string> query;
    /// Records per page, `kMinPageSize` to `kMaxPageSize`.
    std::uint64_t page_size = 25;
    /// Draw with the palette (human output on a terminal, colour not turned off).
    bool color = false;
};

/// The table name first (InvalidInput "invalid table name '{table}'; use letters, digits, and
/// underscores" unless it is one or more ASCII letters, digits or '_'), then the page size
/// (InvalidInput "TUI page size must be between 5 and 200").
Result<void> validate_options(const TuiOptions& options);

}  // namespace korvane::tui
