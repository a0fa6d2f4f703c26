#pragma once

#include <cstddef>
#include <string>

namespace korvane::util {

/// Fills the buffer from the kernel's random source (getrandom); aborts only if the kernel
/// refuses, which cannot happen once the system has booted.
void random_bytes(void* buffer, std::size_t size);

/// As `random_bytes`, for a caller that reports a refusal itself: false when the kernel refuses
/// (the buffer's contents are then unspecified).
bool try_random_bytes(void* buffer, std::size_t size);

/// `n` random ASCII letters and digits.
std::string random_alphanumeric(std::size_t n);

}  // namespace korvane::util
