#include "format/yaml.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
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

// Whether every byte of a text is a `plain_char`, whether every byte is a `quoted_char`, and
// whether a ':' is among them.
struct ByteKinds {
    bool plain = true;
    bool quoted = true;
    bool colon = false;
};

#if defined(__SSE2__)
// Adds what sixteen bytes are to `kinds`.
void add_byte_kinds(ByteKinds& kinds, const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Signed comparisons: bytes from 0x80 up are below every bound.
    auto in_range = [](__m128i value, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(value, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(value, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    auto equal = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    // "-./", the digits and ':' are one range, "()" another.
    const __m128i plain =
        _mm_or_si128(_mm_or_si128(in_range(lower, 'a', 'z'), in_range(bytes, '-', ':')),
                     _mm_or_si128(in_range(bytes, '(', ')'), _mm_or_si128(equal(' '), equal('_'))));
    const __m128i quoted =
        _mm_andnot_si128(_mm_or_si128(equal('"'), equal('\\')), in_range(bytes, 0x20, 0x7E));
    kinds.plain = kinds.plain && _mm_movemask_epi8(plain) == 0xFFFF;
    kinds.quoted = kinds.quoted && _mm_movemask_epi8(quoted) == 0xFFFF;
    kinds.colon = kinds.colon || _mm_movemask_epi8(equal(':')) != 0;
}
#endif

// Every string and name of a list is looked at, nearly all of them short and ASCII: sixteen
// bytes are looked at a time, a shorter text copied out and filled up with a letter, a longer one
// ending with a block that overlaps the one before.
ByteKinds byte_kinds(std::string_view text) {
    ByteKinds kinds;
#if defined(__SSE2__)
    if (text.size() < 16) {
        char block[16];
        std::memset(block, 'a', sizeof block);
        std::memcpy(block, text.data(), text.size());
        add_byte_kinds(kinds, block);
        return kinds;
    }
    for (std::size_t i = 0; i + 16 <= text.size(); i += 16) {
        add_byte_kinds(kinds, text.data() + i);
        if (!kinds.plain && !kinds.quoted) return kinds;
    }
    if (text.size() % 16 != 0) add_byte_kinds(kinds, text.data() + text.size() - 16);
#else
    for (char c : text) {
        kinds.plain = kinds.plain && plain_char(c);
        kinds.quoted = kinds.quoted && quoted_char(c);
        kinds.colon = kinds.colon || c == ':';
    }
#endif
    return kinds;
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

// `kinds`: those of the text's bytes.
bool can_be_plain(std::string_view text, const ByteKinds& kinds) {
    if (text.empty() || !kinds.plain) return false;
    // A leading digit may start a number, date, time or sexagesimal; a leading '-', '.', '+'
    // a number, ".inf" or an indicator. Such strings are always quoted.
    char first = text.front();
    bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (!letter && first != '_' && first != '/') return false;
    if (text.back() == ' ' || text.back() == ':') return false;
    // ": " would start a mapping value.
    if (kinds.colon && text.find(": ") != std::string_view::npos) return false;
    return !is_reserved_word(text);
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
    const ByteKinds kinds = byte_kinds(text);
    if (can_be_plain(text, kinds)) return YamlString::Plain;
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
