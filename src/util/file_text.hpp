#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::util {

/// The most that is read of a text or document a user hands the program, from standard input or
/// a file: far beyond any record's text, and an end to a stream that never ends (/dev/zero).
inline constexpr std::size_t kMaxInputTextBytes = 16 * 1024 * 1024;

/// The descriptor read to its end as UTF-8 text of at most `max_bytes` (a whole number of MiB).
/// The error is the system's error text ("... (os error N)"), "{what} is larger than {N} MiB"
/// once more bytes come, or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_stream(int fd, std::size_t max_bytes,
                                                         std::string_view what);

/// The whole file as UTF-8 text, of at most `kMaxInputTextBytes`; any kind of file is read (a
/// pipe from a process substitution too). The error is the system's error text ("... (os error
/// N)"), "file is larger than 16 MiB", or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

/// The whole of a file the program owns (its configuration, its cache), as bytes; none when it
/// does not exist. Only a regular file (once links are followed) of at most `max_bytes` is read:
/// a FIFO would wait for a writer and a device such as /dev/zero would never end. The open does
/// not wait for a FIFO's writer and the checks are made on the opened descriptor, so nothing can
/// be swapped in between. `max_bytes` is a whole number of MiB. The error is the cause: the
/// system's error text ("Is a directory (os error 21)" for a directory), "not a regular file"
/// for a pipe, device or socket, or "file is larger than {N} MiB". With `opened`, the status of
/// the file that was read is put there, for checks of the caller's own on the same file.
std::expected<std::optional<std::string>, std::string> read_owned_file(
    const std::filesystem::path& path, std::size_t max_bytes, struct stat* opened = nullptr);

}  // namespace korvane::util
