/*
 * Classifies, decodes and encodes UTF-8 without tables or shared state. One function,
 * `utf8_sequence_length`, decides what is well formed; validation, lossy copying and lossy reading
 * step by its result, or the lossy two by `bad` where it returns 0, so they agree on every
 * boundary. `next_char` does only bit arithmetic and relies on a sequence that has already been
 * checked.
 */
#include "format/utf8.hpp"

namespace korvane::format {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// `pos` must be below the size, since the lead byte is read unchecked. `bad` is at least 1 on
// return, so a caller that skips by it moves forward.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    // The range of the second byte, narrowed after four lead bytes: E0 and F0 raise the bottom to
    // refuse overlong forms, ED lowers the top to refuse surrogates, F4 to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (pos + i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // Counts the bytes accepted so far: in E2 82 41 the 41 fails with `bad` at 2, so E2 82
        // becomes one replacement and 41 is read next.
        bad = i + 1;
    }
    return need;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0, bad = 0;
    while (pos < bytes.size()) {
        // Nearly all text is ASCII, and every cell drawn on the terminal passes through here.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t n = utf8_sequence_length(bytes, pos, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t pos = 0, bad = 0;
    while (pos < bytes.size()) {
        std::size_t n = utf8_sequence_length(bytes, pos, bad);
        if (n == 0) {
            append_utf8(out, kReplacement);
            pos += bad;
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

char32_t next_char_lossy(std::string_view text, std::size_t& pos) {
    std::size_t bad = 0;
    if (utf8_sequence_length(text, pos, bad) == 0) {
        pos += bad;
        return kReplacement;
    }
    return next_char(text, pos);
}

char32_t next_char(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // The mask keeps the payload bits of the lead byte: for E2 82 AC, `n` is 3 and the mask 0x0F,
    // so `c` goes 0x2, 0x82, 0x20AC.
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t i = 1; i < n && pos + i < text.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    pos += n;
    return c;
}

std::size_t encode_utf8(char32_t c, char* bytes) {
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    char bytes[4];
    // Arguments are evaluated before `append` runs, so `bytes` is filled by the time it is copied.
    out.append(bytes, encode_utf8(c, bytes));
}

}  // namespace korvane::format
