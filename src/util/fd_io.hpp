#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "util/clock.hpp"
#include "util/stop.hpp"
#include "util/wait.hpp"

namespace korvane::util {

/// Writes every byte to the descriptor, retrying after EINTR and partial writes. The error is
/// the errno of the failed write.
std::expected<void, int> write_all(int fd, std::string_view data);

/// The most bytes handed to a terminal in one write(2). A terminal polls writable only while its
/// queue is nearly empty and has room for at least 256 bytes, and output processing at most
/// doubles a byte (a line feed becomes a carriage return and a line feed): a write of this size
/// after such a poll never sleeps, whatever the terminal at the other end does.
inline constexpr std::size_t kTerminalPiece = 128;

/// How long a terminal is given to take the few bytes that end its use (the restore sequence, a
/// prompt's last line feed) when nothing may hold the way out for longer.
inline constexpr std::chrono::milliseconds kTerminalGrace{500};

/// Writes as much of `data` as the descriptor takes now without sleeping: piece by piece, at
/// most `kTerminalPiece` bytes each, while it polls writable. The file status flags are left
/// alone: on a terminal they are shared with every process that holds it (the shell). Returns
/// the number of bytes written (0 when there is no room now); the error is the errno of a
/// failed write. It only polls and writes, so a signal handler may call it.
std::expected<std::size_t, int> write_what_fits(int fd, std::string_view data);

/// Why a write that waits for room ended before its last byte: a stop of its wait, or the errno
/// of a failed write (ETIMEDOUT when the deadline came first).
using WriteCut = std::variant<Stop, int>;

/// Writes all of `data` with `write_what_fits`, waiting through `waiter` whenever the descriptor
/// has no room, so that a descriptor that stops reading never holds off a stop of `stops`. The
/// rest is dropped when a stop or `deadline` ends a wait.
std::expected<void, WriteCut> write_all_waiting(const Waiter& waiter, int fd, std::string_view data,
                                                std::span<StopSource* const> stops = {},
                                                std::optional<SteadyTime> deadline = std::nullopt);

}  // namespace korvane::util
