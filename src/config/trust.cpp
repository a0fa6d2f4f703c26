#include "config/trust.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/paths.hpp"

namespace korvane::config {
namespace {

// The path as one shell word, so that the command in the advice can be pasted as it is.
std::string shell_word(const std::filesystem::path& path) {
    const std::string text = path_text(path);
    static constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%=";
    if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool trusted_owner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Who the owner is not: the user and root, or root alone when the process is root's.
std::string trusted_owners(uid_t me) {
    if (me == 0) return "you (root)";
    return fmt::format("you (uid {}) or root", me);
}

// Others may write to it, and nothing stops them from renaming or removing what they did not
// make.
bool open_to_others(const struct stat& status) {
    return (status.st_mode & S_IWOTH) != 0 && (status.st_mode & S_ISVTX) == 0;
}

// A directory on the way to the configuration directory, with its status.
struct Seen {
    std::filesystem::path path;
    struct stat status;
};

}  // namespace

Result<void> check_config_directory(const std::filesystem::path& dir) {
    const std::filesystem::path given = dir.empty() ? std::filesystem::path(".") : dir;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
    if (ec) return {};
    // The directories from the root down to `dir`, as far as they exist. A missing one means
    // that none below it exists either.
    std::vector<Seen> chain;
    std::filesystem::path prefix;
    bool complete = true;
    for (const auto& part : absolute) {
        prefix /= part;
        if (part.empty()) continue;  // a trailing separator
        struct stat status {};
        if (::stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            complete = false;
            break;
        }
        chain.push_back({prefix, status});
    }
    const uid_t me = ::geteuid();
    if (complete && !chain.empty()) {
        const struct stat& own = chain.back().status;
        if (!trusted_owner(own.st_uid)) {
            return fail(CliError::unexpected(fmt::format(
                "refusing to use the configuration directory {}: it is owned by uid {}, not by "
                "{}; make it yours (as root: `chown {} {}`) or set KORVANE_CONFIG_DIR to a "
                "directory of your own",
                path_text(given), own.st_uid, trusted_owners(me), me, shell_word(given))));
        }
        if (open_to_others(own)) {
            return fail(CliError::unexpected(fmt::format(
                "refusing to use the configuration directory {}: other users can write to it; "
                "run `chmod o-w {}`",
                path_text(given), shell_word(given))));
        }
        chain.pop_back();
    }
    // Whoever may rename an entry of a directory above may put another directory in its place.
    for (auto above = chain.rbegin(); above != chain.rend(); ++above) {
        if (!open_to_others(above->status)) continue;
        return fail(CliError::unexpected(fmt::format(
            "refusing to use the configuration directory {}: other users can write to {}, which "
            "holds it; run `chmod o-w {}`",
            path_text(given), path_text(above->path), shell_word(above->path))));
    }
    return {};
}

Result<void> check_config_file(const std::filesystem::path& path, const struct stat& status) {
    if (trusted_owner(status.st_uid)) return {};
    const uid_t me = ::geteuid();
    return fail(CliError::unexpected(
        fmt::format("refusing to use {}: it is owned by uid {}, not by {}; remove it or make it "
                    "yours (as root: `chown {} {}`)",
                    path_text(path), status.st_uid, trusted_owners(me), me, shell_word(path))));
}

}  // namespace korvane::config
