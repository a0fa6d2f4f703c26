#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

/// How a profile signs in to its instance. The order is the declared order of every list.
enum class AuthMethod : std::uint8_t { Basic, Browser, Bearer, OAuth };

/// The canonical name: "basic", "browser", "bearer", "oauth".
constexpr std::string_view auth_method_name(AuthMethod method) {
    switch (method) {
        case AuthMethod::Basic:
            return "basic";
        case AuthMethod::Browser:
            return "browser";
        case AuthMethod::Bearer:
            return "bearer";
        case AuthMethod::OAuth:
            return "oauth";
    }
    return "basic";
}

}  // namespace korvane
