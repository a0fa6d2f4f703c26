#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "api/attachment_metadata.hpp"
#include "api/client.hpp"
#include "api/pages.hpp"
#include "api/transport.hpp"
#include "util/cli_error.hpp"

// Attachment API reads. Inputs are checked first (InvalidInput before anything is sent);
// transport and decoding failures are Http; other statuses go through `error_from_response`.
namespace korvane::api::client {

/// GET {attachment API}/{sys_id}.
Result<AttachmentMetadata> get_attachment(const ApiClient& client, std::string_view sys_id,
                                          const util::Wait& wait = {});

/// A record's attachments, newest first: GET {attachment API} with `sysparm_limit`,
/// `sysparm_offset` and `sysparm_query`
/// "table_name={table}^table_sys_id={sys_id}^ORDERBYDESCsys_created_on". With `all`, pages of
/// 1,000 from offset 0 while a page is full; without it one page of `limit` (0 is refused:
/// InvalidInput "--limit must be greater than zero").
Result<std::vector<AttachmentMetadata>> list_attachments(const ApiClient& client,
                                                         std::string_view table,
                                                         std::string_view record_sys_id,
                                                         std::uint64_t limit, bool all,
                                                         const util::Wait& wait = {});

/// The pages `list_attachments` reads, each handed to `on_page` as soon as it has arrived (see
/// `read_pages`). Checks and errors as `list_attachments`, and the handler's errors.
Result<void> list_attachment_pages(const ApiClient& client, std::string_view table,
                                   std::string_view record_sys_id, std::uint64_t limit, bool all,
                                   const PageHandler& on_page, const util::Wait& wait = {});

/// What a page of attachments held, for a `PageHandler`: their number and the first and last
/// `sys_id`.
PageSummary attachment_page_summary(std::span<const AttachmentMetadata> page);

/// The entries of a list page response: a 2xx body decoded as an envelope of an array of
/// metadata (else Http "error decoding response body for url ({response url})"), or the error
/// of `error_from_response` for any other status.
Result<std::vector<AttachmentMetadata>> read_attachment_list(const Response& response,
                                                             const ApiClient& client);

/// The metadata in the envelope of an attachment response (a successful upload included).
Result<AttachmentMetadata> read_attachment_result(const Response& response,
                                                  const ApiClient& client);

/// Whether the 2xx reply to a download, of which `received` bytes arrived, brought the whole
/// file. A reply that gives its own end (a Content-Length, a chunked body, a 204) was read to
/// that end by the transport, which fails one that is cut. A reply that ends only with its
/// connection is whole when it brought the attachment's recorded `size_bytes`; when that is
/// missing or not a decimal count, nothing tells, and it is taken as whole. Otherwise Http
/// "request or response body error for url ({response url})", as a cut reply with a length.
Result<void> check_whole_download(const Response& response, const AttachmentMetadata& meta,
                                  std::uint64_t received);

}  // namespace korvane::api::client
