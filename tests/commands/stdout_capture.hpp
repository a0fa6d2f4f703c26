#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "output/stdout_writer.hpp"
#include "support/temp_dir.hpp"

namespace korvane::testing {

/// Runs `body` with fd 1 sent to a file and returns what the stdout writer wrote.
inline std::string capture_stdout(const std::function<void()>& body) {
    std::fflush(stdout);
    output::flush_stdout();
    TempDir dir;
    const auto path = dir / "stdout";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int saved = ::dup(STDOUT_FILENO);
    if (file < 0 || saved < 0) throw std::runtime_error("cannot redirect stdout");
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    body();
    output::flush_stdout();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return read_file(path);
}

}  // namespace korvane::testing
