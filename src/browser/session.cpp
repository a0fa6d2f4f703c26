/*
 * Provides the browser-independent pieces of a sign-in: reading a session record from JSON,
 * deriving host and login page from the instance URL, matching tab URLs to that host, and finding
 * the user token in a page. The page script and `evaluated_user_token` form a pair: the script
 * returns an empty string when it finds nothing, and the reader turns that into none. The
 * functions share no mutable state.
 */
#include "browser/session.hpp"

#include <fmt/format.h>

#include <array>

#include "api/url.hpp"
#include "config/reading.hpp"
#include "util/text.hpp"

namespace korvane::browser {
namespace {

namespace reading = config::reading;

// The order matters: `from_json` stores index 0 as the cookie and the other index as the user
// token.
constexpr std::array<reading::FieldRule, 2> kSessionFields = {{{"cookie"}, {"user_token"}}};
constexpr reading::RecordShape kSessionShape{"struct BrowserSession", kSessionFields, {}};

// Both members are secrets: a wrong type is described without the value.
reading::ReadResult<std::string> read_secret(const reading::Value& value) {
    if (!value.is_string()) {
        return std::unexpected(reading::invalid_type_sensitive(value, "a string"));
    }
    return value.text;
}

// Returns null for a non-object as well as for a missing name, so lookups can be chained. The
// pointer refers into `object` and is valid only as long as that is.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

// Walks the window and its frames depth first; a frame of another origin throws on access, so
// every look is guarded.
const std::string_view USER_TOKEN_EXPRESSION =
    R"JS((() => {
  const seen = new Set();
  const visit = (win) => {
    if (!win || seen.has(win)) return "";
    seen.add(win);
    try {
      if (typeof win.g_ck === "string" && win.g_ck !== "") return win.g_ck;
      const doc = win.document;
      const field = doc.getElementById("sysparm_ck") ||
        doc.querySelector("input[name='sysparm_ck']");
      if (field && typeof field.value === "string" && field.value !== "") return field.value;
    } catch (e) {}
    try {
      for (let i = 0; i < win.frames.length; i += 1) {
        const found = visit(win.frames[i]);
        if (found) return found;
      }
    } catch (e) {}
    return "";
  };
  return visit(window);
})())JS";

std::expected<BrowserSession, std::string> BrowserSession::from_json(std::string_view bytes) {
    auto value = reading::parse_json(bytes);
    if (!value) return std::unexpected(std::move(value.error().message));
    // A bare string may be the cookie itself: describe it by its type only.
    if (!value->is_object() && !value->is_array()) {
        // Arrays pass this check too and are left to `read_record`.
        return std::unexpected(
            reading::invalid_type_sensitive(*value, kSessionShape.expecting).message);
    }
    BrowserSession session;
    auto read = reading::read_record(
        *value, kSessionShape,
        [&](std::size_t index, const reading::Value& field) -> reading::ReadResult<void> {
            auto text = TRY(read_secret(field));
            (index == 0 ? session.cookie : session.user_token) = std::move(text);
            return {};
        });
    if (!read) return std::unexpected(std::move(read.error().message));
    return session;
}

Result<InstanceHost> instance_host(std::string_view instance_url) {
    auto parsed = api::Url::parse(instance_url);
    if (!parsed) {
        return fail(
            CliError::invalid_input(fmt::format("invalid instance URL: {}", parsed.error())));
    }
    if (!parsed->host() || parsed->host()->empty()) {
        return fail(CliError::invalid_input("instance URL has no hostname"));
    }
    // The URL is kept as given, while the https flag later decides whether Secure cookies may be
    // taken.
    return InstanceHost{std::string(instance_url), *parsed->host(), parsed->scheme() == "https"};
}

// The path is appended as is, so the URL is expected without a trailing slash.
std::string login_page_url(std::string_view instance_url) {
    return fmt::format("{}/nav_to.do?uri=incident_list.do", instance_url);
}

// Compares hosts only; scheme, port and path play no part. A page without a host, such as
// about:blank, is not on the instance.
bool url_on_instance(std::string_view url, std::string_view instance_host) {
    auto parsed = api::Url::parse(url);
    if (!parsed || !parsed->host()) return false;
    return util::ascii_iequals(*parsed->host(), instance_host);
}

// The outer "result" belongs to the protocol reply, the inner one to the script:
// {"result":{"result":{"value":"abc"}}} gives abc. A reply lacking any of these levels gives none.
std::optional<std::string> evaluated_user_token(const nlohmann::json& reply) {
    const nlohmann::json* value = member(reply, "result");
    if (value) value = member(*value, "result");
    if (value) value = member(*value, "value");
    if (!value || !value->is_string()) return std::nullopt;
    const auto& token = value->get_ref<const std::string&>();
    if (token.empty()) return std::nullopt;
    // A token that could not stand in a header value counts as not found, so the caller keeps
    // polling.
    if (!util::is_header_value_safe(token)) return std::nullopt;
    return token;
}

}  // namespace korvane::browser
