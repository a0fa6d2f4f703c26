#include "commands/entry.hpp"

#include <cstdio>

namespace korvane::commands {

int program_main(int /*argc*/, char** /*argv*/) {
    std::fputs("korvane: not available yet\n", stderr);
    return 1;
}

}  // namespace korvane::commands
