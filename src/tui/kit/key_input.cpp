/*
 * Connects the terminal's input, the key decoder and the waits of the run. `next_key` repeats one
 * cycle: hand out a decoded press, check for closure and time, then wait on input, pending frame
 * output and the stop sources together. While a request runs, its wait calls `check` instead,
 * which reads through the same descriptor and decoder, so bytes left unfinished by one path are
 * completed by the other. A read failure is kept in `closed_`, where both paths see it.
 */
#include "tui/kit/key_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "tui/kit/terminal_io.hpp"

namespace korvane::tui::kit {

namespace {

bool is_cancel_key(const KeyEvent& key) {
    if (key.kind != KeyKind::Press) return false;
    if (key.code == KeyCode::Esc) return true;
    // Ctrl+C also matches with further modifiers held, since `has` tests only for the ones it is
    // given.
    return key.code == KeyCode::Char && key.ch == U'c' && key.has(kControl);
}

}  // namespace

bool KeyInput::readable_now() const {
    // A deadline of now turns the wait into a poll. A wait that fails counts as not readable.
    const util::Wait look{.fds = {util::readable(fd_)}, .deadline = waiter_->clock().now()};
    const auto woken = waiter_->wait(look);
    return woken && woken->has(fd_);
}

void KeyInput::read_terminal() {
    std::array<char, 4096> bytes{};
    const ssize_t n = ::read(fd_, bytes.data(), bytes.size());
    if (n > 0) {
        decoder_.feed(std::string_view(bytes.data(), static_cast<std::size_t>(n)),
                      waiter_->clock().now());
    } else if (n == 0) {
        // The end of input sets no errno, so EIO takes its place and keeps `closed_` nonzero.
        closed_ = EIO;
    } else if (errno != EINTR && errno != EAGAIN) {
        closed_ = errno;
    }
}

std::optional<KeyEvent> KeyInput::next_press() {
    while (auto key = decoder_.next(waiter_->clock().now())) {
        if (key->kind == KeyKind::Press) return key;
    }
    return std::nullopt;
}

Result<std::optional<KeyEvent>> KeyInput::next_key(util::SteadyTime until) {
    while (true) {
        // Decoded presses go first, so keys that arrived before the terminal closed are still
        // returned ahead of the error.
        if (auto key = next_press()) return key;
        if (closed_ != 0) return fail(terminal_error(closed_));
        if (waiter_->clock().now() >= until) return std::nullopt;
        // A lone Esc is told apart from a sequence by time alone: the decoder is asked again at
        // its deadline even when nothing more arrives.
        util::Wait wait{.fds = {util::readable(fd_)}, .deadline = until};
        if (auto decided = decoder_.deadline()) wait.deadline = std::min(until, *decided);
        const bool writing = frames_ != nullptr && frames_->pending();
        if (writing) wait.fds.push_back(util::writable(frames_->fd()));
        if (signals_ != nullptr) wait.stops.push_back(signals_);
        if (openers_ != nullptr) wait.stops.push_back(openers_);
        auto woken = waiter_->wait(wait);
        if (!woken) return fail(CliError::stopped(woken.error()));
        if (woken->has(fd_)) read_terminal();
        // `writing` dates from before the wait, so the frame descriptor is asked about only if it
        // was waited on.
        if (writing && woken->has(frames_->fd())) TRY(frames_->write_pending());
    }
}

Result<void> KeyInput::flush() {
    // One write may leave part of the output pending, hence the loop.
    while (frames_ != nullptr && frames_->pending()) {
        util::Wait wait{.fds = {util::writable(frames_->fd())}};
        if (signals_ != nullptr) wait.stops.push_back(signals_);
        if (openers_ != nullptr) wait.stops.push_back(openers_);
        auto woken = waiter_->wait(wait);
        if (!woken) return fail(CliError::stopped(woken.error()));
        TRY(frames_->write_pending());
    }
    return {};
}

util::Wait KeyInput::cancel_wait() {
    util::Wait wait;
    wait.stops.push_back(this);
    if (signals_ != nullptr) wait.stops.push_back(signals_);
    if (openers_ != nullptr) wait.stops.push_back(openers_);
    return wait;
}

std::optional<util::SteadyTime> KeyInput::due() const { return decoder_.deadline(); }

std::optional<util::Stop> KeyInput::check() {
    // Asked when the terminal polled readable or when the decoder's deadline passed: only the
    // first means there is something to read.
    if (closed_ == 0 && readable_now()) read_terminal();
    // A terminal that cannot be read could never deliver a cancel key, so the request is stopped
    // as if one had come.
    if (closed_ != 0) return util::Stop::cancel_key();
    // Every key read during a load is used up here: only the cancel keys mean anything.
    while (auto key = decoder_.next(waiter_->clock().now())) {
        if (is_cancel_key(*key)) return util::Stop::cancel_key();
    }
    return std::nullopt;
}

}  // namespace korvane::tui::kit
