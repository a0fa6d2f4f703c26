#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_model.hpp"
#include "util/atomic_file.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"
#include "util/environment.hpp"
#include "util/signals.hpp"
#include "util/unique_fd.hpp"
#include "util/wait.hpp"

namespace korvane::config {

/// The largest config.toml that is read.
inline constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;

/// How long a change waits for another process's change to finish.
inline constexpr int kConfigLockSeconds = 5;

/// How long an OAuth refresh waits for another process's refresh of the same profile. That one
/// may take its whole token request (30 seconds at most) and the stores around it (the keychain's
/// calls of 5 seconds each, or the configuration lock's 5 seconds and a sync), so a shorter
/// patience would give up on a refresh that is still going well.
inline constexpr int kRefreshLockSeconds = 60;

/// How config.toml's temporary files are named where the file system cannot make nameless ones.
inline constexpr util::TemporaryName kConfigTemporaryName{".tmp", 6, ""};

/// Reads config.toml (at `config_path(env)`) afresh. A file that does not exist is an empty
/// configuration. The file is checked on the opened descriptor before anything is read: it must
/// be a regular file once links are followed, of at most `kMaxConfigBytes`.
/// Errors: Unexpected "failed to read {path}: {cause}" (any other read failure: "Is a directory
/// (os error 21)", "not a regular file" for a pipe, device or socket, "file is larger than 16
/// MiB", "stream did not contain valid UTF-8" for text that is not UTF-8); InvalidInput "failed
/// to parse {path}: {description}" when the text is not valid TOML or not a valid configuration;
/// the refusals of `check_config_directory` (config.toml's directory, before anything is opened)
/// and `check_config_file` (the opened config.toml).
Result<RawConfig> load_config(const util::Environment& env);

/// The lock file beside config.toml: the configuration path with ".lock" appended.
std::filesystem::path config_lock_path(const util::Environment& env);

/// The new config.toml of a save, made before its text is known: its file exists beside
/// config.toml (nameless where the file system allows it) with the room asked for allocated, so
/// that a step that must not be taken unless its result can be stored (spending an OAuth refresh
/// token) can be sure of the disk first. Dropped uncommitted, it leaves nothing behind.
class ConfigSave {
  public:
    /// Creates config.toml's directory chain and the file (mode 0600), and allocates `room`
    /// bytes for it. Errors (all Unexpected): "failed to create {dir}: {}", "failed to create
    /// config file: {}" (also "too many temporary files exist"), "failed to write config file:
    /// {}" when the room cannot be allocated ("No space left on device (os error 28)").
    static Result<ConfigSave> prepare(const util::Environment& env, std::uint64_t room = 0);

    /// Writes `config` into the file, syncs it, sets 0600 and renames it over config.toml; on
    /// failure config.toml is untouched and the file is gone. Takes no lock. Errors: those of
    /// `save_config` after the file's creation.
    Result<void> commit(const RawConfig& config) &&;

  private:
    friend Result<void> save_config(const util::Environment& env, const RawConfig& config);
    Result<void> commit_text(std::string_view text) &&;
    ConfigSave(std::filesystem::path path, util::PendingFile file, std::uint64_t room)
        : path_(std::move(path)), file_(std::move(file)), room_(room) {}

    std::filesystem::path path_;
    util::PendingFile file_;
    std::uint64_t room_;
};

/// Changes config.toml as one step among processes: takes the advisory lock on
/// `config_lock_path()` (creating the file, mode 0600, when missing; it is never removed), loads
/// the configuration, hands it to `change` and, when `change` returns true, saves it, releasing
/// the lock only after the save's rename. Concurrent changes therefore apply one after another
/// instead of the later save dropping the earlier change. A change that saves under the lock
/// first removes the temporary files that killed saves left beside config.toml (they hold every
/// secret of the file they were to replace).
///
/// With `prepared`, the save writes into that file (made earlier by `ConfigSave::prepare`)
/// instead of making one; it is dropped when `change` saves nothing.
///
/// While config.toml's directory does not exist nothing is created unless `change` asks for a
/// save; the directory is then created, the lock taken and `change` called again on what is on
/// disk by then, so `change` must depend on nothing but the configuration it is given. When the
/// lock file cannot be created because the directory cannot be written, the change goes ahead
/// unlocked: no save can succeed there, and the save reports its own error.
///
/// Errors: `change`'s own; `load_config`'s and `save_config`'s; Unexpected "failed to lock
/// {lock path}: another process has held it for over 5 seconds" when the lock is still held by
/// another process after `kConfigLockSeconds`; Unexpected "failed to lock {lock path}: {cause}"
/// when the lock file cannot be opened or locked ("not a regular file" when something else
/// stands there); the refusals of `check_config_directory` (before the lock file is opened, and
/// after the directory is created) and `check_config_file` (the opened lock file). The wait for
/// the lock counts on `clock` (the run's).
Result<void> update_config(const util::Environment& env, const util::Clock& clock,
                           const std::function<Result<bool>(RawConfig&)>& change,
                           std::optional<ConfigSave> prepared = std::nullopt);

/// The lock file that serialises OAuth refreshes: the configuration path with
/// ".oauth-refresh.lock" appended. One file for every profile: each profile locks a byte of its
/// own in it, so it never grows and no profile's lock outlives the file.
std::filesystem::path refresh_lock_path(const util::Environment& env);

/// A profile's refresh lock while it is held; an empty one where none could be made (see
/// `lock_profile_refresh`). Released when dropped.
class RefreshLock {
  public:
    RefreshLock() = default;
    explicit RefreshLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
    [[nodiscard]] bool held() const { return static_cast<bool>(fd_); }

  private:
    util::UniqueFd fd_;
};

/// Takes the refresh lock of the profile `name` (an open file description lock on the
/// profile's byte of `refresh_lock_path()`, the file made with mode 0600 when missing), waiting
/// for another process's refresh of that profile for up to `kRefreshLockSeconds` on the
/// waiter's clock; a stop signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) ends the wait. Where the
/// file cannot be made (a read-only or unwritable directory, or none) the refresh goes ahead
/// alone: an empty lock. Errors: Unexpected "failed to lock {path}: another process has held it
/// for over 60 seconds"; Unexpected "failed to lock {path}: {cause}" ("not a regular file" when
/// something else stands there); `CliError::stopped`; `check_config_directory`'s and
/// `check_config_file`'s.
Result<RefreshLock> lock_profile_refresh(const util::Environment& env, const util::Waiter& waiter,
                                         util::Signals& signals, std::string_view name);

/// Waits for a refresh of the profile `name` that another process has in flight, and holds it
/// off while held, for a change of the profile's credential that the refresh must not overwrite
/// (a logout, a sign-in). As `lock_profile_refresh`: the lock file is made where there is none
/// yet, since a refresh may begin while the credential changes and must then read it changed.
Result<RefreshLock> hold_off_profile_refresh(const util::Environment& env,
                                             const util::Waiter& waiter, util::Signals& signals,
                                             std::string_view name);

/// Rewrites config.toml whole from `config`, taking no lock (a caller that read the file first
/// changes it through `update_config` instead): creates its directory chain, writes a new file
/// beside it (a `util::PendingFile`: nameless until the rename where the file system allows it,
/// else named ".tmp" plus six random letters and digits; mode 0600), syncs it, sets 0600 and
/// renames it over the old file. On failure the old file is untouched and the temporary file is
/// gone. A text larger than `kMaxConfigBytes` is never written, as it could not be read back.
/// Errors (all Unexpected): "failed to create {dir}: {}", the refusal of
/// `check_config_directory` (once the directory exists), "failed to encode config: {}", "failed
/// to write config file: file would be larger than 16 MiB", "failed to create config file: {}"
/// (also "too many temporary files exist"), "failed to write config file: {}", "failed to sync
/// config file: {}", "failed to protect config file: {}", "failed to replace config file: failed
/// to persist temporary file: {}".
Result<void> save_config(const util::Environment& env, const RawConfig& config);

/// Parses the text of config.toml (TOML 1.1). The error is the reader's description:
/// "TOML parse error at line {}, column {}", the line at fault in a "|" margin with "^" under the
/// place at fault, then the message; "tables nest deeper than 256 levels" for headers and dotted
/// keys past the bound of `excess_table_nesting`, found before the reader runs.
std::expected<RawConfig, std::string> parse_config_toml(std::string_view text);

/// The TOML text of `config`: top-level keys first, every table's keys in declared order. The
/// error is the writer's description (a text that is not valid UTF-8).
std::expected<std::string, std::string> encode_config_toml(const RawConfig& config);

}  // namespace korvane::config
