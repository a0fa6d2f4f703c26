#pragma once

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/attachment_metadata.hpp"
#include "api/client.hpp"
#include "api/table_api.hpp"
#include "api/transport.hpp"
#include "metadata/resolve_kind.hpp"
#include "metadata/table_metadata.hpp"
#include "tui/kit/key_decoder.hpp"
#include "tui/kit/keys.hpp"
#include "util/cli_error.hpp"
#include "util/signals.hpp"

// Loads that the user can abandon. The terminal is the workspace's only input: while a request
// runs, the wait watches it, the key decoder reads what arrives, Esc or Ctrl+C abandons the
// request (its connection is dropped) and every other key is thrown away, so nothing typed
// during a load is acted on afterwards. Between loads the event loop reads keys through the
// same decoder.

namespace korvane::tui::cancel {

/// The user abandoned the operation.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

/// The error of a raced operation: its own failure, or the user's cancel.
using CancellableError = std::variant<CliError, Cancelled>;

template <class T>
using Cancellable = std::expected<T, CancellableError>;

/// "Cancelled." or the error's display text.
std::string fmt_cancelled_or_error(const CancellableError& error);

/// True for the error an abandoned request returns.
inline bool is_cancelled(const CancellableError& error) {
    return std::holds_alternative<Cancelled>(error);
}

/// Turns a result whose wait may have been abandoned into a cancellable one.
template <class T>
Cancellable<T> cancellable(Result<T> result) {
    if (!result) {
        if (result.error().stop())
            return std::unexpected(CancellableError{Cancelled{}});
        return std::unexpected(CancellableError{std::move(result.error())});
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

/// A press of Esc (any modifiers), or of "c" with Control held.
bool is_cancel_key(const kit::KeyEvent& key);

/// The workspace's keyboard: the terminal's input descriptor, its decoder, and the signals that
/// end the run (SIGTERM, SIGHUP, SIGINT sent from outside; in raw mode Ctrl+C is a key).
class KeyInput final : public util::StopSource {
  public:
    /// `signals` may be null (tests); it must outlive the input.
    KeyInput(int fd, util::SignalScope* signals) : fd_(fd), signals_(signals) {}

    /// The next key press, waiting up to `timeout` for one. Repeats and releases are dropped.
    /// None when the time passed, a signal arrived or the terminal closed.
    std::optional<kit::KeyEvent> next_key(std::chrono::milliseconds timeout);

    /// The wait of a request that Esc or Ctrl+C abandons; every other key read meanwhile is
    /// discarded. A signal or a closed terminal abandons it too. It refers to this input.
    util::Wait cancel_wait();

    /// As a stop source of a request: the terminal's keys, of which only Esc and Ctrl+C count
    /// (the cancel key); a terminal that can no longer be read stops the request as well.
    [[nodiscard]] int fd() const override { return fd_; }
    [[nodiscard]] std::optional<util::SteadyTime> due() const override;
    std::optional<util::Stop> check() override;

    /// The first signal that arrived, if any: the run must end.
    [[nodiscard]] std::optional<int> interrupted() const {
        if (signal_) return signal_;
        return signals_ != nullptr ? signals_->first_received() : std::nullopt;
    }
    /// The error number of a terminal that can no longer be read (0 while it can).
    [[nodiscard]] int closed() const { return closed_; }
    /// Whether the last cancel wait ended because of a cancel key.
    [[nodiscard]] bool cancel_seen() const { return cancel_seen_; }

  private:
    // Reads what the ready descriptors hold; false once the run must stop waiting.
    bool pump(std::span<const int> ready);
    std::vector<int> fds() const;

    int fd_;
    util::SignalScope* signals_;
    kit::KeyDecoder decoder_;
    std::optional<int> signal_;
    int closed_ = 0;
    bool cancel_seen_ = false;
};

// The requests of the workspace, each raced against the cancel keys through `wait`.

Cancellable<std::vector<nlohmann::json>> run_cancellable_list_query(
    const api::ApiClient& client, std::string_view table, const api::QueryOptions& options,
    const util::Wait& wait);
Cancellable<nlohmann::json> run_cancellable_get_record(
    const api::ApiClient& client, std::string_view table, std::string_view sys_id,
    const std::optional<std::vector<std::string>>& fields, const util::Wait& wait);
Cancellable<std::vector<api::AttachmentMetadata>> select_attachment_list_or_cancel(
    const api::ApiClient& client, std::string_view table, std::string_view sys_id,
    std::uint64_t limit, const util::Wait& wait);

}  // namespace korvane::tui::cancel
