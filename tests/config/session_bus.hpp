#pragma once

// A private D-Bus session bus for keychain tests, optionally with a real gnome-keyring on it.
// Everything runs in a throwaway directory and is stopped when the object goes away, so the
// tests need no setup on the machine and never touch the user's own keyring.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace korvane::config::test {

/// A spawned program with optional pipes to its stdin and from its stdout.
class Spawned {
  public:
    struct Options {
        std::map<std::string, std::string> env;  // added to (or replacing in) the environment
        bool pipe_stdin = false;
        bool pipe_stdout = false;
    };

    Spawned(const std::vector<std::string>& argv, const Options& options) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.pipe_stdin) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (options.pipe_stdout) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : options.env) env[k] = v;
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);

        const int rc = ::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (options.pipe_stdin) ::close(in[0]);
        if (options.pipe_stdout) ::close(out[1]);
        if (rc != 0) {
            if (options.pipe_stdin) ::close(in[1]);
            if (options.pipe_stdout) ::close(out[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Spawned() { stop(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    void write_stdin(const std::string& text) {
        if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("write to child");
        }
    }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    /// Reads one line (without its line feed) from the child's stdout.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    /// Everything the child writes until it ends, and its exit status.
    std::pair<std::string, int> finish() {
        close_stdin();
        std::string all;
        char buffer[4096];
        ssize_t n;
        while (stdout_ >= 0 && (n = ::read(stdout_, buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        cleanup_fds();
        return {all, WIFEXITED(status) ? WEXITSTATUS(status) : 128};
    }
    /// Ends the child (SIGTERM, then SIGKILL after a second) and reaps it.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        cleanup_fds();
    }

  private:
    void cleanup_fds() {
        close_stdin();
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

/// Runs a program to its end; gives its stdout and exit status.
inline std::pair<std::string, int> run_program(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& env,
                                               const std::optional<std::string>& input = {}) {
    Spawned child(argv, {env, input.has_value(), true});
    if (input) child.write_stdin(*input);
    return child.finish();
}

/// A private session bus; with `with_keyring`, a gnome-keyring (secrets component, login
/// collection unlocked) on it. Without it the bus has no service directories, so no Secret
/// Service provider can be started on demand. Without `with_login_collection` the keyring has no
/// login collection, and so no default one: only the session collection it always has.
class SessionBus {
  public:
    explicit SessionBus(bool with_keyring, bool with_login_collection = true) {
        const auto config = dir_ / "bus.conf";
        testing::write_file(
            config,
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
                (dir_ / "bus").string() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(),
                                              "--nofork", "--print-address=1"},
                     Spawned::Options{{}, false, true});
        address_ = bus_->read_line();
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
        if (!with_keyring) return;

        for (const char* sub : {"home", "run", "data", "config", "cache"}) {
            std::filesystem::create_directories(dir_ / sub);
        }
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        keyring_.emplace(std::vector<std::string>{"gnome-keyring-daemon", "--foreground",
                                                  "--unlock", "--components=secrets"},
                         Spawned::Options{{{"DBUS_SESSION_BUS_ADDRESS", address_},
                                           {"HOME", (dir_ / "home").string()},
                                           {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                           {"XDG_DATA_HOME", (dir_ / "data").string()},
                                           {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                           {"XDG_CACHE_HOME", (dir_ / "cache").string()}},
                                          true,
                                          false});
        // The unlock password is read from stdin; an empty line creates an unlocked login
        // collection (no input at all leaves none).
        if (with_login_collection) keyring_->write_stdin("\n");
        keyring_->close_stdin();
        wait_for_default_alias(with_login_collection ? "/collection/" : "object path \"/\"");
    }

    [[nodiscard]] const std::string& address() const { return address_; }

    /// Runs a program against this bus.
    [[nodiscard]] std::pair<std::string, int> run(
        const std::vector<std::string>& argv, const std::optional<std::string>& input = {}) const {
        return run_program(argv, {{"DBUS_SESSION_BUS_ADDRESS", address_}}, input);
    }

  private:
    // Waits until the keyring answers for the default alias with `expected` in its reply.
    void wait_for_default_alias(const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            auto [out, status] =
                run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                     "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                     "string:default"});
            if (status == 0 && out.find(expected) != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("gnome-keyring did not come up on the private bus");
    }

    testing::TempDir dir_;
    std::string address_;
    // Declared after the directory and in start order, so that they stop in reverse order
    // before the directory is removed.
    std::optional<Spawned> bus_;
    std::optional<Spawned> keyring_;
};

}  // namespace korvane::config::test
