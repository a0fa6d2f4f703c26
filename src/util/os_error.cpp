#include "util/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace korvane::util {

std::string os_error_text(int error) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error);
}

}  // namespace korvane::util
