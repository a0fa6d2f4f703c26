#include "format/yaml.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "format/json_number.hpp"
#include "format/utf8.hpp"

namespace korvane::format {
namespace {

using nlohmann::json;

// Plain scalars are kept to a small, unambiguous subset; everything else is double-quoted, which
// every reader reads back as exactly the string written. (The two sets below are looked for
// sixteen bytes at a time where the processor can.)
[[maybe_unused]] bool plain_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '.' || c == '/' || c == '-' || c == '(' || c == ')' || c == ':';
}

// Printable ASCII but the two that are escaped between double quotes.
[[maybe_unused]] bool quoted_char(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// Whether every byte of a text is a `plain_char` (when asked), whether every byte is a
// `quoted_char`, and whether a ':' is among them.
struct ByteKinds {
    bool plain = true;
    bool quoted = true;
    bool colon = false;
};

#if defined(__SSE2__)
// The bytes of a text, sixteen at a time, as masks of one bit per byte: those that are a
// `quoted_char`, and with `kPlain` those that are a `plain_char` and the colons.
template <bool kPlain>
class ByteMasks {
  public:
    void add(__m128i bytes) {
        auto equal = [](__m128i value, char c) { return _mm_cmpeq_epi8(value, _mm_set1_epi8(c)); };
        // From 0x20 up, but DEL (signed: the bytes from 0x80 up are below 0x20).
        const __m128i quoted = _mm_andnot_si128(
            _mm_or_si128(equal(bytes, 0x7F), _mm_or_si128(equal(bytes, '"'), equal(bytes, '\\'))),
            _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F)));
        quoted_ &= static_cast<unsigned>(_mm_movemask_epi8(quoted));
        if constexpr (kPlain) {
            // `low` to `high`: shifted to start at the lowest signed byte, then one comparison.
            auto in_range = [](__m128i value, char low, char high) {
                const __m128i shifted =
                    _mm_add_epi8(value, _mm_set1_epi8(static_cast<char>(0x80 - low)));
                return _mm_cmplt_epi8(shifted,
                                      _mm_set1_epi8(static_cast<char>(0x80 + high - low + 1)));
            };
            // Letters in either case; "-./", the digits and ':'; '(' and ')' (0x28, 0x29).
            const __m128i plain = _mm_or_si128(
                _mm_or_si128(in_range(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z'),
                             in_range(bytes, '-', ':')),
                _mm_or_si128(equal(_mm_or_si128(bytes, _mm_set1_epi8(1)), ')'),
                             _mm_or_si128(equal(bytes, ' '), equal(bytes, '_'))));
            plain_ &= static_cast<unsigned>(_mm_movemask_epi8(plain));
            colon_ |= static_cast<unsigned>(_mm_movemask_epi8(equal(bytes, ':')));
        }
    }
    [[nodiscard]] bool quoted() const { return quoted_ == kAll; }
    [[nodiscard]] ByteKinds kinds() const { return {plain_ == kAll, quoted_ == kAll, colon_ != 0}; }

  private:
    static constexpr unsigned kAll = 0xFFFF;
    unsigned plain_ = kAll;
    unsigned quoted_ = kAll;
    unsigned colon_ = 0;
};

// Sixteen bytes that hold the bytes of a text of one to fifteen, some of them twice (from loads
// that overlap), which changes nothing for any mask.
__m128i short_block(const char* text, std::size_t size) {
    if (size >= 8) {
        std::uint64_t first = 0, last = 0;
        std::memcpy(&first, text, 8);
        std::memcpy(&last, text + size - 8, 8);
        return _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first));
    }
    std::uint32_t word = 0;
    if (size >= 4) {
        std::uint32_t last = 0;
        std::memcpy(&word, text, 4);
        std::memcpy(&last, text + size - 4, 4);
        return _mm_set_epi32(static_cast<int>(last), static_cast<int>(word), static_cast<int>(last),
                             static_cast<int>(word));
    }
    // One to three bytes: the first, the middle one and the last.
    word = static_cast<unsigned char>(text[0]) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[size / 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[size - 1])) << 16;
    word |= (word & 0xFF) << 24;
    return _mm_set1_epi32(static_cast<int>(word));
}
#endif

// Every string and name of a list is looked at, nearly all of them short and ASCII: sixteen
// bytes are looked at a time, a longer text ending with a block that overlaps the one before.
// `plain`: whether the plain characters are asked for too.
template <bool kPlain>
ByteKinds byte_kinds(std::string_view text) {
#if defined(__SSE2__)
    ByteMasks<kPlain> masks;
    if (text.empty()) return masks.kinds();
    if (text.size() < 16) {
        masks.add(short_block(text.data(), text.size()));
        return masks.kinds();
    }
    for (std::size_t i = 0; i + 16 <= text.size(); i += 16) {
        masks.add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)));
        // Every plain character is also quoted as it is.
        if (!masks.quoted()) return masks.kinds();
    }
    if (text.size() % 16 != 0) {
        masks.add(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + text.size() - 16)));
    }
    return masks.kinds();
#else
    ByteKinds kinds;
    for (char c : text) {
        kinds.plain = kinds.plain && kPlain && plain_char(c);
        kinds.quoted = kinds.quoted && quoted_char(c);
        kinds.colon = kinds.colon || c == ':';
    }
    return kinds;
#endif
}

// Words that YAML 1.1 or 1.2 resolves to null or a boolean, in any letter case.
bool is_reserved_word(std::string_view text) {
    static constexpr std::string_view kWords[] = {"null", "true", "false", "yes", "no",
                                                  "on",   "off",  "y",     "n"};
    if (text.size() > 5) return false;
    char lower[5];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view word(lower, text.size());
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Whether the ends of a non-empty text allow a plain scalar. A leading digit may start a number,
// date, time or sexagesimal; a leading '-', '.', '+' a number, ".inf" or an indicator: such
// strings are always quoted. A trailing ' ' would be lost, a trailing ':' read as a key.
bool plain_ends(std::string_view text) {
    const char first = text.front();
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (!letter && first != '_' && first != '/') return false;
    return text.back() != ' ' && text.back() != ':';
}

// Escapes that every YAML reader knows. U+0085 is left to the "\x" form: yaml-cpp decodes
// "\N" to a lone byte.
const char* short_escape(char32_t c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case 0x00:
            return "\\0";
        case 0x07:
            return "\\a";
        case 0x08:
            return "\\b";
        case 0x09:
            return "\\t";
        case 0x0A:
            return "\\n";
        case 0x0B:
            return "\\v";
        case 0x0C:
            return "\\f";
        case 0x0D:
            return "\\r";
        case 0x1B:
            return "\\e";
        case 0x2028:
            return "\\L";
        case 0x2029:
            return "\\P";
        default:
            return nullptr;
    }
}

// "\\x" and two, or "\\u" and four, upper-case hexadecimal digits.
void push_hex_escape(std::string& out, char kind, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '\\';
    out += kind;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void push_double_quoted(std::string& out, std::string_view raw) {
    std::string lossy;
    std::string_view text = raw;
    if (!is_valid_utf8(raw)) {
        lossy = utf8_lossy(raw);
        text = lossy;
    }
    out += '"';
    // Everything between the characters that need an escape is copied as one run.
    std::size_t run = 0, pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            ++pos;
            continue;
        }
        const std::size_t at = pos;
        const char32_t c = next_char(text, pos);
        const char* escape = short_escape(c);
        // Control characters (C0, DEL, C1 with U+0085) are not printable in YAML, and a byte
        // order mark and the non-characters must not appear raw in a document.
        const bool control = escape == nullptr && is_control(c);
        const bool unprintable = c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
        if (escape == nullptr && !control && !unprintable) continue;
        out.append(text, run, at - run);
        run = pos;
        if (escape != nullptr) {
            out += escape;
        } else if (control) {
            push_hex_escape(out, 'x', static_cast<unsigned>(c), 2);
        } else {
            push_hex_escape(out, 'u', static_cast<unsigned>(c), 4);
        }
    }
    out.append(text, run);
    out += '"';
}

// YAML 1.1 reads a float only with a '.' in the mantissa and a signed exponent: "1e+22" gains
// ".0" before the 'e', "1E5" a '+' after it. The JSON text of a double always has the sign.
void push_float(std::string& out, std::string text) {
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string::npos && e + 1 < text.size() && text[e + 1] != '-' && text[e + 1] != '+')
        text.insert(e + 1, "+");
    if (text.find('.') == std::string::npos)
        text.insert(e == std::string::npos ? text.size() : e, ".0");
    out += text;
}

void push_scalar(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            out += "null";
            break;
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            out += value.dump();
            break;
        case json::value_t::number_float:
            push_float(out, value.dump());
            break;
        case json::value_t::string:
            append_yaml_string(out, value.get_ref<const std::string&>());
            break;
        case json::value_t::object:
            out += "{}";
            break;
        case json::value_t::array:
            out += "[]";
            break;
        case json::value_t::binary:
            if (auto number = written_number_text(value)) {
                if (number->find_first_of(".eE") == std::string_view::npos) {
                    out += *number;
                } else {
                    push_float(out, std::string(*number));
                }
                break;
            }
            out += "null";
            break;
        case json::value_t::discarded:
            out += "null";
            break;
    }
}

bool is_block(const json& value) {
    return (value.is_object() || value.is_array()) && !value.empty();
}

void indent(std::string& out, int width) { out.append(static_cast<std::size_t>(width), ' '); }

// Writes a non-empty container whose first line continues the current line when `inline_first`
// (after "- "), else starts on a fresh line at `width` spaces.
void push_block(std::string& out, const json& value, int width, bool inline_first) {
    bool first = true;
    auto start_line = [&] {
        if (!first || !inline_first) indent(out, width);
        first = false;
    };
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            start_line();
            std::string key_text;
            append_yaml_string(key_text, key);
            bool explicit_key = key_text.size() > kYamlMaxSimpleKey;
            if (explicit_key) {
                out += "? ";
                out += key_text;
                out += '\n';
                indent(out, width);
            } else {
                out += key_text;
            }
            if (is_block(item)) {
                out += ":\n";
                push_block(out, item, width + 2, false);
            } else {
                out += ": ";
                push_scalar(out, item);
                out += '\n';
            }
        }
    } else {
        for (const json& item : value) {
            start_line();
            out += "- ";
            if (is_block(item)) {
                push_block(out, item, width + 2, true);
            } else {
                push_scalar(out, item);
                out += '\n';
            }
        }
    }
}

}  // namespace

YamlString yaml_string_form(std::string_view text) {
    if (text.empty()) return YamlString::Quoted;
    if (!plain_ends(text)) {
        return byte_kinds<false>(text).quoted ? YamlString::Quoted : YamlString::Escaped;
    }
    const ByteKinds kinds = byte_kinds<true>(text);
    // ": " would start a mapping value.
    const bool plain = kinds.plain && !(kinds.colon && text.find(": ") != std::string_view::npos) &&
                       !is_reserved_word(text);
    if (plain) return YamlString::Plain;
    return kinds.quoted ? YamlString::Quoted : YamlString::Escaped;
}

void append_yaml_string(std::string& out, std::string_view text) {
    switch (yaml_string_form(text)) {
        case YamlString::Plain:
            out += text;
            break;
        case YamlString::Quoted:
            out += '"';
            out += text;
            out += '"';
            break;
        case YamlString::Escaped:
            push_double_quoted(out, text);
            break;
    }
}

std::string to_yaml_list_item(const nlohmann::json& item) {
    std::string out = "  - ";
    if (is_block(item)) {
        push_block(out, item, 4, true);
    } else {
        push_scalar(out, item);
        out += '\n';
    }
    return out;
}

std::string to_yaml(const nlohmann::json& value) {
    std::string out;
    if (is_block(value)) {
        push_block(out, value, 0, false);
    } else {
        push_scalar(out, value);
        out += '\n';
    }
    return out;
}

}  // namespace korvane::format
