/*
 * Turns what a user typed for a record or an attachment into a lower-cased sys_id, without sending
 * a request. Both parsers accept a bare sys_id first and put a link through the same origin check
 * before they look at its path or query, so an id is taken from a link only once scheme, host and
 * port match the instance. The record parser has a third outcome, an empty optional, on which the
 * caller looks the text up by number.
 */
#include "api/reference.hpp"

#include <fmt/format.h>

#include "api/rules.hpp"
#include "util/text.hpp"

namespace korvane::api {

Result<Url> same_instance_url(std::string_view instance_url, std::string_view url_text) {
    auto instance = Url::parse(instance_url);
    if (!instance) {
        return fail(CliError::unexpected(
            fmt::format("invalid configured instance URL: {}", instance.error())));
    }
    auto url = Url::parse(url_text);
    if (!url)
        return fail(CliError::invalid_input(fmt::format("invalid Korvane URL: {}", url.error())));
    // An https link that spells out port 443 matches an instance written without a port, since
    // both sides then yield 443; an http link to the same host already differs in scheme.
    const bool same = instance->scheme() == url->scheme() && instance->host() == url->host() &&
                      instance->port_or_known_default() == url->port_or_known_default();
    if (!same) {
        return fail(CliError::invalid_input(
            fmt::format("URL belongs to a different instance; expected {}", instance->origin())));
    }
    return std::move(*url);
}

CliError missing_sys_id_parameter() {
    return CliError::invalid_input("record URL has no sys_id query parameter");
}

Result<std::optional<std::string>> parse_record_reference(std::string_view instance_url,
                                                          std::string_view table,
                                                          std::string_view reference) {
    if (client::is_sys_id(reference)) return util::ascii_lower(reference);
    if (!reference.starts_with("https://") && !reference.starts_with("http://")) {
        return std::nullopt;
    }
    auto url = TRY(same_instance_url(instance_url, reference));

    const auto segments = url.path_segments();
    const std::string_view last =
        segments && !segments->empty() ? std::string_view(segments->back()) : std::string_view();
    if (last.size() < 3 || !last.ends_with(".do")) {
        return fail(
            CliError::invalid_input("record URL must point to a Korvane form ending in .do"));
    }
    // "incident.do" gives "incident". A bare ".do" gives an empty name, which cannot equal a table
    // that passed the name rule.
    const std::string_view url_table = last.substr(0, last.size() - 3);
    if (url_table != table) {
        return fail(CliError::invalid_input(
            fmt::format("record URL points to table '{}', not '{}'", url_table, table)));
    }
    for (const auto& [name, value] : url.query_pairs()) {
        // The first sys_id pair decides: if it is malformed, the read fails even when a later pair
        // would pass.
        if (name != "sys_id") continue;
        TRY(client::validate_sys_id(value));
        return util::ascii_lower(value);
    }
    return fail(missing_sys_id_parameter());
}

Result<std::string> parse_attachment_reference(std::string_view instance_url,
                                               std::string_view reference) {
    if (client::is_sys_id(reference)) return util::ascii_lower(reference);
    auto url = TRY(same_instance_url(instance_url, reference));
    if (const auto segments = url.path_segments()) {
        for (std::size_t i = 0; i < segments->size(); ++i) {
            if ((*segments)[i] != "attachment") continue;
            // A path that ends in "attachment" gives an empty id here, so the user sees the sys_id
            // rule's error instead of the general one below.
            const std::string sys_id =
                i + 1 < segments->size() ? (*segments)[i + 1] : std::string();
            TRY(client::validate_sys_id(sys_id));
            return util::ascii_lower(sys_id);
        }
    }
    return fail(
        CliError::invalid_input("attachment must be a sys_id or same-instance Attachment API URL"));
}

}  // namespace korvane::api
