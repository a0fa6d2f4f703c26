#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::util {

struct AtomicWriteOptions {
    /// Mode of the temporary file, and so of the replaced file.
    mode_t mode = 0600;
    /// fsync the temporary file before the rename.
    bool sync = true;
};

/// Replaces `path` with `contents` through a temporary file ".tmp" + six random letters and
/// digits in the same directory, created exclusively; on any failure the temporary file is
/// removed and the old file is left as it was. The error is the errno of the failed step.
std::expected<void, int> atomic_replace(const std::filesystem::path& path,
                                        std::string_view contents, AtomicWriteOptions options = {});

}  // namespace korvane::util
