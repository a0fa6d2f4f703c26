#pragma once

#include <cstddef>
#include <string>

namespace korvane::util {

/// `n` random ASCII letters and digits from the kernel's random source (getrandom); aborts only
/// if the kernel refuses, which cannot happen once the system has booted.
std::string random_alphanumeric(std::size_t n);

}  // namespace korvane::util
