#include "api/error_mapping.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace korvane::api::client {

namespace {

std::optional<std::string> json_error_message(const std::string& text) {
    // The platform's JSON never starts with a byte-order mark; a body that does is no JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    const auto parsed = util::parse_json_bounded(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& body = *parsed;
    const auto error = body.find("error");
    if (error == body.end() || !error->is_object()) return std::nullopt;
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    std::string result = message->get<std::string>();
    const auto detail = error->find("detail");
    if (detail != error->end() && detail->is_string() &&
        !detail->get_ref<const std::string&>().empty()) {
        result = fmt::format("{}: {}", result, detail->get_ref<const std::string&>());
    }
    return result;
}

}  // namespace

CliError error_from_response(AuthMethod method, const Response& response) {
    const std::uint16_t status = response.status;
    const bool browser = method == AuthMethod::Browser;
    const bool session_expired = browser && (status == 401 || (status >= 300 && status <= 399));

    const std::string text = util::utf8_lossy(response.body);
    std::string message;
    if (auto from_json = json_error_message(text)) {
        message = std::move(*from_json);
    } else if (const std::string_view trimmed = util::trim(text); !trimmed.empty()) {
        message = std::string(util::take_chars(trimmed, 500));
    } else {
        message = fmt::format("HTTP {}", status);
    }

    CliError mapped = [&] {
        switch (status) {
            case 401:
            case 403:
                return CliError::auth(message);
            case 404:
                return CliError::not_found(message);
            case 409:
                return CliError::conflict(message);
            case 429:
                return CliError::rate_limit();
            default:
                return CliError::api(message, status);
        }
    }();

    constexpr std::string_view kExpired = "browser session expired or was rejected: ";
    if (session_expired) return CliError::auth(fmt::format("{}{}", kExpired, mapped.display()));
    if (browser && mapped.kind() == CliError::Kind::Auth) {
        return CliError::auth(fmt::format("{}{}", kExpired, message));
    }
    return mapped;
}

}  // namespace korvane::api::client
