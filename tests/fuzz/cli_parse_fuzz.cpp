#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model.hpp"

// The whole command tree against arbitrary argument vectors (split at NUL bytes) and one
// environment fallback (the first argument, when it has the form NAME=value). Every outcome is a
// `Cli` or a `ParseError` with a text the runner prints.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"korvane"};
    std::size_t start = 0;
    while (start <= text.size() && args.size() < 64) {
        const auto end = std::min(text.find('\0', start), text.size());
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::optional<std::pair<std::string, std::string>> variable;
    if (args.size() > 1 && args[1].starts_with("KORVANE_")) {
        if (auto eq = args[1].find('='); eq != std::string::npos) {
            variable.emplace(args[1].substr(0, eq), args[1].substr(eq + 1));
            args.erase(args.begin() + 1);
        }
    }
    auto env = [&](const std::string& name) -> std::optional<std::string> {
        if (variable && variable->first == name) return variable->second;
        return std::nullopt;
    };
    auto parsed = korvane::cli::Cli::parse_args(args, env);
    if (!parsed && parsed.error().text().empty()) __builtin_trap();
    return 0;
}
