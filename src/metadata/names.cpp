/*
 * Checks table and profile names byte by byte against an ASCII allow-list, before they are used in
 * cache paths and queries.
 */
#include "metadata/names.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvane::metadata {
namespace {

// Compares ranges instead of calling `std::isalnum`, so the locale has no say and every byte of a
// multi-byte UTF-8 letter is refused.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<void> check_table_name(std::string_view table) {
    // `all_of` is true for an empty range, so emptiness needs its own test.
    const bool ok = !table.empty() && std::all_of(table.begin(), table.end(), [](char c) {
        return is_ascii_alnum(c) || c == '_';
    });
    if (ok) return {};
    return fail(CliError::invalid_input(
        fmt::format("invalid table name '{}'; use letters, digits, and underscores", table)));
}

Result<void> check_profile_name(std::string_view profile) {
    const bool ok = !profile.empty() && profile.size() <= 64 &&
                    std::all_of(profile.begin(), profile.end(),
                                [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
    if (ok) return {};
    return fail(CliError::invalid_input(
        fmt::format("invalid profile name '{}'; use letters, digits, '-' and '_'", profile)));
}

}  // namespace korvane::metadata
