#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/context.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// The editor facility of `incidents edit`: the user's editor on a temporary file.

namespace korvane::commands {

/// The editor to run, as words: `VISUAL` of `env` (the run's environment), else `EDITOR` (a
/// blank value counts as unset), else "vi". A value may carry arguments and quotes (`code
/// --wait`, `'/opt/My Editor/edit'`); it is split into words, never handed to a shell.
/// Errors: Unexpected "failed to open editor: invalid editor command '{}': {}" for a value
/// whose quoting is unfinished.
Result<std::vector<std::string>> editor_command(const util::Environment& env);

/// Writes `text` to a new temporary file (mode 0600, in the temporary directory that the run's
/// `TMPDIR` names, else /tmp; its name ending in `suffix`), runs `editor` with the file's path as
/// its last argument and waits for it. The editor is the user's program, not this one's: its
/// environment is the run's without the `KORVANE_` variables (the secrets among them). The
/// result is none when the editor exited successfully without saving (neither the modification
/// time nor the content changed), else the saved text without trailing line breaks. The file is
/// removed on every path, except that with `kept` given a changed file is left in place and its
/// path stored there, whether its text came back or was refused (the editor failed, the text
/// could not be read, the program was stopped): the caller removes it. Ctrl-C and Ctrl-\ are
/// left to the editor while it runs: the program watches them through `run.signals` for that
/// time and lets them go unread. SIGTERM and SIGHUP stop the edit: the editor is ended (SIGTERM,
/// then SIGKILL after three seconds) and the stop is returned.
/// Errors: Unexpected "failed to open editor: {}" when the file cannot be written or read back,
/// the editor cannot be started, or it exits unsuccessfully ("{editor} exited with status N");
/// the stop of a SIGTERM or SIGHUP; the signal facility's error when the watch cannot be set up.
Result<std::optional<std::string>> edit_in_editor(const run::Context& run, std::string_view text,
                                                  std::string_view suffix,
                                                  std::span<const std::string> editor,
                                                  std::filesystem::path* kept = nullptr);

}  // namespace korvane::commands
