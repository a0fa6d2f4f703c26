/*
 * Fetches a table's metadata from an instance and looks up single references there.
 * `fetch_table_metadata` reads the dictionary rows and then the choice rows through
 * `read_metadata_rows`, builds the metadata from both and stores it in the cache before returning
 * it. `resolve_reference` stands apart and stores nothing: a plan chooses between reading one
 * record by its id and a search whose rows are then picked from. The first step that fails ends
 * either call with its error.
 */
#include "metadata/fetch.hpp"

#include <fmt/format.h>

#include <iterator>

#include "api/rules.hpp"
#include "api/table_api.hpp"
#include "config/profiles.hpp"
#include "metadata/build.hpp"
#include "metadata/cache.hpp"
#include "metadata/resolve.hpp"

namespace korvane::metadata {
namespace {

// Uses MiB only for whole multiples, so the limit is never rounded: 67108864 gives "64 MiB" and
// 1500000 gives "1500000 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
}

// `table` is the one asked about and `source` the one being read; `measure` completes the
// sentence, as in "its sys_choice rows so far number more than 5".
CliError too_large(std::string_view table, std::string_view source, std::string_view measure) {
    return CliError::unexpected(
        fmt::format("the metadata of table '{}' is too large to hold: its {} rows so far {}", table,
                    source, measure));
}

}  // namespace

Result<std::vector<nlohmann::json>> read_metadata_rows(const api::ApiClient& client,
                                                       std::string_view table,
                                                       const MetadataQuery& query,
                                                       const util::Wait& wait,
                                                       const MetadataLimits& limits) {
    api::QueryOptions options;
    options.query = query.query;
    options.fields = query.fields;
    options.offset = 0;
    options.all = true;
    options.display_value = DisplayValue::False;
    // An instance can send new rows for ever: the pager stops a page read again, not a list
    // that never repeats. The bodies stand for what the rows hold, the count for what each row
    // costs besides its text.
    std::vector<nlohmann::json> rows;
    // Lives outside the callback, like `rows`, to add up over the pages. Both start afresh in each
    // call, so the limits hold for the dictionary and the choices separately, not for their sum.
    std::uint64_t bytes = 0;
    TRY(api::client::query_pages(
        client, query.table, options,
        [&](api::Response& response) -> Result<api::PageSummary> {
            bytes += response.body.size();
            // Tested before the body is parsed, so the page that crosses the limit is never turned
            // into rows. A total exactly at the limit still passes.
            if (bytes > limits.bytes) {
                return fail(too_large(table, query.table,
                                      fmt::format("take more than {}", size_text(limits.bytes))));
            }
            auto page = TRY(api::client::read_record_list(response, client));
            if (rows.size() + page.size() > limits.rows) {
                return fail(
                    too_large(table, query.table, fmt::format("number more than {}", limits.rows)));
            }
            // Has to be taken before the rows are moved out, since the page holds only moved-from
            // values afterwards.
            api::PageSummary summary = api::client::record_page_summary(page);
            rows.insert(rows.end(), std::make_move_iterator(page.begin()),
                        std::make_move_iterator(page.end()));
            return summary;
        },
        wait));
    return rows;
}

Result<TableMetadata> fetch_table_metadata(const api::ApiClient& client,
                                           const util::Environment& env, std::string_view profile,
                                           std::string_view table, const util::Wait& wait) {
    // Both names are checked before any request is sent; `store_cache` checks them too, but only
    // once both reads are done.
    TRY(api::client::validate_table_name(table));
    TRY(config::validate_profile_name(profile));

    auto dictionary = TRY(read_metadata_rows(client, table, dictionary_query(table), wait));
    auto choices = TRY(read_metadata_rows(client, table, choice_query(table), wait));

    // The clock is read after both queries, so `fetched_at` marks the end of the fetch.
    TableMetadata metadata = build_table_metadata(std::string(table), dictionary, choices,
                                                  client.clock().unix_seconds());
    // A failed write fails the whole fetch although the metadata is at hand. Metadata too large
    // for the cache file is no failure and is still returned.
    TRY(store_cache(env, profile, metadata));
    return metadata;
}

Result<nlohmann::json> resolve_reference(const api::ApiClient& client, ResolveKind kind,
                                         std::string_view text, const util::Wait& wait) {
    auto plan = TRY(plan_reference(kind, text));
    if (const auto* read = std::get_if<ReadById>(&plan.request)) {
        return api::client::get_record(client, read->table, read->sys_id, std::nullopt,
                                       DisplayValue::All, wait);
    }
    // `std::get` throws if the plan holds anything but a search here, so a new kind of request
    // needs its own branch above.
    const auto& search = std::get<Search>(plan.request);
    api::QueryOptions options;
    options.query = search.query;
    options.fields = search.fields;
    options.limit = search.limit;
    options.offset = 0;
    // Unlike the metadata reads, this does not ask for all pages: the plan's limit bounds the rows
    // to pick from.
    options.all = false;
    options.display_value = DisplayValue::All;
    auto rows = TRY(api::client::query_records(client, search.table, options, wait));
    return pick_reference_match(kind, plan.reference, std::move(rows));
}

}  // namespace korvane::metadata
