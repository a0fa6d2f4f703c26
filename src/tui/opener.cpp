/*
 * Starts xdg-open on a URL, discards its output and turns a failed start or an unsuccessful exit
 * into text.
 */
#include "tui/opener.hpp"

#include <fmt/format.h>

#include <vector>

#include "util/os_error.hpp"
#include "util/process.hpp"

namespace korvane::tui {

std::expected<void, std::string> open_url(const util::Environment& env, std::string_view url) {
    // The URL is a single argument, so an `&` or a space in it does not split it.
    const std::vector<std::string> argv = {"xdg-open", std::string(url)};
    auto status = util::run_process(argv, util::SpawnOptions{.environment = env.for_child(),
                                                             .null_stdin = true,
                                                             .null_stdout = true,
                                                             .null_stderr = true});
    // No status means the process could not be run; an unsuccessful status is handled after this.
    if (!status)
        return std::unexpected(fmt::format("{}: {}", argv[0], util::os_error_text(status.error())));
    if (!status->success())
        return std::unexpected(fmt::format("{} {}", argv[0], status->describe()));
    return {};
}

}  // namespace korvane::tui
