#pragma once

namespace korvane::app {

/// The whole run of `korvane`: parse, dispatch, report. Returns the exit status: 0, the parser's
/// status for help, version and usage errors, or the reported error's exit code. A run that a
/// signal interrupted (`CliError::interrupted`) does not return: once everything has cleaned up,
/// the process ends by that signal, with its default action, as if it had never been caught.
int program_main(int argc, char** argv);

}  // namespace korvane::app
