#include "browser/wait.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <cerrno>

#include "util/os_error.hpp"

namespace korvane::browser {

Result<bool> PollWaiter::wait_fd(int fd, short events, std::optional<Clock::time_point> deadline) {
    std::vector<pollfd> fds;
    fds.push_back({fd, events, 0});
    for (int interrupt : interrupt_fds_) fds.push_back({interrupt, POLLIN, 0});
    while (true) {
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
        }
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CliError::unexpected(
                fmt::format("failed to wait for the browser: {}", util::os_error_text(errno))));
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0 && interrupted_) {
                interrupted_now_ = true;
                return fail(interrupted_());
            }
        }
        if (fd >= 0 && fds[0].revents != 0) return true;
        if (deadline && Clock::now() >= *deadline) return false;
    }
}

}  // namespace korvane::browser
