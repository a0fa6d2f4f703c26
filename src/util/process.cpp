#include "util/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace korvane::util {
namespace {

// The spawn attributes and file actions, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        attr_error_ = ::posix_spawnattr_init(&attr_);
        actions_error_ = ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        if (attr_error_ == 0) ::posix_spawnattr_destroy(&attr_);
        if (actions_error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the error number of the first step that failed.
    int prepare(const SpawnOptions& options) {
        if (attr_error_ != 0) return attr_error_;
        if (actions_error_ != 0) return actions_error_;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int e = ::posix_spawnattr_setsigdefault(&attr_, &all)) return e;
        if (int e = ::posix_spawnattr_setsigmask(&attr_, &none)) return e;
        if (int e =
                ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
            return e;
        const std::pair<bool, int> streams[] = {{options.null_stdin, STDIN_FILENO},
                                                {options.null_stdout, STDOUT_FILENO},
                                                {options.null_stderr, STDERR_FILENO}};
        for (auto [null, fd] : streams) {
            if (!null) continue;
            int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
            if (int e = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0))
                return e;
        }
        // Descriptors the program holds open (a terminal, sockets of the HTTP client, the signal
        // pipe of a watch) are none of the child's business.
        if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
        return 0;
    }

    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

  private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    int attr_error_ = 0;
    int actions_error_ = 0;
};

}  // namespace

std::string ExitStatus::describe() const {
    if (code) return fmt::format("exited with status {}", *code);
    if (signal) return fmt::format("was terminated by signal {}", *signal);
    return "ended";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::move(other.status_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !status_) (void)wait();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::move(other.status_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) (void)wait();
}

std::expected<ExitStatus, int> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(ECHILD);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    status_ = status;
    return status;
}

std::expected<ChildProcess, int> spawn(std::span<const std::string> argv,
                                       const SpawnOptions& options) {
    if (argv.empty() || argv.front().empty()) return std::unexpected(EINVAL);
    SpawnSetup setup;
    if (int e = setup.prepare(options)) return std::unexpected(e);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int e = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    if (e != 0) return std::unexpected(e);
    return ChildProcess(pid);
}

std::expected<ExitStatus, int> run_process(std::span<const std::string> argv,
                                           const SpawnOptions& options) {
    auto child = spawn(argv, options);
    if (!child) return std::unexpected(child.error());
    return child->wait();
}

std::expected<std::vector<std::string>, std::string> split_command_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::unexpected("unterminated quote");
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= text.size()) return std::unexpected("unterminated quote");
                char d = text[j];
                if (d == '"') break;
                if (d == '\\' && j + 1 < text.size()) {
                    char next = text[j + 1];
                    if (next == '"' || next == '\\' || next == '$' || next == '`') {
                        word.push_back(next);
                        ++j;
                        continue;
                    }
                }
                word.push_back(d);
            }
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::unexpected("trailing backslash");
            word.push_back(text[++i]);
        } else {
            word.push_back(c);
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace korvane::util
