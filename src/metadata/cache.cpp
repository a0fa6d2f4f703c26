#include "metadata/cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "api/rules.hpp"
#include "config/paths.hpp"
#include "config/profiles.hpp"
#include "metadata/build.hpp"
#include "metadata/reader.hpp"
#include "util/directories.hpp"
#include "util/fd_io.hpp"
#include "util/file_text.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::metadata {
namespace {

Result<void> check_names(std::string_view profile, std::string_view table) {
    if (auto ok = api::client::validate_table_name(table); !ok) return ok;
    return config::validate_profile_name(profile);
}

CliError unexpected_os(std::string_view what, int error) {
    return CliError::unexpected(fmt::format("{}: {}", what, util::os_error_text(error)));
}

// Each step of the replacement has its own message, so the temporary file is handled here
// rather than through the generic atomic replace, which reports only the errno.
Result<void> replace_file(const std::filesystem::path& path, std::string_view contents) {
    const std::filesystem::path dir = path.parent_path();
    std::filesystem::path temp;
    util::UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = dir / (".tmp" + util::random_alphanumeric(6));
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST)
            return fail(unexpected_os("failed to create metadata cache", errno));
    }
    if (!fd) return fail(unexpected_os("failed to create metadata cache", EEXIST));

    auto discard = [&](std::string_view what, int error) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(unexpected_os(what, error));
    };
    if (auto written = util::write_all(fd.get(), contents); !written)
        return discard("failed to write metadata cache", written.error());
    // The creation mode passed through the umask; owner-only must hold exactly.
    if (::fchmod(fd.get(), 0600) != 0) return discard("failed to write metadata cache", errno);
    if (::close(fd.release()) != 0) return discard("failed to write metadata cache", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return discard("failed to replace metadata cache", errno);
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
