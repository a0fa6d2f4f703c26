#pragma once

#include <filesystem>
#include <string>

#include "util/environment.hpp"

namespace korvane::config {

/// The path of config.toml: `$KORVANE_CONFIG_DIR/config.toml`, else
/// `$XDG_CONFIG_HOME/korvane/config.toml`, else `~/.config/korvane/config.toml`, else the relative
/// `.config/config.toml`. Empty variables count as unset; relative values stay relative.
/// Computed on every call; never fails.
std::filesystem::path config_path(const util::Environment& env);

/// The per-user cache directory: `$KORVANE_CACHE_DIR` unchanged (even when empty), else
/// `$XDG_CACHE_HOME/korvane` when that is absolute, else `~/.cache/korvane`, else the relative
/// `.cache/korvane`. Computed on every call; never fails.
std::filesystem::path cache_dir(const util::Environment& env);

/// A path as error texts show it: terminal-safe, since paths come from the environment.
std::string path_text(const std::filesystem::path& path);

}  // namespace korvane::config
