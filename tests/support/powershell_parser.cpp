/*
 * Hands a script to a Node helper through files in a temporary directory, wraps the JSON it
 * prints, and answers questions by walking the lists in that JSON. parse_powershell blocks until
 * the helper ends. The tree it returns owns its data, so it stays usable after the directory is
 * gone. Fields are looked up with at(), so one missing from the helper's answer throws instead of
 * passing as empty.
 */
#include "support/powershell_parser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "util/text.hpp"

extern char** environ;

namespace korvane::testing {

std::string PowerShellTree::describe_errors() const {
    std::string out;
    for (const auto& e : errors()) {
        out += e.at("type").get<std::string>() + " at " + std::to_string(e.at("row").get<int>()) +
               ":" + std::to_string(e.at("column").get<int>()) + ": " +
               e.at("text").get<std::string>() + "\n";
    }
    return out;
}

std::multiset<std::string> PowerShellTree::command_names() const {
    std::multiset<std::string> names;
    for (const auto& c : commands()) names.insert(c.at("name").get<std::string>());
    return names;
}

std::vector<nlohmann::json> PowerShellTree::commands_named(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& c : commands()) {
        if (util::ascii_iequals(c.at("name").get<std::string>(), name)) found.push_back(c);
    }
    return found;
}

std::vector<std::string> PowerShellTree::verbatim_values() const {
    std::vector<std::string> values;
    for (const auto& s : strings()) {
        // A literal whose value is not a JSON string is left out, so the result can be shorter
        // than strings().
        if (s.at("value").is_string()) values.push_back(s.at("value").get<std::string>());
    }
    return values;
}

std::optional<std::size_t> PowerShellTree::block_end(std::size_t start) const {
    for (const auto& b : blocks()) {
        // Only an exact start matches: a block from 10 to 25 is found by 10, not by 11.
        if (b.at("start").get<std::size_t>() == start) return b.at("end").get<std::size_t>();
    }
    return std::nullopt;
}

PowerShellTree parse_powershell(std::string_view text) {
    TempDir dir;
    const std::string input = (dir / "script.ps1").string();
    const std::string output = (dir / "tree.json").string();
    const std::string errors = (dir / "stderr.txt").string();
    write_file(input, std::string(text));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors go to separate files, so a warning cannot spoil the JSON, and no pipe can
    // fill up and stall the child while this process waits.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // argv takes writable char pointers, so the strings behind it are local copies that live past
    // the spawn.
    std::string node = KORVANE_NODE;
    std::string helper = std::string(KORVANE_TEST_SUPPORT_DIR) + "/powershell_parse.mjs";
    std::string file = input;
    char* argv[] = {node.data(), helper.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, node.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + node);
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the PowerShell parser failed: " + read_file(errors));
    }
    return PowerShellTree(nlohmann::json::parse(read_file(output)));
}

bool has_ancestor(const nlohmann::json& node, std::string_view label) {
    for (const auto& a : node.at("ancestors")) {
        if (a.get<std::string>() == label) return true;
    }
    return false;
}

}  // namespace korvane::testing
