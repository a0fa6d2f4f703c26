#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model.hpp"
#include "cli/parser.hpp"
#include "cli/tree.hpp"
#include "util/environment.hpp"

// The whole command tree against arbitrary argument vectors (split at NUL bytes) and one
// environment fallback (the first argument, when it has the form NAME=value): the parser, then
// the reading of its matches into a command. Every outcome is a command or a `ParseError` with a
// text the runner prints. The tree is built once; `Cli::parse_args` builds it per call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"korvane"};
    std::size_t start = 0;
    while (start <= text.size() && args.size() < 64) {
        const auto end = std::min(text.find('\0', start), text.size());
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    korvane::util::Environment env;
    if (args.size() > 1 && args[1].starts_with("KORVANE_")) {
        if (auto eq = args[1].find('='); eq != std::string::npos) {
            env.set(std::string_view(args[1]).substr(0, eq),
                    std::string_view(args[1]).substr(eq + 1));
            args.erase(args.begin() + 1);
        }
    }
    static const korvane::cli::Command tree = korvane::cli::build_command();
    auto matches = korvane::cli::parse(tree, args, env);
    if (!matches) {
        if (matches.error().text().empty()) __builtin_trap();
        return 0;
    }
    auto command = korvane::cli::command_from_matches(*matches);
    if (!command && command.error().text().empty()) __builtin_trap();
    return 0;
}
