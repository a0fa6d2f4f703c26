#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::util {

/// A view of the text when there is one; it lasts as long as `text` holds it.
inline std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace korvane::util
