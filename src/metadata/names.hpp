#pragma once

#include <string_view>

#include "util/cli_error.hpp"

// The name rules that guard the metadata cache paths and queries.

namespace korvane::metadata {

/// One or more ASCII letters, digits or "_"; else InvalidInput
/// "invalid table name '{}'; use letters, digits, and underscores".
Result<void> check_table_name(std::string_view table);

/// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_"; else InvalidInput
/// "invalid profile name '{}'; use letters, digits, '-' and '_'".
Result<void> check_profile_name(std::string_view profile);

}  // namespace korvane::metadata
