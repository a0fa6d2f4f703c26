#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "cli/completion.hpp"
#include "support/temp_dir.hpp"

// Runs the generated scripts in the real shells. Every shell run gets its own HOME, so that no
// user configuration or history is read or written, and is ended by `timeout` if it hangs.

namespace korvane::cli::harness {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs `argv` (looked up on PATH) in `cwd` with stdin from /dev/null and `env` added to the
/// environment; gives up after 120 seconds.
inline Run run(std::vector<std::string> argv, const std::filesystem::path& cwd,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    argv.insert(argv.begin(), {"timeout", "-k", "5", "120"});
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    Run result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

/// A word in POSIX single quotes, for the harness scripts the tests write.
inline std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

/// The generated script for the fixture tree with hostile help texts.
inline std::string script_for(ShellKind shell, const Command& root) {
    std::string out;
    generate_completions(shell, root, "korvane", out);
    return out;
}

/// What one typed line should complete to. `line` ends with the word under the cursor (empty
/// after a trailing space). With `exact` the candidates are exactly `present`; otherwise they
/// include `present` and none of `absent`.
struct Case {
    std::string line;
    std::vector<std::string> present;
    bool exact = true;
    std::vector<std::string> absent = {};
};

inline const std::vector<std::string> kIncidentSubcommands = {"list",   "mine",    "show", "create",
                                                              "update", "resolve", "edit", "note",
                                                              "assign", "open",    "watch"};
inline const std::vector<std::string> kMethods = {"basic", "browser", "bearer", "oauth"};
/// The entries of the directory that the cases run in (see `Workspace`).
inline const std::vector<std::string> kFiles = {"logs", "notes with space.log", "report.txt"};

/// The cases every shell must complete the same way.
inline std::vector<Case> common_cases() {
    return {
        {"korvane inc", {"incidents", "incident"}},
        {"korvane incidents ", kIncidentSubcommands},
        {"korvane incident ", kIncidentSubcommands},
        {"korvane init --method ", kMethods},
        {"korvane auth login --method ", kMethods},
        {"korvane setup --method o", {"oauth"}},
        {"korvane s", {"schema"}},
        // fish falls back to fuzzy matches ("resolve", "schema") when nothing starts with "se".
        {"korvane se", {}, false, {"setup"}},
        {"korvane --inst", {"--instance"}},
        {"korvane incidents list --inst", {}},
        {"korvane init --inst", {"--instance"}},
        {"korvane attachments upload incident X ", kFiles},
        {"korvane attachments upload --name report incident X ", kFiles},
        {"korvane incidents resolve X --notes-file ", kFiles},
        {"korvane attachments upload incident ", {}},
        {"korvane tables create incident --data ", {}},
        {"korvane init ", {}},
        {"korvane --profile work -o json incidents list --display-value ",
         {"false", "true", "all"}},
        {"korvane -vo json res", {"resolve"}},
        {"korvane completions ", {"bash", "elvish", "fish", "powershell", "zsh"}},
        {"korvane resolve ", {"user", "group"}},
        {"korvane resolve user ", {}},
        {"korvane help inc", {"incidents"}},
        {"korvane help incidents ", kIncidentSubcommands},
        {"korvane -",
         {"--instance", "--username", "--profile", "-o", "--output", "--quiet", "-v", "--verbose",
          "--no-color", "-h", "--help", "-V", "--version"},
         false,
         {"--json"}},
        {"korvane incidents list -",
         {"-q", "--query", "--display-value", "--profile", "-o", "--output", "--quiet", "-v",
          "--verbose", "--no-color", "-h", "--help"},
         false,
         {"--json", "--instance", "--username", "-V", "--version"}},
        {"korvane incidents -", {"--profile", "-h", "--help"}, false, {"--instance", "--version"}},
    };
}

/// A temporary directory with the script and the shell's drivers at its top, an empty `home`,
/// and `files`, holding exactly kFiles, as the working directory of the shells.
struct Workspace {
    testing::TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path files = root / "files";

    Workspace() {
        std::filesystem::create_directory(home);
        std::filesystem::create_directories(files / "logs");
        testing::write_file(files / "notes with space.log", "n");
        testing::write_file(files / "report.txt", "r");
    }

    /// Writes a file at the top and returns its path.
    std::filesystem::path put(const std::string& name, const std::string& content) const {
        testing::write_file(root / name, content);
        return root / name;
    }

    /// HOME and the XDG base directories inside `home`, so that no shell reads or writes the
    /// user's configuration, history or state.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> env() const {
        return {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()},
                {"XDG_STATE_HOME", (home / ".local/state").string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"TERM", "xterm"}};
    }

    /// True when a script ran a command substitution of a hostile help text.
    [[nodiscard]] bool ran_hostile_text() const {
        return std::filesystem::exists(files / "PWNED") ||
               std::filesystem::exists(home / "PWNED") || std::filesystem::exists(root / "PWNED");
    }
};

/// Splits `text` into the blocks that follow each `marker` line; lines are trimmed of '\r'.
inline std::vector<std::vector<std::string>> blocks(std::string_view text,
                                                    std::string_view marker) {
    std::vector<std::vector<std::string>> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == marker) {
            out.emplace_back();
        } else if (!out.empty() && !line.empty()) {
            out.back().push_back(line);
        }
        start = end + 1;
    }
    return out;
}

/// Checks one case's candidates; returns an empty string or what is wrong.
inline std::string check(const Case& c, std::vector<std::string> got) {
    std::set<std::string> got_set(got.begin(), got.end());
    std::set<std::string> want(c.present.begin(), c.present.end());
    std::string problem;
    if (got_set.size() != got.size()) problem += " duplicates;";
    if (c.exact && got_set != want) problem += " not exactly the expected set;";
    for (const auto& w : c.present) {
        if (!got_set.contains(w)) problem += " missing '" + w + "';";
    }
    for (const auto& a : c.absent) {
        if (got_set.contains(a)) problem += " unexpected '" + a + "';";
    }
    if (problem.empty()) return problem;
    std::string listing;
    for (const auto& g : got) listing += " [" + g + "]";
    return "'" + c.line + "':" + problem + " got" + listing;
}

}  // namespace korvane::cli::harness
