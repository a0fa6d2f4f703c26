/*
 * Starts a Python child, polls for its port file every 20 ms, and ends the child on destruction.
 * pid_ is positive only while there is a child left to reap.
 */
#include "support/python_peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvane::testing {

PythonPeer::PythonPeer(std::vector<std::string> args, const std::filesystem::path& port_file,
                       std::string_view what, std::chrono::seconds limit) {
    const std::string name(what);
    args.insert(args.begin(), KORVANE_PYTHON);
    // The pointers refer into args, so they are taken only after the insert, which moves its
    // strings.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = ::posix_spawn(&pid_, KORVANE_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start the " + name);
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(port_file)) {
        int status = 0;
        // WNOHANG gives 0 while the child runs; getting its pid means it has ended and is now
        // reaped.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the " + name + " exited at start");
        }
        // A constructor that throws runs no destructor, so the child is ended and reaped here.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            throw std::runtime_error("the " + name + " did not start in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PythonPeer::~PythonPeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace korvane::testing
