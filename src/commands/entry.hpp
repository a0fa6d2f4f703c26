#pragma once

namespace korvane::commands {

/// The whole run of `korvane`: parse, dispatch, report. Returns the exit status of a successful
/// or help run; failures end the process with their exit code once the report is written.
int program_main(int argc, char** argv);

}  // namespace korvane::commands
