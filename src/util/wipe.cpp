#include "util/wipe.hpp"

#include <string.h>

#include <algorithm>

namespace korvane::util {

void wipe(std::string& text) {
    // Growing to the capacity never reallocates, and makes the bytes past the size addressable.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void append_secret(std::string& buffer, std::string_view bytes) {
    if (buffer.size() + bytes.size() > buffer.capacity()) {
        std::string grown;
        grown.reserve(std::max(buffer.capacity() * 2, buffer.size() + bytes.size()));
        grown.append(buffer);
        wipe(buffer);
        buffer.swap(grown);
    }
    buffer.append(bytes);
}

}  // namespace korvane::util
