#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// The metadata cache: one JSON file per profile and table under the cache directory that `env`
// (the run's environment) names (see `config::cache_dir`). Nothing expires on its own; a file
// stays in use until a caller fetches again.

namespace korvane::metadata {

/// The largest cache file that is read, and so the largest that is written: room for the
/// largest real tables (110,000 choices take about 25 MB).
inline constexpr std::size_t kMaxCacheBytes = 64 * 1024 * 1024;

/// "{cache dir}/metadata/{profile}/{table}.json". The names must already be checked.
std::filesystem::path cache_path(const util::Environment& env, std::string_view profile,
                                 std::string_view table);

/// The cache file's exact content: pretty JSON (two-space indent) with members in declaration
/// order, `reference` null when absent, and no final line feed.
/// Unexpected "failed to encode metadata: {}".
Result<std::string> encode_cache(const TableMetadata& metadata);

/// The cached metadata of the pair, or none when no cache file exists. Not compared with the
/// clock or the requested table. Only a regular file of at most `kMaxCacheBytes` is read (see
/// `util::read_owned_file`).
/// Errors: InvalidInput for a bad table or profile name (the table is checked first);
/// Unexpected "failed to read {path}: {}" (the system's error text, "not a regular file", "file
/// is larger than 64 MiB", "stream did not contain valid UTF-8") and "failed to parse {path}: {}".
Result<std::optional<TableMetadata>> load_cached(const util::Environment& env,
                                                 std::string_view profile, std::string_view table);

/// Writes the metadata to the cache file of the profile and its own table: a new temporary file
/// ".tmp" + six letters and digits in the same directory (mode 0600), renamed over the old file
/// without a sync. A failure leaves the old file as it was and no temporary file behind.
/// Metadata whose file would be larger than `kMaxCacheBytes` is not written, and the file it
/// would have replaced is removed; that is no error.
/// Errors: InvalidInput for a bad table or profile name; Unexpected "metadata cache path has no
/// parent", "failed to create {dir}: {}", "failed to encode metadata: {}", "failed to create
/// metadata cache: {}", "failed to write metadata cache: {}", "failed to replace metadata cache:
/// {}".
Result<void> store_cache(const util::Environment& env, std::string_view profile,
                         const TableMetadata& metadata);

}  // namespace korvane::metadata
