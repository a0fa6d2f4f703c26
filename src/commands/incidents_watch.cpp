#include "commands/incidents_watch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "api/client.hpp"
#include "api/http_client.hpp"
#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/incidents_write.hpp"
#include "output/json_text.hpp"
#include "output/render.hpp"
#include "output/status.hpp"
#include "output/stdout_writer.hpp"
#include "output/yaml.hpp"
#include "record/fields.hpp"
#include "record/table.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace korvane::commands {

using nlohmann::json;

namespace {

constexpr std::string_view kIncident = "incident";

// The write end of the one installed interrupt pipe, for the signal handler; -1 when none.
std::atomic<int> g_interrupt_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    const int saved = errno;
    const int fd = g_interrupt_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already says that Ctrl-C was pressed.
        [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// The record's number as text, else the identifier as the user typed it.
std::string number_or(const json& record, std::string_view identifier) {
    if (record.is_object()) {
        if (auto it = record.find("number"); it != record.end()) {
            if (it->is_string()) return it->get<std::string>();
            if (it->is_object()) {
                for (const char* key : {"display_value", "value"}) {
                    auto inner = it->find(key);
                    if (inner != it->end() && inner->is_string()) return inner->get<std::string>();
                }
            }
        }
    }
    return std::string(identifier);
}

void emit_watch_event(const output::OutputSettings& out, std::string_view identifier,
                      std::uint64_t poll, std::span<const incident::FieldChange> changes,
                      const json* record) {
    const std::size_t width = out.machine ? 0 : record::table_width();
    output::write_stdout(watch_event_text(out, identifier, poll, changes, record, width));
    // One event per line as it happens, even into a pipe.
    output::flush_stdout();
}

Result<void> stopped(const output::OutputSettings& out) {
    output::status(out, "Watch stopped.");
    return {};
}

}  // namespace

Result<void> check_watch_args(const cli::IncidentsCommand::Watch& args,
                              const output::OutputSettings& out) {
    if (args.interval == 0) {
        return fail(CliError::invalid_input("--interval must be greater than zero"));
    }
    if (args.count && *args.count == 0) {
        return fail(CliError::invalid_input("--count must be greater than zero"));
    }
    if (out.format == output::OutputFormat::Csv) {
        return fail(CliError::invalid_input(
            "incident watch is a stream; use table, json, jsonl, or yaml output"));
    }
    return {};
}

std::vector<std::string> watch_fields_or_default(std::optional<std::vector<std::string>> fields) {
    if (fields) return std::move(*fields);
    return {"sys_id",   "number",      "short_description", "state",
            "priority", "assigned_to", "assignment_group",  "sys_updated_on"};
}

json watch_event(std::string_view identifier, std::uint64_t poll,
                 std::span<const incident::FieldChange> changes, const json* record) {
    json list = json::array();
    for (const auto& change : changes) list.push_back(change);
    return json{{"changes", std::move(list)},
                {"event", record ? "snapshot" : "change"},
                {"incident", identifier},
                {"poll", poll},
                {"record", record ? *record : json(nullptr)}};
}

std::string watch_event_text(const output::OutputSettings& out, std::string_view identifier,
                             std::uint64_t poll, std::span<const incident::FieldChange> changes,
                             const json* record, std::size_t width) {
    switch (out.format) {
        case output::OutputFormat::Json:
        case output::OutputFormat::JsonLines:
        case output::OutputFormat::Csv:
            return output::json_text(watch_event(identifier, poll, changes, record)) + "\n";
        case output::OutputFormat::Yaml:
            return "---\n" + output::to_yaml(watch_event(identifier, poll, changes, record));
        case output::OutputFormat::Human:
            break;
    }
    if (record) {
        return fmt::format("Watching {}. Press Ctrl-C to stop.\n\n", identifier) +
               record::render_record(*record, out.colour, width);
    }
    std::vector<json> rows;
    rows.reserve(changes.size());
    for (const auto& change : changes) rows.emplace_back(change);
    const std::vector<std::string> columns = {"field", "before", "after"};
    return fmt::format("\n{} changed\n", output::highlight(out, identifier)) +
           record::render_record_list(rows, columns, out.colour, "No records found.", width);
}

Result<InterruptPipe> InterruptPipe::install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(CliError::unexpected(
            fmt::format("failed to watch for Ctrl-C: {}", util::os_error_text(errno))));
    }
    InterruptPipe pipe{util::UniqueFd(fds[0]), util::UniqueFd(fds[1])};
    g_interrupt_fd.store(pipe.write_.get());
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes elsewhere simply go on; only the waits look at the pipe.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &pipe.previous_) != 0) {
        int error = errno;
        g_interrupt_fd.store(-1);
        return fail(CliError::unexpected(
            fmt::format("failed to watch for Ctrl-C: {}", util::os_error_text(error))));
    }
    pipe.installed_ = true;
    return pipe;
}

InterruptPipe::InterruptPipe(InterruptPipe&& other) noexcept
    : read_(std::move(other.read_)),
      write_(std::move(other.write_)),
      installed_(std::exchange(other.installed_, false)),
      previous_(other.previous_) {}

InterruptPipe::~InterruptPipe() {
    if (!installed_) return;
    ::sigaction(SIGINT, &previous_, nullptr);
    g_interrupt_fd.store(-1);
}

bool InterruptPipe::consume() const {
    bool any = false;
    char buffer[64];
    for (;;) {
        ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

WaitOutcome wait_for_tick_or_interrupt(std::uint64_t seconds, int fd,
                                       const std::function<bool()>& interrupted) {
    using Clock = std::chrono::steady_clock;
    // Waited in slices of an hour, so that no interval, however large, overflows a clock.
    constexpr std::uint64_t kSlice = 3600;
    for (std::uint64_t remaining = seconds; remaining > 0;) {
        const std::uint64_t slice = std::min(remaining, kSlice);
        const auto deadline = Clock::now() + std::chrono::seconds(static_cast<std::int64_t>(slice));
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd watched{fd, POLLIN, 0};
            int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
            if (ready > 0 && interrupted()) return WaitOutcome::Interrupted;
        }
        remaining -= slice;
    }
    return WaitOutcome::Tick;
}

Result<void> incidents_open(const cli::IncidentsCommand::Open& args, Session& s) {
    auto found =
        api::client::find_record(s.client, kIncident, args.identifier,
                                 std::vector<std::string>{"sys_id", "number"}, DisplayValue::False);
    if (!found) return fail(found.error());
    auto sys_id = record::record_sys_id(*found);
    if (!sys_id) return fail(sys_id.error());
    const std::string url = api::client::record_url(s.client, kIncident, *sys_id);

    if (s.out.machine) {
        output::render_value(s.out,
                             json{{"incident", number_or(*found, args.identifier)}, {"url", url}});
        return {};
    }
    if (args.print || !util::is_terminal(STDOUT_FILENO)) {
        output::write_stdout(util::terminal_safe(url) + "\n");
        return {};
    }
    // The opener's own chatter would land in the middle of this program's output.
    const std::vector<std::string> argv = {"xdg-open", url};
    auto status = util::run_process(
        argv, util::SpawnOptions{.null_stdin = true, .null_stdout = true, .null_stderr = true});
    std::optional<std::string> failure;
    if (!status) {
        failure = fmt::format("{}: {}", argv[0], util::os_error_text(status.error()));
    } else if (!status->success()) {
        failure = fmt::format("{} {}", argv[0], status->describe());
    }
    if (failure) {
        return fail(
            CliError::unexpected(fmt::format("failed to open Korvane in a browser: {}", *failure)));
    }
    output::success(s.out, "Opened incident in Korvane.");
    return {};
}

Result<void> incidents_watch(const cli::IncidentsCommand::Watch& args, Session& s) {
    if (auto checked = check_watch_args(args, s.out); !checked) return checked;
    const auto fields = watch_fields_or_default(record::parse_field_list(args.fields));

    // Ctrl-C from here on stops the watch cleanly, whether it comes during a wait or while a
    // request is on its way.
    auto interrupts = InterruptPipe::install();
    if (!interrupts) return fail(interrupts.error());
    const auto interrupted = [&interrupts] { return interrupts->consume(); };
    const api::WaitOptions wait{.extra_fds = {interrupts->read_fd()}, .cancel = interrupted};

    auto previous = api::client::find_record(s.client, kIncident, args.identifier, fields,
                                             DisplayValue::All, wait);
    if (!previous) {
        if (api::is_cancelled(previous.error())) return stopped(s.out);
        return fail(previous.error());
    }
    auto sys_id = record::record_sys_id(*previous);
    if (!sys_id) return fail(sys_id.error());
    emit_watch_event(s.out, args.identifier, 0, {}, &*previous);

    for (std::uint64_t polls = 0;;) {
        if (args.count && polls >= *args.count) return {};
        if (wait_for_tick_or_interrupt(args.interval, interrupts->read_fd(), interrupted) ==
            WaitOutcome::Interrupted) {
            return stopped(s.out);
        }
        ++polls;
        auto current =
            api::client::get_record(s.client, kIncident, *sys_id, fields, DisplayValue::All, wait);
        if (!current) {
            if (api::is_cancelled(current.error())) return stopped(s.out);
            return fail(current.error());
        }
        auto changes = incident::field_changes(*previous, *current);
        if (!changes.empty()) emit_watch_event(s.out, args.identifier, polls, changes, nullptr);
        previous = std::move(current);
    }
}

}  // namespace korvane::commands
