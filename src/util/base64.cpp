/*
 * Turns bytes into Base64 text and strict padded Base64 text back into bytes. Encoding packs three
 * bytes into a 24-bit number and cuts it into four 6-bit digits, and decoding runs the same
 * packing backwards through the standard alphabet only. Text in the URL-safe alphabet or without
 * padding is therefore not generally readable by the decoder here. No state is kept between calls.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace korvane::util {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int standard_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet,
                          Base64Padding padding) {
    const char* digits = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
    const bool pad = padding == Base64Padding::Padded;
    std::string out;
    // Reserves the exact final length: 4 bytes take (4 + 2) / 3 * 4 = 8 characters padded, and (16
    // + 2) / 3 = 6 unpadded.
    out.reserve(pad ? (bytes.size() + 2) / 3 * 4 : (bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The leftover bytes sit at the top of the 24 bits with zeros below, so the single byte
        // 0x4D gives digits 19 and 16: "TQ", then "==" if padded.
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        if (rest == 2) out += digits[(v >> 6) & 63];
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
    return base64_encode(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), alphabet,
        padding);
}

// Every text the program decodes comes from a strict encoder, so anything that encoder would
// not have written is damage and refused rather than repaired.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::array<int, 4> v{};
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[at + k];
            // An "=" anywhere else falls through to the alphabet lookup, which gives -1 and
            // refuses the text.
            if (c == '=' && last && k >= 2) {
                ++padding;
                v[k] = 0;
                continue;
            }
            // Once padding has begun only more padding may follow, so "TQ=A" is refused.
            if (padding > 0) return std::nullopt;
            v[k] = standard_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t bits = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                   (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        // Bits that belong to no output byte must be zero: "TQ==" gives 0x4D0000 and passes,
        // "TR==" gives 0x4D1000 and is refused, so no two texts decode to the same bytes.
        if (padding == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
        if (padding == 1 && (bits & 0xFF) != 0) return std::nullopt;
        out.push_back(static_cast<char>(bits >> 16));
        if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

}  // namespace korvane::util
