#include "app/startup.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "console/settings.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace korvane::app {

std::pair<std::string, bool> scan_output_args(std::span<const std::string> raw_args) {
    std::string output = "auto";
    bool json = false;
    if (raw_args.size() < 2) return {output, json};
    for (std::size_t i = 1; i < raw_args.size(); ++i) {
        const std::string arg = util::utf8_lossy(raw_args[i]);
        std::string_view a = arg;
        if (a == "--") break;
        if (a == "--json") {
            json = true;
        } else if (a == "--output" || a == "-o") {
            if (i + 1 < raw_args.size()) output = util::utf8_lossy(raw_args[++i]);
        } else if (a.starts_with("--output=")) {
            output = std::string(a.substr(9));
        } else if (a.starts_with("-o")) {
            std::string_view rest = a.substr(2);
            if (rest.starts_with('=')) rest.remove_prefix(1);
            output = std::string(rest);
        }
    }
    return {output, json};
}

bool is_machine_output(std::string_view output, bool json, bool stdout_is_terminal) {
    // "auto" and a name that is no format (which the parser refuses later) go by the terminal.
    const console::FormatName* named = console::find_format_name(output);
    if (named != nullptr && named->format) return *named->format != console::OutputFormat::Human;
    return json || !stdout_is_terminal;
}

std::optional<rlimit> disable_core_dumps() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit started{};
    if (::getrlimit(RLIMIT_CORE, &started) != 0) return std::nullopt;
    // The hard limit stays as it was: a child, which starts with this process's limits, could
    // not raise it back.
    const rlimit none{0, started.rlim_max};
    ::setrlimit(RLIMIT_CORE, &none);
    return started;
}

StandardDescriptors fill_standard_descriptors() {
    StandardDescriptors closed;
    bool* was_closed[] = {&closed.in_was_closed, &closed.out_was_closed, &closed.err_was_closed};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        *was_closed[fd] = true;
        int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open returns the lowest free descriptor, which is this one.
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    return closed;
}

}  // namespace korvane::app
