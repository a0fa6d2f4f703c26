#include "api/pages.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "api/error_mapping.hpp"

namespace korvane::api::client {
namespace {

using nlohmann::json;

CliError repeated_page(std::uint64_t earlier, std::uint64_t offset) {
    return CliError::unexpected(fmt::format(
        "the instance returned the page at offset {} again at offset {} (the same first and last "
        "sys_id); paging stopped, as the list would never end",
        earlier, offset));
}

}  // namespace

Result<void> read_pages(const ApiClient& client, const Paging& paging, const PageRequest& request,
                        const PageHandler& on_page, const util::Wait& wait) {
    // The full pages read so far, by their first and last sys_id, with their offsets. Every page
    // is compared, not only the one before: an instance may also go round a few pages.
    std::map<std::pair<std::string, std::string>, std::uint64_t> seen;
    for (std::uint64_t offset = paging.offset;;) {
        auto page_request = TRY(request(paging.page_size, offset));
        auto response = TRY(client.send(std::move(page_request), wait));
        if (!response.is_success()) {
            return fail(error_from_response(client.auth_method(), response));
        }
        PageSummary page = TRY(on_page(response));
        if (!paging.all || page.entries < paging.page_size) return {};
        if (page.first_sys_id && page.last_sys_id) {
            auto [earlier, fresh] = seen.try_emplace(
                {std::move(*page.first_sys_id), std::move(*page.last_sys_id)}, offset);
            if (!fresh) return fail(repeated_page(earlier->second, offset));
        }
        offset += page.entries;
    }
}

std::optional<std::string> record_sys_id(const json& record) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("sys_id");
    if (it == record.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
        for (const char* key : {"display_value", "value"}) {
            if (auto m = it->find(key); m != it->end() && m->is_string()) {
                return m->get<std::string>();
            }
        }
    }
    return std::nullopt;
}

PageSummary record_page_summary(std::span<const json> records) {
    PageSummary page;
    page.entries = records.size();
    if (!records.empty()) {
        page.first_sys_id = record_sys_id(records.front());
        page.last_sys_id = record_sys_id(records.back());
    }
    return page;
}

}  // namespace korvane::api::client
