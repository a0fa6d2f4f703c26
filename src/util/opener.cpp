#include "util/opener.hpp"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "util/os_error.hpp"

namespace korvane::util {

namespace {

constexpr std::string_view kOpener = "xdg-open";

std::vector<std::string> opener_argv(std::string_view url) {
    return {std::string(kOpener), std::string(url)};
}

SpawnOptions opener_options(const Environment& env) {
    return SpawnOptions{.environment = env.for_child(),
                        .null_stdin = true,
                        .null_stdout = true,
                        .null_stderr = true};
}

std::string os_failure(int error) { return fmt::format("{}: {}", kOpener, os_error_text(error)); }

std::optional<std::string> end_failure(const ExitStatus& status) {
    if (status.success()) return std::nullopt;
    return fmt::format("{} {}", kOpener, status.describe());
}

}  // namespace

std::expected<void, std::string> open_url(const Environment& env, std::string_view url) {
    auto status = run_process(opener_argv(url), opener_options(env));
    if (!status) return std::unexpected(os_failure(status.error()));
    if (auto failure = end_failure(*status)) return std::unexpected(std::move(*failure));
    return {};
}

std::expected<StartedOpener, std::string> StartedOpener::start(const Environment& env,
                                                               std::string_view url) {
    SpawnOptions options = opener_options(env);
    options.on_drop = OnDrop::Terminate;
    options.terminate_grace = std::chrono::milliseconds(500);
    auto child = spawn(opener_argv(url), options);
    if (!child) return std::unexpected(os_failure(child.error()));
    return StartedOpener(std::move(*child));
}

std::optional<std::string> StartedOpener::failure() {
    if (done_) return std::nullopt;
    auto status = child_.try_wait();
    if (status && !*status) return std::nullopt;
    done_ = true;
    if (!status) return os_failure(status.error());
    return end_failure(**status);
}

}  // namespace korvane::util
