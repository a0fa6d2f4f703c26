#pragma once

#include <string>
#include <string_view>

namespace korvane::util {

/// Overwrites every byte the string owns (its whole capacity, not only its size) with zeros in a
/// way the compiler cannot drop, then empties it. For buffers that held a secret.
void wipe(std::string& text);

/// Appends to a secret buffer. When the buffer must grow, the old allocation is wiped before it
/// is released, so no copy of the secret is left behind in freed memory.
void append_secret(std::string& buffer, std::string_view bytes);

}  // namespace korvane::util
