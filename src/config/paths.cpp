#include "config/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace korvane::config {
namespace {

// Environment values are used as raw bytes: not trimmed, not required to be UTF-8.
std::optional<std::string_view> env_non_empty_raw(const util::Environment& env,
                                                  std::string_view name) {
    auto value = env.get(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The home directory that the user database gives for the real user id.
std::optional<std::string> passwd_home() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        return std::string(found->pw_dir);
    }
}

std::optional<std::filesystem::path> home_dir(const util::Environment& env) {
    if (auto home = env_non_empty_raw(env, "HOME")) return std::filesystem::path(*home);
    if (auto home = passwd_home()) return std::filesystem::path(*home);
    return std::nullopt;
}

}  // namespace

std::filesystem::path config_path(const util::Environment& env) {
    if (auto dir = env_non_empty_raw(env, "KORVANE_CONFIG_DIR")) {
        return std::filesystem::path(*dir) / "config.toml";
    }
    if (auto dir = env_non_empty_raw(env, "XDG_CONFIG_HOME")) {
        return std::filesystem::path(*dir) / "korvane" / "config.toml";
    }
    if (auto home = home_dir(env)) return *home / ".config" / "korvane" / "config.toml";
    // Unlike the cache directory, this last resort has no "korvane" level.
    return std::filesystem::path(".config") / "config.toml";
}

std::filesystem::path cache_dir(const util::Environment& env) {
    // Set but empty still counts: the cache then lives relative to the current directory.
    if (auto dir = env.get("KORVANE_CACHE_DIR")) return std::filesystem::path(*dir);
    if (auto base = env.get("XDG_CACHE_HOME"); base && base->starts_with('/')) {
        return std::filesystem::path(*base) / "korvane";
    }
    if (auto home = home_dir(env)) return *home / ".cache" / "korvane";
    return std::filesystem::path(".cache") / "korvane";
}

std::string path_text(const std::filesystem::path& path) {
    return util::terminal_safe(path.native());
}

}  // namespace korvane::config
