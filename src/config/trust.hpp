#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "util/cli_error.hpp"

// Whose configuration this is. config.toml names the instance that credentials are sent to, so
// a file that another local user could have written, or could swap for their own, is never
// read, and nothing is written where they could take it. Trusted are the user the process runs
// as and root; a directory that others may write to is trusted only with the sticky bit (as
// /tmp has it), since without it anyone may rename what is in it and put their own in its place.
// Group-writable directories stay trusted: private user groups make them common.

namespace korvane::config {

/// Checks config.toml's directory `dir` (made absolute against the current directory), when it
/// exists: it must be owned by the process's effective user or by root, and not writable by
/// others unless it has the sticky bit. Each directory above it that exists must not be writable
/// by others unless it has the sticky bit either (whoever may rename `dir` may replace it); its
/// owner does not count. A directory that is missing is not checked (whoever creates it checks
/// again afterwards), nor is one whose status cannot be read: the read or write that follows
/// reports its own error there.
/// Errors (Unexpected): "refusing to use the configuration directory {dir}: it is owned by uid
/// {owner}, not by you (uid {uid}) or root ("you (root)" for root); make it yours (as root: `chown
/// {uid} {dir}`) or set KORVANE_CONFIG_DIR to a directory of your own"; "refusing to use the
/// configuration directory {dir}: other users can write to it; run `chmod o-w {dir}`" (for a
/// directory above it: "... can write to {above}, which holds it; run `chmod o-w {above}`").
Result<void> check_config_directory(const std::filesystem::path& dir);

/// Checks a file of the configuration directory (config.toml, its lock file) by the status of
/// its opened descriptor: it must be owned by the process's effective user or by root.
/// Error (Unexpected): "refusing to use {path}: it is owned by uid {owner}, not by you (uid
/// {uid}) or root ("you (root)" for root); remove it or make it yours (as root: `chown {uid}
/// {path}`)".
Result<void> check_config_file(const std::filesystem::path& path, const struct stat& status);

}  // namespace korvane::config
