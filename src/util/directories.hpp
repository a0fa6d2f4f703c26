#pragma once

#include <expected>
#include <filesystem>

namespace korvane::util {

/// Creates `dir` and each of its parents that is missing, every directory it creates owner-only
/// (mode 0700) whatever the umask, with that mode from the moment it exists: a directory that
/// holds the program's own files must let nobody else put a file of theirs there. Directories
/// that exist already are left as they are. The error is the errno of the failed step, as
/// std::filesystem::create_directories reports it: EINVAL for an empty path, ENOTDIR when
/// something other than a directory stands in the way, EEXIST when one appears in the way while
/// the chain is made.
std::expected<void, int> create_private_directories(const std::filesystem::path& dir);

}  // namespace korvane::util
