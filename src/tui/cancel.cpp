#include "tui/cancel.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "api/attachment_api.hpp"

namespace korvane::tui::cancel {

using Clock = kit::KeyDecoder::Clock;

std::string fmt_cancelled_or_error(const CancellableError& error) {
    if (const auto* e = std::get_if<CliError>(&error)) return e->display();
    return "Cancelled.";
}

bool is_cancel_key(const kit::KeyEvent& key) {
    if (key.kind != kit::KeyKind::Press) return false;
    if (key.code == kit::KeyCode::Esc) return true;
    return key.code == kit::KeyCode::Char && key.ch == U'c' && key.has(kit::kControl);
}

std::vector<int> KeyInput::fds() const {
    std::vector<int> out = {fd_};
    if (signals_ != nullptr) out.push_back(signals_->fd());
    return out;
}

bool KeyInput::pump(std::span<const int> ready) {
    for (int fd : ready) {
        if (signals_ != nullptr && fd == signals_->fd()) {
            auto got = signals_->drain();
            if (!got.empty() && !signal_) signal_ = got.front();
            continue;
        }
        if (fd != fd_) continue;
        std::array<char, 4096> bytes{};
        const ssize_t n = ::read(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            decoder_.feed(std::string_view(bytes.data(), static_cast<std::size_t>(n)),
                          Clock::now());
        } else if (n == 0) {
            closed_ = EIO;
        } else if (errno != EINTR && errno != EAGAIN) {
            closed_ = errno;
        }
    }
    return !signal_ && closed_ == 0;
}

std::optional<kit::KeyEvent> KeyInput::next_key(std::chrono::milliseconds timeout) {
    std::optional<kit::KeyEvent> found;
    auto take = [&]() {
        while (auto key = decoder_.next(Clock::now())) {
            if (key->kind == kit::KeyKind::Press) {
                found = *key;
                return true;
            }
        }
        return false;
    };
    if (take()) return found;
    if (signal_ || closed_ != 0) return std::nullopt;
    api::WaitOptions wait;
    wait.extra_fds = fds();
    // A lone Esc is told apart from a sequence by time alone, so the decoder is asked again on
    // every tick even when nothing arrived.
    wait.poll_interval = std::chrono::milliseconds(10);
    wait.on_wake = [&](std::span<const int> ready) {
        if (!pump(ready)) return api::Wake::Abandon;
        return take() ? api::Wake::Abandon : api::Wake::GoOn;
    };
    api::wait_idle(timeout, wait);
    return found;
}

util::Wait KeyInput::cancel_wait() {
    cancel_seen_ = false;
    util::Wait wait;
    wait.stops.push_back(this);
    if (signals_ != nullptr) wait.stops.push_back(signals_);
    return wait;
}

std::optional<util::SteadyTime> KeyInput::due() const { return decoder_.deadline(); }

std::optional<util::Stop> KeyInput::check() {
    const int fds[] = {fd_};
    const auto ready = api::ready_descriptors(fds, 0);
    if (!pump(ready)) return util::Stop::cancel_key();
    // Every key read during a load is used up here: only the cancel keys mean anything.
    while (auto key = decoder_.next(Clock::now())) {
        if (is_cancel_key(*key)) {
            cancel_seen_ = true;
            return util::Stop::cancel_key();
        }
    }
    return std::nullopt;
}

Cancellable<std::vector<nlohmann::json>> run_cancellable_list_query(
    const api::ApiClient& client, std::string_view table, const api::QueryOptions& options,
    const util::Wait& wait) {
    return cancellable(api::client::query_records(client, table, options, wait));
}

Cancellable<nlohmann::json> run_cancellable_get_record(
    const api::ApiClient& client, std::string_view table, std::string_view sys_id,
    const std::optional<std::vector<std::string>>& fields, const util::Wait& wait) {
    return cancellable(
        api::client::get_record(client, table, sys_id, fields, DisplayValue::All, wait));
}

Cancellable<std::vector<api::AttachmentMetadata>> select_attachment_list_or_cancel(
    const api::ApiClient& client, std::string_view table, std::string_view sys_id,
    std::uint64_t limit, const util::Wait& wait) {
    return cancellable(api::client::list_attachments(client, table, sys_id, limit, false, wait));
}

}  // namespace korvane::tui::cancel
