#include "commands/incidents_edit.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "api/table_api.hpp"
#include "commands/edit_diff.hpp"
#include "commands/handlers.hpp"
#include "commands/incidents_write.hpp"
#include "commands/record_output.hpp"
#include "console/prompt.hpp"
#include "console/status.hpp"
#include "console/stdout_writer.hpp"
#include "incident/edit_document.hpp"
#include "incident/values.hpp"
#include "metadata/cache.hpp"
#include "output/render.hpp"
#include "record/fields.hpp"
#include "util/file_text.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/wait.hpp"

namespace korvane::commands {

using nlohmann::json;

namespace {

constexpr std::string_view kIncident = "incident";

// How long an editor has to end after SIGTERM when this program is stopped.
constexpr std::chrono::milliseconds kEditorGrace{3000};

CliError editor_error(std::string_view cause) {
    return CliError::unexpected(fmt::format("failed to open editor: {}", cause));
}

CliError edit_cancelled() { return CliError::invalid_input("incident edit cancelled"); }

// The temporary file of one edit; removed when the edit is over, however it ends.
class TempEditFile {
  public:
    TempEditFile() = default;
    TempEditFile(const TempEditFile&) = delete;
    TempEditFile& operator=(const TempEditFile&) = delete;
    ~TempEditFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // Leaves the file in place; the path is the caller's to remove.
    std::filesystem::path release() { return std::exchange(path_, {}); }

    // Creates the file exclusively (mode 0600) with the text in `dir`, dated before the time of
    // `clock`; returns the errno of a failure.
    int create(const std::filesystem::path& dir, std::string_view text, std::string_view suffix,
               const util::Clock& clock) {
        util::UniqueFd fd;
        for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
            auto candidate =
                dir / fmt::format("korvane-incident-{}{}", util::random_alphanumeric(10), suffix);
            fd.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            0600));
            if (fd) {
                path_ = candidate;
            } else if (errno != EEXIST) {
                return errno;
            }
        }
        if (!fd) return EEXIST;
        // The mode asked for at creation is narrowed by the umask, never widened; say it anyway.
        if (::fchmod(fd.get(), 0600) != 0) return errno;
        for (std::string_view rest = text; !rest.empty();) {
            ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // A save within the same clock tick as this write would leave the time unchanged; a
        // time in the past makes every save visible by time as well as by content.
        const auto before = static_cast<time_t>(clock.unix_seconds()) - 2;
        timespec times[2] = {{before, 0}, {before, 0}};
        if (::futimens(fd.get(), times) != 0) return errno;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return errno;
        written_mtime_ = st.st_mtim;
        return 0;
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Whether the modification time is no longer the one the file was written with.
    [[nodiscard]] std::expected<bool, int> time_changed() const {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return std::unexpected(errno);
        return st.st_mtim.tv_sec != written_mtime_.tv_sec ||
               st.st_mtim.tv_nsec != written_mtime_.tv_nsec;
    }

  private:
    std::filesystem::path path_;
    timespec written_mtime_{};
};

// Where the edited file goes: the first of TMPDIR, TMP, TEMP and TEMPDIR that the run has,
// when it is a directory, else /tmp.
std::filesystem::path temp_directory(const util::Environment& env) {
    std::filesystem::path dir = "/tmp";
    for (std::string_view name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (auto value = env.get(name)) {
            dir = std::filesystem::path(*value);
            break;
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return "/tmp";
    return dir;
}

// Runs the editor to its end. The terminal's Ctrl-C and Ctrl-\ belong to the editor while it
// runs: the editor handles them itself, and ending this program instead would leave the editor
// behind and the temporary file on disk. So they are watched for that time and what arrived is
// thrown away unread; the child gets default dispositions from the spawn helper. SIGTERM and
// SIGHUP are meant for this program, which the editor cannot outlive on the terminal: the
// editor is ended first, so that what it saved is there to keep, and the stop goes up.
Result<std::expected<util::ExitStatus, int>> run_editor(const run::Context& run,
                                                        std::span<const std::string> argv) {
    auto interrupts = TRY(run.signals.watch({SIGINT, SIGQUIT}));
    auto stops = TRY(run.signals.watch({SIGTERM, SIGHUP}));
    auto child = util::spawn(
        argv, util::SpawnOptions{.environment = run.env.for_child(), .waiter = run.waiter});
    if (!child) return std::expected<util::ExitStatus, int>(std::unexpected(child.error()));
    for (;;) {
        auto ended = child->try_wait();
        if (!ended || *ended) {
            (void)interrupts.drain();
            if (!ended) return std::expected<util::ExitStatus, int>(std::unexpected(ended.error()));
            return std::expected<util::ExitStatus, int>(**ended);
        }
        auto woken =
            run.waiter.wait({.fds = {util::readable(child->exit_fd())}, .stops = {&stops}});
        if (!woken) {
            (void)child->terminate(kEditorGrace);
            (void)interrupts.drain();
            return fail(CliError::stopped(woken.error()));
        }
    }
}

std::optional<std::string_view> non_blank_env(const util::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || util::trim(*value).empty()) return std::nullopt;
    return value;
}

// The edited document: the file given with --file, or the user's editor on the current one.
Result<std::string> edited_text(const run::Context& run, const cli::IncidentsCommand::Edit& args,
                                const std::string& current, std::filesystem::path& kept) {
    if (args.file) {
        return read_text_arg(*args.file, "edited incident",
                             record::stdin_reader(run.io.input_fd()));
    }
    if (!run.io.stdin_is_terminal()) {
        return fail(CliError::invalid_input(
            "an interactive terminal or --file is required for incident edit"));
    }
    auto editor = TRY(editor_command(run.env));
    auto saved = TRY(edit_in_editor(run, current, ".yaml", editor, &kept));
    if (!saved) return fail(edit_cancelled());
    return std::move(*saved);
}

// The user's edited file: it outlives a failure (a typo must not cost the whole edit) and is
// removed once the edit is applied, found to change nothing, or given up at the question.
class KeptEdit {
  public:
    explicit KeptEdit(std::filesystem::path path) : path_(std::move(path)) {}
    KeptEdit(const KeptEdit&) = delete;
    KeptEdit& operator=(const KeptEdit&) = delete;
    ~KeptEdit() {
        if (done_ && !path_.empty()) ::unlink(path_.c_str());
    }

    void done() { done_ = true; }

    // The error of a failed edit, saying where the edited text waits.
    CliError kept(console::Streams& io, CliError error) const {
        if (path_.empty()) return error;
        const std::string where =
            fmt::format("the edited incident is kept in {}", util::terminal_safe(path_.native()));
        switch (error.kind()) {
            case CliError::Kind::InvalidInput:
            case CliError::Kind::Unexpected: {
                std::string text = fmt::format("{}; {}", error.text(), where);
                return std::move(error).with_text(std::move(text));
            }
            default:
                io.write_stderr(fmt::format("korvane: {}\n", where));
                return error;
        }
    }

  private:
    std::filesystem::path path_;
    bool done_ = false;
};

// The diff and the question before an edit is applied.
Result<void> confirm_edit(const console::Console& console, const std::string& current,
                          const std::string& edited, std::size_t changed,
                          std::string_view identifier) {
    if (!console.io.stdin_is_terminal()) {
        return fail(CliError::invalid_input(
            "confirmation requires an interactive terminal; rerun with --yes"));
    }
    // The editor's text comes back without its final line break; a preview that showed the
    // last line as changed for that reason would claim a change that is not there.
    std::string shown = edited;
    if (!shown.empty() && shown.back() != '\n' && current.ends_with('\n')) shown += '\n';
    std::string diff = edit_diff(current, shown);
    if (!diff.empty()) console.io.write_stderr(diff + "\n");
    auto answer = console::confirm_or_cancel(
        console, false, fmt::format("Apply {} changed field(s) to {}?", changed, identifier),
        "incident edit cancelled");
    if (answer) return {};
    constexpr std::string_view kPromptFailure = "failed to confirm: ";
    const CliError& error = answer.error();
    if (error.kind() == CliError::Kind::Unexpected && error.text().starts_with(kPromptFailure)) {
        return fail(CliError::unexpected(fmt::format("failed to confirm update: {}",
                                                     error.text().substr(kPromptFailure.size()))));
    }
    return fail(error);
}

}  // namespace

Result<std::vector<std::string>> editor_command(const util::Environment& env) {
    auto value = non_blank_env(env, "VISUAL");
    if (!value) value = non_blank_env(env, "EDITOR");
    if (!value) return std::vector<std::string>{"vi"};
    auto words = util::split_command_words(*value);
    if (!words) {
        return fail(editor_error(fmt::format("invalid editor command '{}': {}",
                                             util::terminal_safe(*value), words.error())));
    }
    return std::move(*words);
}

Result<std::optional<std::string>> edit_in_editor(const run::Context& run, std::string_view text,
                                                  std::string_view suffix,
                                                  std::span<const std::string> editor,
                                                  std::filesystem::path* kept) {
    if (editor.empty()) return fail(editor_error("no editor command"));
    TempEditFile file;
    if (int error = file.create(temp_directory(run.env), text, suffix, run.clock)) {
        return fail(editor_error(
            fmt::format("failed to create temporary file: {}", util::os_error_text(error))));
    }

    std::vector<std::string> argv(editor.begin(), editor.end());
    argv.push_back(file.path().string());
    const auto status = run_editor(run, argv);
    if (status && !*status) {
        return fail(editor_error(fmt::format("{}: {}", util::terminal_safe(editor.front()),
                                             util::os_error_text(status->error()))));
    }

    // Whatever the program then refuses, a changed text stays the user's: a file that is
    // gone or that the program cannot look at has nothing left to keep.
    const auto time_changed = file.time_changed();
    auto saved = util::read_text_file(file.path());
    const bool changed = time_changed && (*time_changed || !saved || *saved != text);
    const auto refused = [&](CliError error) {
        if (changed && kept != nullptr) *kept = file.release();
        return fail(std::move(error));
    };
    if (!status) return refused(status.error());
    if (!(*status)->success()) {
        return refused(editor_error(
            fmt::format("{} {}", util::terminal_safe(editor.front()), (*status)->describe())));
    }
    if (!time_changed) {
        return fail(editor_error(fmt::format("failed to read {}: {}", file.path().string(),
                                             util::os_error_text(time_changed.error()))));
    }
    if (!saved) {
        return refused(editor_error(
            fmt::format("failed to read {}: {}", file.path().string(), saved.error())));
    }
    if (!changed) return std::nullopt;
    if (kept != nullptr) *kept = file.release();
    std::string result = std::move(*saved);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}

Result<void> incidents_edit(const cli::IncidentsCommand::Edit& args, Session& s) {
    auto record = TRY(api::client::find_record(s.client, kIncident, args.identifier, std::nullopt,
                                               DisplayValue::All));
    auto sys_id = TRY(record::record_sys_id(record));
    auto metadata = TRY(metadata::load_cached(s.run.env, s.profile.name, kIncident));
    auto current = TRY(incident::editable_document(record, metadata ? &*metadata : nullptr));

    std::filesystem::path kept_path;
    auto saved = edited_text(s.run, args, current, kept_path);
    KeptEdit kept(std::move(kept_path));
    if (!saved) return fail(kept.kept(s.run.io, std::move(saved.error())));
    const std::string& edited = *saved;
    auto edits = incident::parse_edited_document(edited);
    if (!edits) return fail(kept.kept(s.run.io, std::move(edits.error())));
    json changes = incident::changed_fields(*edits, record);

    if (changes.empty()) {
        kept.done();
        if (s.run.out.machine) {
            output::render_value(s.run.io, s.run.out,
                                 json{{"changed", false},
                                      {"changes", json::object()},
                                      {"incident", args.identifier}});
        } else {
            s.run.io.write_stdout("No changes to apply.\n");
        }
        return {};
    }
    if (args.dry_run) {
        kept.done();
        emit_dry_run(s.run.io, s.run.env, s.run.out, "update", args.identifier, changes);
        return {};
    }
    // From here on a failure keeps the file; only a successful apply or a "no" removes it.
    if (auto writable = s.profile.ensure_writable(); !writable)
        return fail(kept.kept(s.run.io, std::move(writable.error())));
    if (!args.yes) {
        if (auto confirmed = confirm_edit({s.run.io, s.run.waiter, s.run.signals}, current, edited,
                                          changes.size(), args.identifier);
            !confirmed) {
            if (confirmed.error().text() != edit_cancelled().text())
                return fail(kept.kept(s.run.io, std::move(confirmed.error())));
            kept.done();
            return confirmed;
        }
    }
    auto updated = api::client::update_record(s.client, kIncident, sys_id, changes);
    if (!updated) return fail(kept.kept(s.run.io, std::move(updated.error())));
    kept.done();
    console::success(s.run.io, s.run.out,
                     fmt::format("Updated {} ({} field(s)).", args.identifier, changes.size()));
    emit_record(s.run.io, s.run.env, s.run.out, std::move(*updated));
    return {};
}

}  // namespace korvane::commands
