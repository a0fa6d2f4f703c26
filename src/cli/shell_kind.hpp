#pragma once

#include <cstdint>
#include <string_view>

namespace korvane::cli {

/// The shell of `completions`, in the order of its possible values.
enum class ShellKind : std::uint8_t { Bash, Elvish, Fish, PowerShell, Zsh };

constexpr std::string_view shell_kind_name(ShellKind shell) {
    switch (shell) {
        case ShellKind::Bash:
            return "bash";
        case ShellKind::Elvish:
            return "elvish";
        case ShellKind::Fish:
            return "fish";
        case ShellKind::PowerShell:
            return "powershell";
        case ShellKind::Zsh:
            return "zsh";
    }
    return "bash";
}

}  // namespace korvane::cli
