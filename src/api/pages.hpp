#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "api/client.hpp"
#include "api/http_client.hpp"
#include "api/transport.hpp"
#include "util/cli_error.hpp"

// The one paged read behind every list: pages are requested one after another and each is handed
// over as soon as it has arrived, so that a caller can keep what it needs of it and let the
// response go before the next.

namespace korvane::api {

/// Which pages a read asks for: `page_size` entries from `offset`; with `all`, page after page
/// until one holds fewer than `page_size` entries, else the first page only.
struct Paging {
    std::uint64_t page_size = 0;
    std::uint64_t offset = 0;
    bool all = false;
};

/// What a page handler found in the page it took.
struct PageSummary {
    /// The entries the page held.
    std::uint64_t entries = 0;
    /// The `sys_id` of the page's first and of its last entry, where they have one.
    std::optional<std::string> first_sys_id;
    std::optional<std::string> last_sys_id;

    friend bool operator==(const PageSummary&, const PageSummary&) = default;
};

/// The request of one page, from its limit and offset.
using PageRequest = std::function<Result<Request>(std::uint64_t limit, std::uint64_t offset)>;

/// Takes one page's 2xx response and says what it held. A reader may give the body spare
/// capacity but leaves its bytes as they came: the repeat check reads them afterwards. An error
/// ends the read.
using PageHandler = std::function<Result<PageSummary>(Response& response)>;

namespace client {

/// Sends the page requests of `paging` one after another, each only after the previous page was
/// handled; the next offset is the previous one plus the entries the handler counted. A status
/// outside 200 to 299 ends the read with `error_from_response`; transport failures, request
/// building errors and the handler's errors end it unchanged (a stopped wait gives its
/// `CliError::stopped`). Pages already handled stay handled.
///
/// A full page that would lead to another request but repeats a full page read before is that
/// page again: an instance that ignores the offset answers every request alike, and the read
/// would never end. It ends instead with Unexpected "the instance returned the page at offset
/// {earlier} again at offset {offset} ({evidence}); paging stopped, as the list would never end".
/// A page whose first and last entries have a `sys_id` repeats one with the same two (evidence
/// "the same first and last sys_id"), any other page one with the same body bytes ("the same
/// body"): rows without `sys_id`s, such as the platform's metadata or a list of a few fields,
/// are told apart only by their text. So a real table whose pages of a few fields come out
/// alike ends the same way; asking for `sys_id` among the fields reads it to the end. Only a
/// page's sys_ids or a hash of its body are kept, never the page; what the pages themselves
/// leave behind is the handler's to bound.
Result<void> read_pages(const ApiClient& client, const Paging& paging, const PageRequest& request,
                        const PageHandler& on_page, const util::Wait& wait = {});

/// What a page of records held, for a `PageHandler`: their number and the `field::record_sys_id`
/// of the first and last.
PageSummary record_page_summary(std::span<const nlohmann::json> records);

}  // namespace client

}  // namespace korvane::api
