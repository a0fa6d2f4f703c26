/*
 * Looks up headers by exact, case-sensitive name, so callers must pass lower-case names; the
 * returned views point into the response and must not outlive it.
 */
#include "api/transport.hpp"

namespace korvane::api {

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string_view> Response::header_values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : headers) {
        if (key == name) values.emplace_back(value);
    }
    return values;
}

}  // namespace korvane::api
