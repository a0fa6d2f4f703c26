#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

/// What `resolve` looks up: a `sys_user` or a `sys_user_group` record.
enum class ResolveKind : std::uint8_t { User, Group };

/// "user" or "group".
constexpr std::string_view resolve_kind_name(ResolveKind kind) {
    return kind == ResolveKind::User ? "user" : "group";
}

}  // namespace korvane
