#include "api/pages.hpp"

#include "api/error_mapping.hpp"

namespace korvane::api::client {

Result<void> read_pages(const ApiClient& client, const Paging& paging, const PageRequest& request,
                        const PageHandler& on_page, const util::Wait& wait) {
    for (std::uint64_t offset = paging.offset;;) {
        auto page_request = TRY(request(paging.page_size, offset));
        auto response = TRY(client.send(std::move(page_request), wait));
        if (!response.is_success()) {
            return fail(error_from_response(client.auth_method(), response));
        }
        const std::uint64_t entries = TRY(on_page(response));
        if (!paging.all || entries < paging.page_size) return {};
        offset += entries;
    }
}

}  // namespace korvane::api::client
