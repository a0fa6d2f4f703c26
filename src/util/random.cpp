/*
 * Fills buffers from getrandom and builds random strings on top, one byte drawn per candidate
 * symbol.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace korvane::util {

bool try_random_bytes(void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // May deliver fewer bytes than asked, so the loop continues behind what has arrived.
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

void random_bytes(void* buffer, std::size_t size) {
    // A failed draw leaves the byte unspecified, so no string is made from it.
    if (!try_random_bytes(buffer, size)) std::abort();
}

}  // namespace

std::string random_alphanumeric(std::size_t n) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
    std::string out;
    out.reserve(n);
    // 256 % 62 is 8: bytes 248 to 255 are redrawn, leaving four bytes per symbol (247 gives index
    // 61, '9').
    while (out.size() < n) {
        unsigned char b;
        random_bytes(&b, 1);
        // Reject the top values so that every symbol is equally likely.
        if (b >= 256 - 256 % kSize) continue;
        out.push_back(kAlphabet[b % kSize]);
    }
    return out;
}

}  // namespace korvane::util
