/*
 * Checks the pieces that requests are built from and brings the configured instance into one
 * origin text. The name, sys_id and identifier rules share a helper that refuses empty text and
 * tests each byte against an ASCII set, so what passes holds no slash, space or query separator.
 * Callers rely on this, because they put the checked text into paths and queries without escaping
 * it first.
 */
#include "api/rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/url.hpp"
#include "util/text.hpp"

#ifndef KORVANE_HOSTED_DOMAIN
#define KORVANE_HOSTED_DOMAIN "korvane.com"
#endif

namespace korvane::api::client {

namespace {

// Plain range tests do not depend on the locale, and a byte above 0x7F simply fails them, whether
// or not char is signed.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <typename Pred>
bool all_nonempty(std::string_view text, Pred pred) {
    // std::all_of is true for an empty range, so without the first test an empty name would pass
    // each rule built on this.
    return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

bool is_name(std::string_view text) {
    return all_nonempty(text, [](char c) { return is_alnum(c) || c == '_'; });
}

}  // namespace

Result<std::string> normalize_instance_url(std::string_view instance) {
    // Trimming comes first, so that "dev1/ " loses its space and then its slash. A text of slashes
    // alone ends up empty and gets the error below.
    std::string_view text = util::trim(instance);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text.empty()) return fail(CliError::invalid_input("Korvane instance cannot be empty"));

    std::string candidate;
    if (text.starts_with("http://") || text.starts_with("https://")) {
        candidate = text;
    } else if (text.find('.') != std::string_view::npos) {
        candidate = fmt::format("https://{}", text);
    } else {
        candidate = fmt::format("https://{}.{}", text, KORVANE_HOSTED_DOMAIN);
    }

    auto url = Url::parse(candidate);
    if (!url) {
        return fail(
            CliError::invalid_input(fmt::format("invalid Korvane instance URL: {}", url.error())));
    }
    const bool origin_only = (url->scheme() == "https" || url->scheme() == "http") &&
                             url->username().empty() && url->password().empty() && !url->query() &&
                             !url->fragment() && url->path() == "/";
    if (!origin_only) {
        return fail(CliError::invalid_input(
            "Korvane instance must be an HTTP(S) origin without credentials, a path, query, or "
            "fragment"));
    }
    // The parsed URL served only as a check; the text goes back as typed. It has no trailing
    // slash, so callers can append a path such as "/api/now/" directly.
    return candidate;
}

Result<void> validate_table_name(std::string_view table) {
    if (is_name(table)) return {};
    return fail(CliError::invalid_input(
        fmt::format("invalid table name '{}'; use letters, digits, and underscores", table)));
}

bool is_sys_id(std::string_view text) { return text.size() == 32 && all_nonempty(text, is_hex); }

Result<void> validate_sys_id(std::string_view sys_id) {
    if (is_sys_id(sys_id)) return {};
    return fail(CliError::invalid_input(
        fmt::format("invalid sys_id '{}'; expected 32 hexadecimal characters", sys_id)));
}

Result<void> validate_field_name(std::string_view field) {
    if (is_name(field)) return {};
    return fail(CliError::invalid_input(fmt::format("invalid field name '{}'", field)));
}

Result<void> validate_record_identifier(std::string_view identifier) {
    if (all_nonempty(identifier,
                     [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; })) {
        return {};
    }
    return fail(CliError::invalid_input(fmt::format("invalid record identifier '{}'", identifier)));
}

Result<void> require_fields(const nlohmann::json& fields) {
    // The type is tested as well as the size, because a filled array is not empty either but names
    // no fields.
    if (fields.is_object() && !fields.empty()) return {};
    return fail(CliError::invalid_input("at least one field must be supplied"));
}

}  // namespace korvane::api::client
