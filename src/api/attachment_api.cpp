/*
 * Reads attachment metadata through an `ApiClient` and judges whether a downloaded body arrived
 * whole. A single lookup builds one GET and decodes its reply, while a listing gives `read_pages`
 * a callback that builds each page's request and a handler that consumes each response.
 * `list_attachments` is the collecting form of `list_attachment_pages`: its handler decodes a
 * page, reports a summary back to the paging loop and gathers the entries. Failures travel as
 * `Result` values, and `TRY` returns the first one to the caller.
 */
#include "api/attachment_api.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "api/envelope.hpp"
#include "api/error_mapping.hpp"
#include "api/http_client.hpp"
#include "api/rules.hpp"
#include "util/text.hpp"

namespace korvane::api::client {

namespace {

// Applies only when everything is listed; otherwise the caller's limit is the page size.
constexpr std::uint64_t kPageSize = 1000;

CliError decoding_error(const Response& response, std::string cause) {
    return CliError::http(
        HttpFailure{std::string(failure_kind::kDecode), response.url, std::move(cause)});
}

// A URL that `request_url` rejects returns here, before anything is sent.
Result<Response> get(const ApiClient& client, const std::string& url_text,
                     const std::vector<QueryPair>& pairs, const util::Wait& wait) {
    auto url = TRY(request_url(url_text));
    url.append_query_pairs(pairs);
    Request request;
    request.url = std::move(url);
    return client.send(std::move(request), wait);
}

// Whether the reply says where its body ends, so that the transport could tell a cut one.
bool gives_its_own_end(const Response& response) {
    // A 204 has no body, so there is nothing that could be cut short.
    if (response.status == 204 || response.header("content-length")) return true;
    // The last transfer coding decides: a body whose last coding is not chunked ends with the
    // connection.
    const auto codings = response.header_values("transfer-encoding");
    if (codings.empty()) return false;
    // Codings may be spread over several header lines or joined by commas in one. For "gzip,
    // chunked" the text after the last comma is " chunked", which matches once trimmed; "chunked,
    // gzip" leaves "gzip" and does not.
    std::string_view last = codings.back();
    if (const auto comma = last.rfind(','); comma != std::string_view::npos) {
        last.remove_prefix(comma + 1);
    }
    return util::ascii_iequals(util::trim(last), "chunked");
}

// The attachment's recorded size, when it is a decimal count.
std::optional<std::uint64_t> recorded_size(const AttachmentMetadata& meta) {
    if (!meta.size_bytes) return std::nullopt;
    const std::string& text = *meta.size_bytes;
    // Unsigned: no sign, no space, nothing after the digits.
    std::uint64_t size = 0;
    // Both checks are needed: "12a" parses as 12 without an error but stops before the end, while
    // an empty text or a number beyond 64 bits sets the error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return size;
}

}  // namespace

Result<void> check_whole_download(const Response& response, const AttachmentMetadata& meta,
                                  std::uint64_t received) {
    if (gives_its_own_end(response)) return {};
    const auto size = recorded_size(meta);
    // With a recorded size of 5000, 5000 received bytes pass and 4096 fail; more bytes than
    // recorded fail too.
    if (!size || *size == received) return {};
    return fail(CliError::http(HttpFailure{
        std::string(failure_kind::kBody), response.url,
        fmt::format("the reply gave no length and ended after {} bytes; the attachment has {}",
                    received, *size)}));
}

Result<AttachmentMetadata> read_attachment_result(const Response& response,
                                                  const ApiClient& client) {
    // The status is tested before decoding, so an error reply is reported as what the server said
    // and not as a malformed envelope.
    if (!response.is_success()) return fail(error_from_response(client.auth_method(), response));
    auto meta = Envelope::from_attachment(response.body);
    if (!meta) return fail(decoding_error(response, std::move(meta.error())));
    return std::move(*meta);
}

Result<AttachmentMetadata> get_attachment(const ApiClient& client, std::string_view sys_id,
                                          const util::Wait& wait) {
    // The id becomes part of the URL path below, so it has to be checked before the path is
    // formatted.
    TRY(validate_sys_id(sys_id));
    auto response =
        TRY(get(client, fmt::format("{}/{}", client.attachment_api(), sys_id), {}, wait));
    return read_attachment_result(response, client);
}

Result<std::vector<AttachmentMetadata>> read_attachment_list(const Response& response,
                                                             const ApiClient& client) {
    if (!response.is_success()) return fail(error_from_response(client.auth_method(), response));
    auto page = Envelope::from_attachment_list(response.body);
    if (!page) return fail(decoding_error(response, std::move(page.error())));
    return std::move(*page);
}

PageSummary attachment_page_summary(std::span<const AttachmentMetadata> page) {
    PageSummary summary;
    summary.entries = page.size();
    // `front()` and `back()` are undefined on an empty span; an empty page leaves both ids at
    // their defaults.
    if (!page.empty()) {
        summary.first_sys_id = page.front().sys_id;
        summary.last_sys_id = page.back().sys_id;
    }
    return summary;
}

Result<void> list_attachment_pages(const ApiClient& client, std::string_view table,
                                   std::string_view record_sys_id, std::uint64_t limit, bool all,
                                   const PageHandler& on_page, const util::Wait& wait) {
    // Both values are placed unescaped into the query text, where `^` separates the terms, so
    // these checks must stay ahead of it.
    TRY(validate_table_name(table));
    TRY(validate_sys_id(record_sys_id));
    // With `all` the limit is ignored, so a limit of 0 is refused only for a single page.
    const std::uint64_t page_size = all ? kPageSize : limit;
    if (page_size == 0) return fail(CliError::invalid_input("--limit must be greater than zero"));

    const std::string query = fmt::format("table_name={}^table_sys_id={}^ORDERBYDESCsys_created_on",
                                          table, record_sys_id);
    // There is no caller offset: a listing always starts with the newest attachment.
    return read_pages(
        client, Paging{page_size, 0, all},
        [&](std::uint64_t page_limit, std::uint64_t offset) -> Result<Request> {
            // Each page gets a fresh URL, because the query pairs are appended and a reused one
            // would pile up earlier offsets.
            auto url = TRY(request_url(client.attachment_api()));
            url.append_query_pairs({{"sysparm_limit", std::to_string(page_limit)},
                                    {"sysparm_offset", std::to_string(offset)},
                                    {"sysparm_query", query}});
            Request request;
            request.url = std::move(url);
            return request;
        },
        on_page, wait);
}

Result<std::vector<AttachmentMetadata>> list_attachments(const ApiClient& client,
                                                         std::string_view table,
                                                         std::string_view record_sys_id,
                                                         std::uint64_t limit, bool all,
                                                         const util::Wait& wait) {
    std::vector<AttachmentMetadata> list;
    TRY(list_attachment_pages(
        client, table, record_sys_id, limit, all,
        [&](Response& response) -> Result<PageSummary> {
            auto page = TRY(read_attachment_list(response, client));
            // The summary copies the ids it needs before the entries are moved out; taken after
            // the move, it could read emptied strings.
            PageSummary summary = attachment_page_summary(page);
            list.insert(list.end(), std::make_move_iterator(page.begin()),
                        std::make_move_iterator(page.end()));
            return summary;
        },
        wait));
    // Reached only when every page succeeded: a failure on a later page returns the error and
    // drops the entries already gathered.
    return list;
}

}  // namespace korvane::api::client
