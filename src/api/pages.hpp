#pragma once

#include <cstdint>
#include <functional>

#include "api/client.hpp"
#include "api/http_client.hpp"
#include "api/transport.hpp"
#include "util/cli_error.hpp"

// The one paged read behind every list: pages are requested one after another and each is handed
// over as soon as it has arrived, so that a caller can print it and let it go before the next.

namespace korvane::api {

/// Which pages a read asks for: `page_size` entries from `offset`; with `all`, page after page
/// until one holds fewer than `page_size` entries, else the first page only.
struct Paging {
    std::uint64_t page_size = 0;
    std::uint64_t offset = 0;
    bool all = false;
};

/// The request of one page, from its limit and offset.
using PageRequest = std::function<Result<Request>(std::uint64_t limit, std::uint64_t offset)>;

/// Takes one page's 2xx response and returns how many entries it held. The response is the
/// handler's to change (a reader may give its body spare capacity); an error ends the read.
using PageHandler = std::function<Result<std::uint64_t>(Response& response)>;

namespace client {

/// Sends the page requests of `paging` one after another, each only after the previous page was
/// handled; the next offset is the previous one plus the entries the handler counted. A status
/// outside 200 to 299 ends the read with `error_from_response`; transport failures, request
/// building errors and the handler's errors end it unchanged (a stopped wait gives its
/// `CliError::stopped`). Pages already handled stay handled.
Result<void> read_pages(const ApiClient& client, const Paging& paging, const PageRequest& request,
                        const PageHandler& on_page, const util::Wait& wait = {});

}  // namespace client

}  // namespace korvane::api
