#pragma once

#include <string>

namespace korvane::util {

/// The system's description of an errno value followed by " (os error N)", the form every
/// message that ends in an operating-system error uses.
std::string os_error_text(int error);

}  // namespace korvane::util
