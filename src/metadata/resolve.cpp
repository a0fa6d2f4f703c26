/*
 * Works on both sides of a request that the caller makes: `plan_reference` turns the typed
 * reference into a read by id or a search, and `pick_reference_match` reduces the rows of a search
 * to one record or an error. Neither does any I/O.
 */
#include "metadata/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.hpp"

namespace korvane::metadata {
namespace {

// Looks at the form alone, so a user or group whose name happens to be 32 hex digits is read as a
// sys_id and never searched by name.
bool is_sys_id(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string_view resolve_table(ResolveKind kind) {
    return kind == ResolveKind::User ? "sys_user" : "sys_user_group";
}

std::vector<std::string> resolve_fields(ResolveKind kind) {
    if (kind == ResolveKind::User) return {"sys_id", "user_name", "name", "email"};
    return {"sys_id", "name", "description", "active"};
}

}  // namespace

Result<ResolvePlan> plan_reference(ResolveKind kind, std::string_view text) {
    const std::string_view value = util::trim(text);
    // "^" joins conditions in an encoded query, so "ann^active=true" would add a condition of its
    // own. Such text is refused, not escaped.
    if (value.empty() || value.find_first_of("^\n\r") != std::string_view::npos)
        return fail(CliError::invalid_input(
            "reference value cannot be empty or contain encoded-query separators"));
    // The platform evaluates a "javascript:" value inside an encoded query on the server; only
    // the program's own "@me" mapping may ask for that.
    constexpr std::string_view kScript = "javascript:";
    // Tested on the trimmed value, so leading white space can't hide the prefix.
    if (value.size() >= kScript.size() &&
        util::ascii_iequals(value.substr(0, kScript.size()), kScript))
        return fail(CliError::invalid_input("reference value cannot start with 'javascript:'"));

    // The empty `ReadById` is a placeholder that both paths below replace.
    ResolvePlan plan{std::string(value), ReadById{}};
    const std::string table(resolve_table(kind));
    if (is_sys_id(value)) {
        plan.request = ReadById{table, std::string(value)};
        return plan;
    }
    std::string query;
    // Groups are tested first, so "@me" for a group is searched as a plain name. For users, "@ME"
    // isn't the mapping either and becomes an ordinary search.
    if (kind == ResolveKind::Group) {
        query = fmt::format("name={}", value);
    } else if (value == "@me") {
        query = "sys_id=javascript:gs.getUserID()";
    } else {
        // "ann" becomes "user_name=ann^ORemail=ann^ORname=ann", so one request covers all three
        // members.
        query = fmt::format("user_name={0}^ORemail={0}^ORname={0}", value);
    }
    plan.request = Search{table, std::move(query), resolve_fields(kind), kResolveLimit};
    return plan;
}

Result<nlohmann::json> pick_reference_match(ResolveKind kind, std::string_view reference,
                                            std::vector<nlohmann::json> rows) {
    // `rows` is taken by value, so the record can be moved out without a copy.
    if (rows.size() == 1) return std::move(rows.front());
    if (rows.empty())
        return fail(CliError::not_found(
            fmt::format("{} reference '{}'", resolve_kind_name(kind), reference)));
    return fail(CliError::conflict(
        fmt::format("{} records matched '{}'; use an exact user name, email, group name, or sys_id",
                    rows.size(), reference)));
}

}  // namespace korvane::metadata
