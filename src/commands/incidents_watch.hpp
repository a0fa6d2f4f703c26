#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model.hpp"
#include "incident/values.hpp"
#include "output/settings.hpp"
#include "util/cli_error.hpp"
#include "util/unique_fd.hpp"

// `incidents watch`: the checks, the event stream and the Ctrl-C-aware wait between polls.

namespace korvane::commands {

/// The checks before any request, in this order.
/// Errors: InvalidInput "--interval must be greater than zero", "--count must be greater than
/// zero", "incident watch is a stream; use table, json, jsonl, or yaml output".
Result<void> check_watch_args(const cli::IncidentsCommand::Watch& args,
                              const output::OutputSettings& out);

/// The parsed `--fields`, or sys_id, number, short_description, state, priority, assigned_to,
/// assignment_group, sys_updated_on.
std::vector<std::string> watch_fields_or_default(std::optional<std::vector<std::string>> fields);

/// `{"changes", "event": "snapshot" | "change", "incident", "poll", "record"}`: a snapshot when
/// a record is given (its `record`), else a change (`record` null).
nlohmann::json watch_event(std::string_view identifier, std::uint64_t poll,
                           std::span<const incident::FieldChange> changes,
                           const nlohmann::json* record);

/// The bytes of one event in the chosen format: one compact JSON line for JSON and JSON lines,
/// "---" and a YAML document for YAML; for people the "Watching ..." header and the record
/// table (snapshot) or "{identifier} changed" and a field / before / after table (change),
/// tables `width` columns wide.
std::string watch_event_text(const output::OutputSettings& out, std::string_view identifier,
                             std::uint64_t poll, std::span<const incident::FieldChange> changes,
                             const nlohmann::json* record, std::size_t width);

/// Ctrl-C as a readable descriptor: while the value lives, SIGINT only writes one byte to a
/// pipe (the handler does nothing else); the earlier disposition is restored when it ends. One
/// at a time per process.
class InterruptPipe {
  public:
    /// Errors: Unexpected "failed to watch for Ctrl-C: {}" with the system error.
    static Result<InterruptPipe> install();

    InterruptPipe(InterruptPipe&& other) noexcept;
    InterruptPipe& operator=(InterruptPipe&&) = delete;
    InterruptPipe(const InterruptPipe&) = delete;
    InterruptPipe& operator=(const InterruptPipe&) = delete;
    ~InterruptPipe();

    /// Readable once Ctrl-C was pressed.
    [[nodiscard]] int read_fd() const { return read_.get(); }
    /// Reads what the handler wrote; true when Ctrl-C was pressed since the last call.
    bool consume() const;

  private:
    InterruptPipe(util::UniqueFd read, util::UniqueFd write) noexcept
        : read_(std::move(read)), write_(std::move(write)) {}

    util::UniqueFd read_;
    util::UniqueFd write_;
    bool installed_ = false;
    struct sigaction previous_ {};
};

enum class WaitOutcome { Tick, Interrupted };

/// Waits `seconds` whole seconds (any value, without overflow), or until `fd` becomes readable
/// and `interrupted` confirms it, whichever comes first.
WaitOutcome wait_for_tick_or_interrupt(std::uint64_t seconds, int fd,
                                       const std::function<bool()>& interrupted);

}  // namespace korvane::commands
