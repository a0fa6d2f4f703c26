#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "api/attachment_metadata.hpp"
#include "api/client.hpp"
#include "api/transport.hpp"
#include "util/cli_error.hpp"

// Attachment API reads. Inputs are checked first (InvalidInput before anything is sent);
// transport and decoding failures are Http; other statuses go through `error_from_response`.
namespace korvane::api::client {

/// GET {attachment API}/{sys_id}.
Result<AttachmentMetadata> get_attachment(const ApiClient& client, std::string_view sys_id,
                                          const WaitOptions& wait = {});

/// A record's attachments, newest first: GET {attachment API} with `sysparm_limit`,
/// `sysparm_offset` and `sysparm_query`
/// "table_name={table}^table_sys_id={sys_id}^ORDERBYDESCsys_created_on". With `all`, pages of
/// 1,000 from offset 0 while a page is full; without it one page of `limit` (0 is refused:
/// InvalidInput "--limit must be greater than zero").
Result<std::vector<AttachmentMetadata>> list_attachments(const ApiClient& client,
                                                         std::string_view table,
                                                         std::string_view record_sys_id,
                                                         std::uint64_t limit, bool all,
                                                         const WaitOptions& wait = {});

/// The metadata in the envelope of an attachment response (a successful upload included).
Result<AttachmentMetadata> read_attachment_result(const Response& response,
                                                  const ApiClient& client);

}  // namespace korvane::api::client
