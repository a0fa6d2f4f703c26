#pragma once

#include <expected>
#include <string_view>

namespace korvane::util {

/// Writes every byte to the descriptor, retrying after EINTR and partial writes. The error is
/// the errno of the failed write.
std::expected<void, int> write_all(int fd, std::string_view data);

}  // namespace korvane::util
