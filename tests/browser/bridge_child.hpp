#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/process.hpp"

// A local stand-in for the process layer that will run the bridge: it starts PowerShell (the
// fake, in these tests) with its three standard streams piped, writes the script and closes
// standard input, drains standard error beside standard output so a flood cannot block the
// child, and records standard output chunk by chunk as it arrives, up to 4096 bytes at a time.

namespace korvane::browser::testing {

struct OutputChunk {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
};

struct BridgeChild {
    std::vector<OutputChunk> chunks;
    std::string stdout_bytes;
    std::string stderr_bytes;
    util::ExitStatus exit;
    /// When standard output reached its end.
    std::chrono::steady_clock::time_point closed;
};

/// Runs `argv` with `env` added to the environment and `script` on standard input. Throws when
/// the child cannot be run or takes longer than 60 seconds (it is killed then).
inline BridgeChild run_bridge_child(std::vector<std::string> argv, std::string_view script,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
    // A child that ends before it has read the script must not take the test down with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    BridgeChild child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t written = 0;
    pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (script.empty()) {
        ::close(in[1]);
        fds[0].fd = -1;
    }
    char buffer[4096];
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("the bridge child did not finish within 60 seconds");
        }
        if (::poll(fds, 3, 1000) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            const ssize_t n = ::write(in[1], script.data() + written, script.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) written = script.size();
            if (written == script.size()) {
                ::close(in[1]);
                fds[0].fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string_view bytes(buffer, static_cast<std::size_t>(n));
                if (i == 1) {
                    child.stdout_bytes.append(bytes);
                    child.chunks.push_back({std::string(bytes), std::chrono::steady_clock::now()});
                } else {
                    child.stderr_bytes.append(bytes);
                }
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                if (i == 1) child.closed = std::chrono::steady_clock::now();
            }
        }
    }
    if (fds[0].fd >= 0) ::close(in[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) child.exit.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) child.exit.signal = WTERMSIG(status);
    return child;
}

}  // namespace korvane::browser::testing
