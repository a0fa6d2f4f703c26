#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A peer written in Python (a fake instance, TLS servers), run for the life of the value. It
// tells where it listens by writing a port file once it is ready, so the start waits for that
// file, or for the peer to end, or for the time limit, whichever comes first.

namespace korvane::testing {

class PythonPeer {
  public:
    /// Runs the test interpreter with `args` (the script and its arguments), its standard input
    /// /dev/null, and waits for `port_file` to appear. `what` names the peer in the errors
    /// ("cannot start the WHAT", "the WHAT exited at start", "the WHAT did not start in time"),
    /// thrown as std::runtime_error.
    PythonPeer(std::vector<std::string> args, const std::filesystem::path& port_file,
               std::string_view what, std::chrono::seconds limit);
    /// Ends the peer with SIGTERM and reaps it.
    ~PythonPeer();
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

  private:
    pid_t pid_ = -1;
};

}  // namespace korvane::testing
