// korvane-cli: replaces its own process with the `korvane` program that lies beside it.
// It interprets nothing, so that either name gives identical results.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace launcher {
namespace {

constexpr const char* kMainProgram = "korvane";

[[noreturn]] void report_launch_failure(int error) {
    std::fprintf(stderr, "korvane-cli: failed to launch %s: %s (os error %d)\n", kMainProgram,
                 std::strerror(error), error);
    std::_Exit(126);
}

std::string own_executable() {
    std::string path(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) report_launch_failure(errno);
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string target = own_executable();
    auto slash = target.rfind('/');
    target.replace(slash == std::string::npos ? 0 : slash + 1, std::string::npos, kMainProgram);

    std::vector<char*> args;
    args.reserve(static_cast<size_t>(argc) + 1);
    args.push_back(target.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);

    // A disposition inherited as "ignore" would otherwise survive the exec.
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(target.c_str(), args.data());
    report_launch_failure(errno);
}

}  // namespace launcher

int main(int argc, char** argv) { return launcher::main(argc, argv); }
