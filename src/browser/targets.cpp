/*
 * Picks the instance's page and the cookies out of the JSON replies of a browser. The lookups pass
 * pointers into the reply, with null for anything missing or of the wrong shape, so an unexpected
 * entry is skipped and does not end the search. What the public functions return is copied out and
 * does not depend on the reply's lifetime.
 */
#include "browser/targets.hpp"

#include "browser/session.hpp"

namespace korvane::browser {
namespace {

// Null also when `object` is no JSON object, which lets callers look into values of unknown type.
// The pointer is valid only while `object` lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// The array at result.{name}, or null.
const nlohmann::json* result_list(const nlohmann::json& reply, std::string_view name) {
    const nlohmann::json* result = member(reply, "result");
    const nlohmann::json* list = result ? member(*result, name) : nullptr;
    return list && list->is_array() ? list : nullptr;
}

// The type test has to come before `get_ref`, which throws for a value that is not a string.
bool is_nonempty_string(const nlohmann::json* value) {
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

bool on_instance(const nlohmann::json* url, std::string_view host) {
    return url && url->is_string() && url_on_instance(url->get_ref<const std::string&>(), host);
}

}  // namespace

std::optional<std::string> find_instance_page_target(const nlohmann::json& reply,
                                                     std::string_view instance_host) {
    const nlohmann::json* list = result_list(reply, "targetInfos");
    if (!list) return std::nullopt;
    for (const auto& target : *list) {
        const nlohmann::json* type = member(target, "type");
        const nlohmann::json* id = member(target, "targetId");
        // Comparing JSON values does not throw on a type mismatch, so a numeric "type" is simply
        // unequal to "page" and the entry is passed over.
        if (!type || *type != "page" || !is_nonempty_string(id)) continue;
        if (!on_instance(member(target, "url"), instance_host)) continue;
        return id->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> find_instance_context(const nlohmann::json& reply,
                                                 std::string_view instance_host) {
    const nlohmann::json* list = result_list(reply, "contexts");
    if (!list) return std::nullopt;
    for (const auto& context : *list) {
        const nlohmann::json* id = member(context, "context");
        if (!is_nonempty_string(id)) continue;
        // A context elsewhere does not end the search: with the first tab on another host and the
        // second on the instance, the second tab's id is returned.
        if (!on_instance(member(context, "url"), instance_host)) continue;
        return id->get<std::string>();
    }
    return std::nullopt;
}

namespace {

// Unwraps the value, which BiDi sends as an object with its own "type" and "value", and drops the
// cookie unless that type is "string". A cookie with only name "a", domain "d" and the wrapped
// text "1" comes out with value "1", expires -1, path "/" and secure false.
std::optional<nlohmann::json> normalize_bidi_cookie(const nlohmann::json& cookie) {
    const nlohmann::json* name = member(cookie, "name");
    const nlohmann::json* domain = member(cookie, "domain");
    const nlohmann::json* value = member(cookie, "value");
    if (!name || !domain || !value) return std::nullopt;
    const nlohmann::json* type = member(*value, "type");
    const nlohmann::json* text = member(*value, "value");
    if (!type || *type != "string" || !text) return std::nullopt;

    const nlohmann::json* path = member(cookie, "path");
    const nlohmann::json* secure = member(cookie, "secure");
    const nlohmann::json* expiry = member(cookie, "expiry");
    return nlohmann::json{
        {"domain", *domain},
        {"expires", expiry ? *expiry : nlohmann::json(-1)},
        {"name", *name},
        {"path", path ? *path : nlohmann::json("/")},
        {"secure", secure ? *secure : nlohmann::json(false)},
        {"value", *text},
    };
}

}  // namespace

nlohmann::json bidi_cookies(const nlohmann::json& reply) {
    nlohmann::json cookies = nlohmann::json::array();
    if (const nlohmann::json* list = result_list(reply, "cookies")) {
        for (const auto& cookie : *list) {
            if (auto converted = normalize_bidi_cookie(cookie))
                cookies.push_back(std::move(*converted));
        }
    }
    // The nested braces build objects, not arrays, because nlohmann::json reads a list of pairs
    // that each start with a string as an object.
    return {{"result", {{"cookies", std::move(cookies)}}}};
}

}  // namespace korvane::browser
