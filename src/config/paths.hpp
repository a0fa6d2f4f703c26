#pragma once

#include <filesystem>

namespace korvane::config {

/// The path of config.toml, from KORVANE_CONFIG_DIR, XDG_CONFIG_HOME or the home directory.
/// Computed on every call; never fails.
std::filesystem::path config_path();

/// The per-user cache directory, from KORVANE_CACHE_DIR, XDG_CACHE_HOME or the home directory.
/// Computed on every call; never fails.
std::filesystem::path cache_dir();

}  // namespace korvane::config
