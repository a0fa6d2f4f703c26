#include "api/pages.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "api/error_mapping.hpp"
#include "field/field.hpp"

namespace korvane::api::client {
namespace {

using nlohmann::json;

// `evidence` says how the page was recognised; the rest of the text is the same for every read.
CliError repeated_page(std::uint64_t earlier, std::uint64_t offset, std::string_view evidence) {
    return CliError::unexpected(fmt::format(
        "the instance returned the page at offset {} again at offset {} ({}); paging stopped, as "
        "the list would never end",
        earlier, offset, evidence));
}

// A body as the repeat check keeps it: its length and a 64-bit hash of its bytes, so that a page
// costs a few words however large it was. Two different bodies of one length would have to
// meet in 64 bits for a read to stop early.
struct BodyKey {
    std::size_t size = 0;
    std::size_t hash = 0;

    friend auto operator<=>(const BodyKey&, const BodyKey&) = default;
};

BodyKey body_key(std::string_view body) {
    return {body.size(), std::hash<std::string_view>{}(body)};
}

}  // namespace

Result<void> read_pages(const ApiClient& client, const Paging& paging, const PageRequest& request,
                        const PageHandler& on_page, const util::Wait& wait) {
    // The full pages read so far with their offsets: by their first and last sys_id where they
    // have both, else by their body. Every page is compared, not only the one before: an instance
    // may also go round a few pages. A body is hashed only where the sys_ids do not settle it
    // (equal bodies have equal sys_ids), so that lists of whole records cost nothing more.
    std::map<std::pair<std::string, std::string>, std::uint64_t> seen;
    std::map<BodyKey, std::uint64_t> seen_bodies;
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
            if (!fresh) {
                return fail(
                    repeated_page(earlier->second, offset, "the same first and last sys_id"));
            }
        } else {
            auto [earlier, fresh] = seen_bodies.try_emplace(body_key(response.body), offset);
            if (!fresh) return fail(repeated_page(earlier->second, offset, "the same body"));
        }
        offset += page.entries;
    }
}

PageSummary record_page_summary(std::span<const json> records) {
    const auto owned_sys_id = [](const json& record) -> std::optional<std::string> {
        if (auto sys_id = field::record_sys_id(record)) return std::string(*sys_id);
        return std::nullopt;
    };
    PageSummary page;
    page.entries = records.size();
    if (!records.empty()) {
        page.first_sys_id = owned_sys_id(records.front());
        page.last_sys_id = owned_sys_id(records.back());
    }
    return page;
}

}  // namespace korvane::api::client
