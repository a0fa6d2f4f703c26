#include "metadata/fetch.hpp"

#include "api/rules.hpp"
#include "api/table_api.hpp"
#include "config/profiles.hpp"
#include "metadata/build.hpp"
#include "metadata/cache.hpp"
#include "metadata/resolve.hpp"

namespace korvane::metadata {
namespace {

Result<std::vector<nlohmann::json>> all_rows(const api::ApiClient& client,
                                             const MetadataQuery& q,
                                             const util::Wait& wait) {
    api::QueryOptions options;
    options.query = q.query;
    options.fields = q.fields;
    options.offset = 0;
    options.all = true;
    options.display_value = DisplayValue::False;
    return api::client::query_records(client, q.table, options, wait);
}

}  // namespace

Result<TableMetadata> fetch_table_metadata(const api::ApiClient& client,
                                           const util::Environment& env, std::string_view profile,
                                           std::string_view table, const util::Wait& wait) {
    TRY(api::client::validate_table_name(table));
    TRY(config::validate_profile_name(profile));

    auto dictionary = TRY(all_rows(client, dictionary_query(table), wait));
    auto choices = TRY(all_rows(client, choice_query(table), wait));

    TableMetadata metadata =
        build_table_metadata(std::string(table), dictionary, choices, unix_now());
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
    const auto& search = std::get<Search>(plan.request);
    api::QueryOptions options;
    options.query = search.query;
    options.fields = search.fields;
    options.limit = search.limit;
    options.offset = 0;
    options.all = false;
    options.display_value = DisplayValue::All;
    auto rows = TRY(api::client::query_records(client, search.table, options, wait));
    return pick_reference_match(kind, plan.reference, std::move(rows));
}

}  // namespace korvane::metadata
