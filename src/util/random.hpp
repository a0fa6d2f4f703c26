#pragma once

#include <cstddef>
#include <string>

namespace korvane::util {

/// Fills the buffer from the kernel's random source (getrandom): false when the kernel refuses
/// (the buffer's contents are then unspecified), for a caller that reports the refusal itself.
bool try_random_bytes(void* buffer, std::size_t size);

/// `n` random ASCII letters and digits from the kernel's random source; aborts only if the
/// kernel refuses, which cannot happen once the system has booted.
std::string random_alphanumeric(std::size_t n);

}  // namespace korvane::util
