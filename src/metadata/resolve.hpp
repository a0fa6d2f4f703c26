#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/cli_error.hpp"
#include "vocab/resolve_kind.hpp"

// Turning a user or group reference (a user name, e-mail address, display name, group name,
// sys_id, or "@me") into the one platform request that finds it, and the one record of the
// answer. The request is made by the caller: a direct read with no field list, or one page of a
// query; both with display value "all".

namespace korvane::metadata {

/// At most this many rows are asked for; more matches are reported as this many.
inline constexpr std::size_t kResolveLimit = 6;

/// Read the record with this sys_id from `table`.
struct ReadById {
    std::string table;
    std::string sys_id;

    friend bool operator==(const ReadById&, const ReadById&) = default;
};

/// Query `table` with the encoded `query`, asking for `fields`, `limit` rows from offset 0.
struct Search {
    std::string table;
    std::string query;
    std::vector<std::string> fields;
    std::size_t limit = kResolveLimit;

    friend bool operator==(const Search&, const Search&) = default;
};

/// The request for a reference, and the trimmed reference the messages quote.
struct ResolvePlan {
    std::string reference;
    std::variant<ReadById, Search> request;

    friend bool operator==(const ResolvePlan&, const ResolvePlan&) = default;
};

/// The request for `text` after trimming Unicode white space: a 32-hex sys_id is read directly
/// (its case kept); "@me" (users only, lower case) asks for the signed-in user; any other text is
/// searched by name (groups) or by user name, e-mail and name (users).
/// Errors, before any request: InvalidInput "reference value cannot be empty or contain
/// encoded-query separators" (blank, "^", line feed, carriage return), and InvalidInput
/// "reference value cannot start with 'javascript:'" (any ASCII case): the platform would run
/// such a value as script inside the encoded query.
Result<ResolvePlan> plan_reference(ResolveKind kind, std::string_view text);

/// The one record of a search: exactly one row is the result; none is NotFound
/// "{kind} reference '{}'"; several are Conflict "{count} records matched '{}'; use an exact user
/// name, email, group name, or sys_id".
Result<nlohmann::json> pick_reference_match(ResolveKind kind, std::string_view reference,
                                            std::vector<nlohmann::json> rows);

}  // namespace korvane::metadata
