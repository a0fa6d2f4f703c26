// The parts of the page reader's walk that no format shapes: escapes, the padded body, how a
// token is classified, and the pieces a member's texts are kept in.

#include "output/pages/scan.hpp"

#include <cassert>
#include <cstring>

#include "format/json_text.hpp"
#include "format/utf8.hpp"

namespace korvane::output::pages {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Walks the escapes of a string's raw text as the decoder reads them: the text between escapes
// goes to `run`, each escaped character to `put`. False where the decoder refuses:
// an unknown escape, a "\u" without four hexadecimal digits, a high surrogate that is not
// followed at once by an escaped low one, a low surrogate alone. The scanner has already checked
// the raw bytes (valid UTF-8, no control characters).
template <class Run, class Put>
bool for_each_escape(std::string_view raw, Run run, Put put) {
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t backslash = raw.find('\\', i);
        if (backslash == std::string_view::npos) {
            run(raw.substr(i));
            return true;
        }
        run(raw.substr(i, backslash - i));
        if (backslash + 1 >= raw.size()) return false;
        i = backslash + 2;
        switch (raw[backslash + 1]) {
            case '"':
                put(U'"');
                break;
            case '\\':
                put(U'\\');
                break;
            case '/':
                put(U'/');
                break;
            case 'b':
                put(U'\b');
                break;
            case 'f':
                put(U'\f');
                break;
            case 'n':
                put(U'\n');
                break;
            case 'r':
                put(U'\r');
                break;
            case 't':
                put(U'\t');
                break;
            case 'u': {
                char32_t c = 0;
                if (!read_hex4(raw, i, c)) return false;
                i += 4;
                if (c >= 0xD800 && c <= 0xDBFF) {
                    char32_t low = 0;
                    if (i + 2 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u' ||
                        !read_hex4(raw, i + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    i += 6;
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                } else if (c >= 0xDC00 && c <= 0xDFFF) {
                    return false;
                }
                put(c);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// The text of a string token whose escapes are known to decode (it was written), or none.
std::optional<std::string> decoded_string(std::optional<std::string_view> token) {
    if (!token) return std::nullopt;
    std::string text;
    if (!append_unescaped(text, inner(*token))) return std::nullopt;
    return text;
}

}  // namespace

bool read_hex4(std::string_view text, std::size_t at, char32_t& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return false;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return true;
}

bool append_unescaped(std::string& out, std::string_view raw) {
    return for_each_escape(
        raw, [&out](std::string_view text) { out.append(text); },
        [&out](char32_t c) { format::append_utf8(out, c); });
}

bool append_reescaped(std::string& out, std::string_view raw) {
    return for_each_escape(
        raw, [&out](std::string_view text) { format::append_json_escaped(out, text); },
        [&out](char32_t c) {
            char bytes[4];
            format::append_json_escaped(out,
                                        std::string_view(bytes, format::encode_utf8(c, bytes)));
        });
}

std::string_view key_up_to_quote(const char* start) {
    std::size_t i = 0;
    while (start[i] != '"') i += start[i] == '\\' ? 2 : 1;
    return {start, i};
}

bool is_plain_integer(std::string_view token) {
    std::size_t i = token.starts_with('-') ? 1 : 0;
    const std::size_t digits = token.size() - i;
    if (digits == 0 || digits > 18) return false;
    if (token[i] == '0') return digits == 1 && i == 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
    }
    return true;
}

bool append_scalar(std::string& out, std::string_view token) {
    if (token.front() != '"' || token.find('\\') == std::string_view::npos) {
        out += token;
        return true;
    }
    out += '"';
    if (!append_reescaped(out, inner(token))) return false;
    out += '"';
    return true;
}

Piece Piece::made(const std::string& buffer, std::size_t begin) {
    Piece piece;
    piece.size_ = buffer.size() - begin;
    // Nothing made is nowhere: it needs no buffer to be viewed in.
    piece.pending_ = piece.size_ > 0;
    if (piece.pending_) {
        piece.offset_ = begin;
    } else {
        piece.data_ = "";
    }
    return piece;
}

std::optional<std::string> RecordIds::first() const { return decoded_string(first_); }
std::optional<std::string> RecordIds::last() const { return decoded_string(last_); }

void pad_for_blocks(std::string& buffer) { buffer.append(kCopyBlock, '\0'); }

bool record_object(od::value& record, od::object& object) {
    if (!trim_token(record.raw_json_token()).starts_with('{')) return false;
    return record.get_object().get(object) == simdjson::SUCCESS;
}

}  // namespace korvane::output::pages
