/*
 * Words the nesting error from `kMaxNesting`, so text and bound agree.
 */
#include "util/json_depth.hpp"

#include <fmt/format.h>

namespace korvane::util {

std::string nesting_error() {
    return fmt::format("values nest deeper than {} levels", kMaxNesting);
}

}  // namespace korvane::util
