#include "metadata/cache.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "api/rules.hpp"
#include "config/paths.hpp"
#include "config/profiles.hpp"
#include "metadata/build.hpp"
#include "metadata/reader.hpp"
#include "util/atomic_file.hpp"
#include "util/directories.hpp"
#include "util/fd_io.hpp"
#include "util/file_text.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace korvane::metadata {
namespace {

Result<void> check_names(std::string_view profile, std::string_view table) {
    if (auto ok = api::client::validate_table_name(table); !ok) return ok;
    return config::validate_profile_name(profile);
}

CliError unexpected_os(std::string_view what, int error) {
    return CliError::unexpected(fmt::format("{}: {}", what, util::os_error_text(error)));
}

// Where a cache file has to be written under a name first, that name is of this pattern.
constexpr util::TemporaryName kCacheTemporaryName{".tmp", 6, ""};

// Each step of the replacement has its own message, so the errno of each step is mapped here.
Result<void> replace_file(const std::filesystem::path& path, std::string_view contents) {
    // What writers killed between naming a file and committing it left; a file still being
    // written holds its lock and stays.
    util::remove_temporary_leftovers(path.parent_path(), kCacheTemporaryName);
    auto file = util::PendingFile::create(path.parent_path(), 0600, kCacheTemporaryName);
    if (!file) return fail(unexpected_os("failed to create metadata cache", file.error()));
    if (auto written = util::write_all(file->fd(), contents); !written)
        return fail(unexpected_os("failed to write metadata cache", written.error()));
    // The creation mode passed through the umask; owner-only must hold exactly.
    if (::fchmod(file->fd(), 0600) != 0)
        return fail(unexpected_os("failed to write metadata cache", errno));
    if (auto replaced = file->replace(path); !replaced)
        return fail(unexpected_os("failed to replace metadata cache", replaced.error()));
    return {};
}

}  // namespace

std::filesystem::path cache_path(const util::Environment& env, std::string_view profile,
                                 std::string_view table) {
    return config::cache_dir(env) / "metadata" / std::string(profile) /
           (std::string(table) + ".json");
}

Result<std::string> encode_cache(const TableMetadata& metadata) {
    try {
        return cache_value(metadata).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        return fail(CliError::unexpected(fmt::format("failed to encode metadata: {}", e.what())));
    }
}

Result<std::optional<TableMetadata>> load_cached(const util::Environment& env,
                                                 std::string_view profile, std::string_view table) {
    TRY(check_names(profile, table));
    const std::filesystem::path path = cache_path(env, profile, table);
    auto read = util::read_owned_file(path, kMaxCacheBytes);
    if (!read) {
        return fail(CliError::unexpected(
            fmt::format("failed to read {}: {}", path.string(), read.error())));
    }
    if (!*read) return std::nullopt;
    const std::string& content = **read;
    if (!util::is_valid_utf8(content))
        return fail(CliError::unexpected(
            fmt::format("failed to read {}: stream did not contain valid UTF-8", path.string())));
    auto metadata = read_table_metadata(content);
    if (!metadata)
        return fail(CliError::unexpected(
            fmt::format("failed to parse {}: {}", path.string(), metadata.error())));
    return std::optional<TableMetadata>(std::move(*metadata));
}

Result<void> store_cache(const util::Environment& env, std::string_view profile,
                         const TableMetadata& metadata) {
    TRY(check_names(profile, metadata.table));
    const std::filesystem::path path = cache_path(env, profile, metadata.table);
    if (!path.has_parent_path())
        return fail(CliError::unexpected("metadata cache path has no parent"));
    const std::filesystem::path dir = path.parent_path();
    if (auto created = util::create_private_directories(dir); !created)
        return fail(CliError::unexpected(fmt::format("failed to create {}: {}", dir.string(),
                                                     util::os_error_text(created.error()))));
    auto encoded = TRY(encode_cache(metadata));
    if (encoded.size() > kMaxCacheBytes) {
        // Never written, since no later read would take it. What is there now is older than
        // what was just fetched: best gone too, so that the next command fetches again.
        ::unlink(path.c_str());
        return {};
    }
    return replace_file(path, encoded);
}

}  // namespace korvane::metadata
