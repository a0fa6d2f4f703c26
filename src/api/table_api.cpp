/*
 * Reads, lists, creates, updates and deletes records over HTTP, and finds one by whatever
 * reference a user gives. Calls that name a table check it, and any sys_id, before building the
 * URL; the reply then goes to a reader that looks at the status before it parses the body. Lists
 * run through the paged read, which calls back for each page's request and hands over each page as
 * it arrives. Lookup by number is itself a small list query.
 */
#include "api/table_api.hpp"

#include <fmt/format.h>

#include "api/envelope.hpp"
#include "api/error_mapping.hpp"
#include "api/http_client.hpp"
#include "api/reference.hpp"
#include "api/rules.hpp"
#include "format/json_number.hpp"

namespace korvane::api::client {

namespace {

using nlohmann::json;

// Used only when all rows are wanted. 2500 rows take requests at offsets 0, 1000 and 2000, the
// last page of 500 ending the read; exactly 2000 rows need a third, empty page to show the end.
constexpr std::uint64_t kPageSize = 1000;

// Used for a 2xx reply whose body does not have the expected shape; it carries the response's URL,
// so the error can name the request concerned.
CliError decoding_error(const Response& response, std::string cause) {
    return CliError::http(
        HttpFailure{std::string(failure_kind::kDecode), response.url, std::move(cause)});
}

// {"number", "state"} gives "number,state". The names are joined as given, with no field-name
// check here.
std::string join_fields(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty()) out.push_back(',');
        out += field;
    }
    return out;
}

// A number the user wrote beyond what a double holds goes out as written.
std::string json_body(const json& value) { return format::compact_dump(value); }

Result<Response> send_request(const ApiClient& client, std::string method,
                              const std::string& url_text, const std::vector<QueryPair>& pairs,
                              const json* body, const util::Wait& wait) {
    auto url = TRY(request_url(url_text));
    url.append_query_pairs(pairs);
    Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    // A null `body` leaves out the content type as well. A given one is turned into text here, so
    // the request keeps no reference to the caller's JSON.
    if (body) {
        request.headers.emplace_back("content-type", "application/json");
        request.body = json_body(*body);
    }
    return client.send(std::move(request), wait);
}

// The GET of one page of a query; the table was checked by the caller.
Result<Request> page_request(const ApiClient& client, std::string_view table, std::uint64_t limit,
                             std::uint64_t offset, const QueryOptions& options) {
    // The paged read stops at a short page and never looks at a total, so the request can do
    // without a count.
    std::vector<QueryPair> pairs = {
        {"sysparm_limit", std::to_string(limit)},
        {"sysparm_offset", std::to_string(offset)},
        {"sysparm_display_value", std::string(display_value_name(options.display_value))},
        {"sysparm_exclude_reference_link", "true"},
        {"sysparm_no_count", "true"},
    };
    if (options.query) pairs.emplace_back("sysparm_query", *options.query);
    // An empty list counts as no list: the parameter is left out instead of being sent with an
    // empty value.
    if (options.fields && !options.fields->empty()) {
        pairs.emplace_back("sysparm_fields", join_fields(*options.fields));
    }
    auto url = TRY(request_url(fmt::format("{}/{}", client.table_api(), table)));
    url.append_query_pairs(pairs);
    Request request;
    request.url = std::move(url);
    return request;
}

}  // namespace

// The response is const here, which matters for paging: the repeat check may hash the body after
// the page handler has parsed it. The status is tested here too, so that a caller outside the
// paged read gets the mapped error.
Result<std::vector<json>> read_record_list(const Response& response, const ApiClient& client) {
    if (!response.is_success()) return fail(error_from_response(client.auth_method(), response));
    auto rows = Envelope::from_value_list(response.body);
    if (!rows) return fail(decoding_error(response, std::move(rows.error())));
    return std::move(*rows);
}

namespace {

// For reads only. Replies to a create or an update go through `read_written_record`, which insists
// on a record.
Result<json> read_record_result(const Response& response, const ApiClient& client) {
    if (!response.is_success()) return fail(error_from_response(client.auth_method(), response));
    auto value = Envelope::from_value(response.body);
    if (!value) return fail(decoding_error(response, std::move(value.error())));
    return std::move(*value);
}

// What a create or an update answered: the record as it now stands. Anything else (a list, as a
// moved path might answer, or nothing) says the write was not carried out as asked, so it is
// never shown as the record written.
Result<json> read_written_record(const Response& response, const ApiClient& client) {
    if (!response.is_success()) return fail(error_from_response(client.auth_method(), response));
    auto record = Envelope::from_record(response.body);
    if (!record) return fail(decoding_error(response, std::move(record.error())));
    return std::move(*record);
}

}  // namespace

Result<json> get_record(const ApiClient& client, std::string_view table, std::string_view sys_id,
                        const std::optional<std::vector<std::string>>& fields,
                        DisplayValue display_value, const util::Wait& wait) {
    // Both checks must come before the path is formatted, since the texts go into it unescaped and
    // a "/" or "?" would address something else.
    TRY(validate_table_name(table));
    TRY(validate_sys_id(sys_id));
    std::vector<QueryPair> pairs = {
        {"sysparm_display_value", std::string(display_value_name(display_value))},
        {"sysparm_exclude_reference_link", "true"},
    };
    if (fields && !fields->empty()) pairs.emplace_back("sysparm_fields", join_fields(*fields));
    auto response =
        TRY(send_request(client, "GET", fmt::format("{}/{}/{}", client.table_api(), table, sys_id),
                         pairs, nullptr, wait));
    return read_record_result(response, client);
}

Result<void> query_pages(const ApiClient& client, std::string_view table,
                         const QueryOptions& options, const PageHandler& on_page,
                         const util::Wait& wait) {
    TRY(validate_table_name(table));
    // With `all`, the limit is ignored, so zero is refused only where it would become the page
    // size.
    if (!options.all && options.limit == 0) {
        return fail(CliError::invalid_input("--limit must be greater than zero"));
    }
    // Without `all`, the limit is itself the page size and one request is sent: limit 50 at offset
    // 100 asks for just those 50 rows and makes no second request, even when the page is full.
    const Paging paging{options.all ? kPageSize : options.limit, options.offset, options.all};
    // The request callback may capture by reference, because the read has finished by the time
    // this returns.
    return read_pages(
        client, paging,
        [&](std::uint64_t limit, std::uint64_t offset) {
            return page_request(client, table, limit, offset, options);
        },
        on_page, wait);
}

Result<std::vector<json>> query_records(const ApiClient& client, std::string_view table,
                                        const QueryOptions& options, const util::Wait& wait) {
    // Rows of all pages gather in memory, and an error on a later page discards those already
    // read. A caller that must keep its memory small or keep earlier pages should use
    // `query_pages` with its own handler.
    std::vector<json> rows;
    TRY(query_pages(
        client, table, options,
        [&](Response& response) -> Result<PageSummary> {
            auto page = TRY(read_record_list(response, client));
            // The summary must be taken before the rows are moved out: a moved-from JSON value is
            // null, so the sys_ids that the repeat check compares would be lost. The summary holds
            // its own copies of them.
            PageSummary summary = record_page_summary(page);
            rows.insert(rows.end(), std::make_move_iterator(page.begin()),
                        std::make_move_iterator(page.end()));
            return summary;
        },
        wait));
    return rows;
}

Result<json> create_record(const ApiClient& client, std::string_view table, const json& fields,
                           const util::Wait& wait) {
    TRY(validate_table_name(table));
    // An empty object is refused here; otherwise it would still go out as a POST.
    TRY(require_fields(fields));
    auto response = TRY(send_request(
        client, "POST", fmt::format("{}/{}", client.table_api(), table), {}, &fields, wait));
    return read_written_record(response, client);
}

Result<json> update_record(const ApiClient& client, std::string_view table, std::string_view sys_id,
                           const json& fields, const util::Wait& wait) {
    TRY(validate_table_name(table));
    TRY(validate_sys_id(sys_id));
    TRY(require_fields(fields));
    // Only the fields given are sent, as PATCH describes a partial change; the reader then returns
    // the record as the reply shows it, not the input.
    auto response = TRY(send_request(client, "PATCH",
                                     fmt::format("{}/{}/{}", client.table_api(), table, sys_id), {},
                                     &fields, wait));
    return read_written_record(response, client);
}

Result<json> find_record(const ApiClient& client, std::string_view table,
                         std::string_view reference, std::optional<std::vector<std::string>> fields,
                         DisplayValue display_value, const util::Wait& wait) {
    TRY(validate_table_name(table));
    auto sys_id = TRY(parse_record_reference(client.instance_url(), table, reference));
    // A sys_id needs no search. A record missing on this path is reported through the reply's
    // status, whereas the number path below builds its own not-found error from an empty list.
    if (sys_id) return get_record(client, table, *sys_id, fields, display_value, wait);

    constexpr std::string_view kNumber = "number";
    TRY(validate_field_name(kNumber));
    // The reference goes into the query text as it stands, so this must run first: it refuses
    // signs such as "=" or "^" that could change what the query asks.
    TRY(validate_record_identifier(reference));
    QueryOptions options;
    options.query = fmt::format("{}={}", kNumber, reference);
    options.fields = std::move(fields);
    options.display_value = display_value;
    // Two rows are enough to tell the cases apart: none is not found, one is the answer, two is a
    // conflict. A limit of 1 would hide a duplicate and return an arbitrary match.
    options.limit = 2;
    options.offset = 0;
    options.all = false;
    auto rows = TRY(query_records(client, table, options, wait));
    if (rows.empty()) {
        return fail(
            CliError::not_found(fmt::format("{} record with {}={}", table, kNumber, reference)));
    }
    if (rows.size() > 1) {
        return fail(CliError::conflict(
            fmt::format("more than one {} record matched {}={}", table, kNumber, reference)));
    }
    return std::move(rows.front());
}

// Takes a complete URL and so is not tied to the table API. Only its syntax is checked here; the
// rules for table names and sys_ids are the caller's to apply.
Result<void> delete_resource(const ApiClient& client, std::string_view url_text,
                             const util::Wait& wait) {
    auto url = TRY(request_url(url_text));
    Request request;
    request.method = "DELETE";
    request.url = std::move(url);
    auto response = TRY(client.send(std::move(request), wait));
    if (!response.is_success()) return fail(error_from_response(client.auth_method(), response));
    // The body of a 2xx reply is not parsed, since a delete commonly answers 204 with none.
    return {};
}

}  // namespace korvane::api::client
