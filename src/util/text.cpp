/*
 * Trims, splits, counts, compares and cleans UTF-8 byte strings. The scanning functions step
 * through the text with next_char, which decodes one character and moves the position past it.
 * Trimming and splitting return slices of the caller's buffer, so that buffer must outlive them.
 * For terminals, terminal_safe_view looks for a reason to change the text and only then has
 * push_terminal_safe build a copy.
 */
#include "util/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <optional>

namespace korvane::util {

// U+200B (zero-width space) and U+001C to U+001F are not in the list, so trimming and splitting
// treat them as part of a word.
bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2000:
        case 0x2001:
        case 0x2002:
        case 0x2003:
        case 0x2004:
        case 0x2005:
        case 0x2006:
        case 0x2007:
        case 0x2008:
        case 0x2009:
        case 0x200A:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_unicode_whitespace(next_char(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back over continuation bytes (10xxxxxx) to the byte that begins the last
        // character. For 61 E3 80 80 (an "a" and U+3000), start goes from 3 to 1, the character is
        // white space, and end becomes 1.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (!is_unicode_whitespace(next_char(text, pos))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    // Where the current word began; empty between words, so a run of white space yields no empty
    // pieces. In " ab c" it is set to 1, the space at 3 pushes "ab", and "c" is pushed after the
    // loop.
    std::optional<std::size_t> start;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (is_unicode_whitespace(next_char(text, pos))) {
            if (start) words.push_back(text.substr(*start, at - *start));
            start.reset();
        } else if (!start) {
            start = at;
        }
    }
    if (start) words.push_back(text.substr(*start));
    return words;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that begin a character: "é" is C3 A9, and A9 is a continuation byte, so it
    // counts once.
    for (unsigned char b : text)
        if ((b & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    while (pos < text.size() && n > 0) {
        next_char(text, pos);
        --n;
    }
    return text.substr(0, std::min(pos, text.size()));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes a length, so texts of different size cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_header_value_safe(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        // Where char is signed, bytes from 0x80 up would be negative without the cast and be taken
        // for control bytes.
        const auto b = static_cast<unsigned char>(ch);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

namespace {

// A C1 control (U+0080 to U+009F) is encoded as C2 80 to C2 9F.
bool is_c1_at(std::string_view text, std::size_t pos) {
    // In well-formed text the byte after C2 is at least 80, so the upper bound is enough: C2 85 is
    // a control, C2 A0 (no-break space) is not. In malformed text a match such as C2 41 only sends
    // terminal_safe_view to the copy it needs anyway.
    return static_cast<unsigned char>(text[pos]) == 0xC2 && pos + 1 < text.size() &&
           static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
}

bool is_ascii_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

void push_terminal_safe(std::string_view text, std::string& out) {
    // Declared outside the branch because text may point into it until the last append.
    std::string decoded;
    if (!is_valid_utf8(text)) {
        decoded = utf8_lossy(text);
        text = decoded;
    }
    // This may move the buffer of out, so text must not be a view into out.
    out.reserve(out.size() + text.size());
    // Well-formed text: a control is one byte (C0, DEL) or C2 followed by 80..9F (C1), and
    // everything between controls is copied as one run.
    std::size_t run = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (is_ascii_control(byte)) {
            out.append(text, run, pos - run);
            out.push_back(' ');
            run = pos + 1;
        } else if (is_c1_at(text, pos)) {
            out.append(text, run, pos - run);
            out.push_back(' ');
            // Skips both bytes of the control, which together become one space. For "a", C2, 85,
            // "b", the match at 1 appends "a" and a space, run becomes 3, and the last append adds
            // "b".
            run = ++pos + 1;
        }
    }
    out.append(text, run);
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    push_terminal_safe(text, out);
    return out;
}

std::string_view terminal_safe_view(std::string_view text, std::string& storage) {
    // Pure ASCII is always well-formed, so such a text is spared the UTF-8 check after the scan.
    bool ascii = true;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (is_ascii_control(byte) || is_c1_at(text, pos)) {
            storage = terminal_safe(text);
            return storage;
        }
        ascii = ascii && byte < 0x80;
    }
    if (ascii || is_valid_utf8(text)) return text;
    storage = terminal_safe(text);
    return storage;
}

int char_width(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    if (c < 0x7F) return 1;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    // display_width casts the result to an unsigned type, where a negative width would become a
    // huge number.
    return w < 0 ? 0 : w;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0, pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            // Controls, the tab included, take no columns here: "a", a tab and "b" give 2.
            width += is_ascii_control(byte) ? 0 : 1;
            ++pos;
        } else {
            width += static_cast<std::size_t>(char_width(next_char(text, pos)));
        }
    }
    return width;
}

}  // namespace korvane::util
