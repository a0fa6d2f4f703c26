#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/pages.hpp"
#include "api/transport.hpp"
#include "util/cli_error.hpp"
#include "vocab/display_value.hpp"

namespace korvane::api {

/// What a Table API query asks for; the commands fill it from their arguments.
struct QueryOptions {
    /// An encoded query, sent as `sysparm_query` whenever present (even when empty).
    std::optional<std::string> query;
    /// Field names, sent comma-joined as `sysparm_fields` when present and not empty.
    std::optional<std::vector<std::string>> fields;
    /// Rows per request when not fetching every page; 0 is refused unless `all` is set.
    std::uint64_t limit = 50;
    std::uint64_t offset = 0;
    /// Fetch every page, 1,000 rows per request, from `offset`; `limit` is then unused.
    bool all = false;
    DisplayValue display_value = DisplayValue::False;
};

// Every operation checks its inputs first and fails with InvalidInput before anything is sent.
// Transport and decoding failures are Http; a status outside 200 to 299 is mapped by
// `client::error_from_response`. Each accepts a wait so that a caller can stop it (the
// result is then `CliError::stopped`).
namespace client {

/// GET {table API}/{table}/{sys_id} with `sysparm_display_value`,
/// `sysparm_exclude_reference_link=true` and `sysparm_fields` when given.
Result<nlohmann::json> get_record(const ApiClient& client, std::string_view table,
                                  std::string_view sys_id,
                                  const std::optional<std::vector<std::string>>& fields,
                                  DisplayValue display_value, const util::Wait& wait = {});

/// One page, or every page when `options.all` is set (a failing page drops all rows).
/// InvalidInput "--limit must be greater than zero" for limit 0 without `all`.
Result<std::vector<nlohmann::json>> query_records(const ApiClient& client, std::string_view table,
                                                  const QueryOptions& options,
                                                  const util::Wait& wait = {});

/// The pages `query_records` reads, each handed to `on_page` as soon as it has arrived (see
/// `read_pages`) instead of being gathered: the handler decodes the page's records and sums them
/// up (`record_page_summary`).
/// Checks and errors as `query_records`, and the handler's errors.
Result<void> query_pages(const ApiClient& client, std::string_view table,
                         const QueryOptions& options, const PageHandler& on_page,
                         const util::Wait& wait = {});

/// The records of a page response: a 2xx body decoded as an envelope whose `result` is an array
/// (else Http "error decoding response body for url ({response url})"), or the error of
/// `error_from_response` for any other status.
Result<std::vector<nlohmann::json>> read_record_list(const Response& response,
                                                     const ApiClient& client);

/// POST {table API}/{table} with the object as JSON body. InvalidInput
/// "at least one field must be supplied" for an empty object. A 2xx answer whose `result` is
/// not an object is Http "error decoding response body for url ({response url})".
Result<nlohmann::json> create_record(const ApiClient& client, std::string_view table,
                                     const nlohmann::json& fields, const util::Wait& wait = {});

/// PATCH {table API}/{table}/{sys_id} with the object as JSON body (only its members change).
/// The answer is read as `create_record`'s.
Result<nlohmann::json> update_record(const ApiClient& client, std::string_view table,
                                     std::string_view sys_id, const nlohmann::json& fields,
                                     const util::Wait& wait = {});

/// DELETE of the resource at `url_text` (a table record or an attachment) with the client's
/// headers and policy; a status outside 200 to 299 goes through `error_from_response`.
/// Errors: the URL's parse error, transport failures, and the mapped status.
Result<void> delete_resource(const ApiClient& client, std::string_view url_text,
                             const util::Wait& wait = {});

/// The record a reference names: a `sys_id` or a same-instance record URL is read with
/// `get_record`; any other text is a record number, queried as "number={}" with limit 2.
/// NotFound "{table} record with number={ref}", Conflict
/// "more than one {table} record matched number={ref}", InvalidInput
/// "invalid record identifier '{}'" and the reference errors of `parse_record_reference`.
Result<nlohmann::json> find_record(const ApiClient& client, std::string_view table,
                                   std::string_view reference,
                                   std::optional<std::vector<std::string>> fields,
                                   DisplayValue display_value, const util::Wait& wait = {});

}  // namespace client

}  // namespace korvane::api
