#include "config/paths.hpp"

#include <cstdlib>

namespace korvane::config {

// Provisional rules; the configuration layer replaces them with the full ones.
std::filesystem::path config_path() {
    if (const char* dir = std::getenv("KORVANE_CONFIG_DIR"); dir && *dir)
        return std::filesystem::path(dir) / "config.toml";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "korvane" / "config.toml";
    return std::filesystem::path(".config") / "config.toml";
}

std::filesystem::path cache_dir() {
    if (const char* dir = std::getenv("KORVANE_CACHE_DIR")) return dir;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache" / "korvane";
    return std::filesystem::path(".cache") / "korvane";
}

}  // namespace korvane::config
