/*
 * Turns JSON values into text whose strings hold no raw control characters, DEL and C1 included,
 * and no invalid UTF-8. `json_text` starts the recursive `write`, which appends everything to one
 * string and sends names and string values through `append_json_string`. That relies on a byte
 * table to copy plain runs whole and stop only at bytes that need a decision. `escaped_del_and_c1`
 * is a separate path for text that is already serialized: it rewrites only DEL and C1 characters
 * and leaves existing escapes alone.
 */
#include "format/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "format/json_number.hpp"
#include "format/utf8.hpp"

namespace korvane::format {
namespace {

using nlohmann::json;

constexpr char kHex[] = "0123456789abcdef";

// What a byte of decoded text asks for: copied as it is, escaped, or (from 0x80 up) a look at the
// sequence it starts.
enum ByteClass : std::uint8_t { kCopied, kEscaped, kNonAscii };

// Built at compile time. DEL is marked beside the controls below 0x20, the quote and the
// backslash; bytes from 0x80 up cannot be judged alone, so they are sent to the sequence check.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = kEscaped;
    table['"'] = kEscaped;
    table['\\'] = kEscaped;
    table[0x7F] = kEscaped;
    for (int c = 0x80; c < 0x100; ++c) table[c] = kNonAscii;
    return table;
}();

void append_unicode_escape(std::string& out, unsigned char code) {
    const char escape[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xF]};
    out.append(escape, sizeof escape);
}

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out.append("\\\"", 2);
            return;
        case '\\':
            out.append("\\\\", 2);
            return;
        case '\b':
            out.append("\\b", 2);
            return;
        case '\f':
            out.append("\\f", 2);
            return;
        case '\n':
            out.append("\\n", 2);
            return;
        case '\r':
            out.append("\\r", 2);
            return;
        case '\t':
            out.append("\\t", 2);
            return;
        default:
            append_unicode_escape(out, byte);
    }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the
    // conversion cannot run out of room and its error code is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// `current` is the indentation of the line that `value` starts on, which its closing bracket
// returns to; members sit `step` deeper. With a step of 2, a nested object's members are at 4 and
// its brace closes at 2. The caller has already written the indentation before the value itself.
void write(std::string& out, const json& value, int step, int current) {
    // A step of 0 still breaks lines, without indentation; only a negative one gives compact text.
    // `inner` then goes negative too, so it must not reach the space padding, whose count is
    // unsigned.
    const bool pretty = step >= 0;
    const int inner = current + step;
    switch (value.type()) {
        case json::value_t::object: {
            const auto& members = value.get_ref<const json::object_t&>();
            // Handled apart so that an empty object stays `{}` on one line in pretty text as well.
            if (members.empty()) {
                out.append("{}", 2);
                return;
            }
            out.append(pretty ? "{\n" : "{", pretty ? 2 : 1);
            bool first = true;
            for (const auto& [name, member] : members) {
                if (!first) out.append(pretty ? ",\n" : ",", pretty ? 2 : 1);
                first = false;
                if (pretty) out.append(static_cast<std::size_t>(inner), ' ');
                append_json_string(out, name);
                out.append(pretty ? ": " : ":", pretty ? 2 : 1);
                write(out, member, step, inner);
            }
            if (pretty) {
                out += '\n';
                out.append(static_cast<std::size_t>(current), ' ');
            }
            out += '}';
            return;
        }
        case json::value_t::array: {
            const auto& elements = value.get_ref<const json::array_t&>();
            if (elements.empty()) {
                out.append("[]", 2);
                return;
            }
            out.append(pretty ? "[\n" : "[", pretty ? 2 : 1);
            bool first = true;
            for (const json& element : elements) {
                if (!first) out.append(pretty ? ",\n" : ",", pretty ? 2 : 1);
                first = false;
                if (pretty) out.append(static_cast<std::size_t>(inner), ' ');
                write(out, element, step, inner);
            }
            if (pretty) {
                out += '\n';
                out.append(static_cast<std::size_t>(current), ' ');
            }
            out += ']';
            return;
        }
        case json::value_t::string:
            append_json_string(out, value.get_ref<const std::string&>());
            return;
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case json::value_t::null:
            out.append("null", 4);
            return;
        case json::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case json::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return;
        case json::value_t::binary:
            if (auto number = written_number_text(value)) {
                // Written bare, without quotes, so that the digits read back as a number.
                out += *number;
                return;
            }
            out += value.dump();
            return;
        case json::value_t::number_float:
        case json::value_t::discarded:
            // Shortest round-trip digits, "null" for what is not finite: nlohmann's own rules.
            out += value.dump();
            return;
    }
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
    // Runs of bytes that need nothing are copied whole.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (kByteClass[byte]) {
            case kCopied:
                ++i;
                continue;
            case kEscaped:
                out.append(text.data() + run, i - run);
                append_escape(out, byte);
                // Moves past the escaped byte and starts the next run behind it, so the byte is
                // not copied again.
                run = ++i;
                continue;
            default:
                break;
        }
        std::size_t bad = 0;
        const std::size_t length = utf8_sequence_length(text, i, bad);
        const bool c1 =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length > 0 && !c1) {
            i += length;
            continue;
        }
        out.append(text.data() + run, i - run);
        if (c1) {
            append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            // U+FFFD stands in for the invalid bytes, and `bad` says how many of them to skip; it
            // has to be at least 1 for the loop to advance.
            out.append("\xEF\xBF\xBD", 3);
            i += bad;
        }
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

namespace {

void append_json(std::string& out, const nlohmann::json& value, int indent) {
    write(out, value, indent, 0);
}

}  // namespace

std::string json_text(const nlohmann::json& value, int indent) {
    std::string out;
    append_json(out, value, indent);
    return out;
}

// None means that nothing needed escaping and the caller can keep its own text. The escapes carry
// meaning only inside JSON string literals, so `text` should be JSON already.
std::optional<std::string> escaped_del_and_c1(std::string_view text) {
    // Byte searches, each far faster than one search for either byte; text without DEL or 0xC2
    // (most of it) is left untouched, and what lies between them is copied as whole runs.
    std::size_t del = text.find('\x7F');
    std::size_t c2 = text.find('\xC2');
    // `npos` is the largest `size_t`, so the smaller position is the next hit, and `npos` results
    // only when both searches are exhausted.
    std::size_t pos = del < c2 ? del : c2;
    if (pos == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    while (pos != std::string_view::npos) {
        out.append(text, copied, pos - copied);
        // Leaves the byte at `pos` pending. If it is a 0xC2 that starts no C1 character, as in C2
        // A9, it goes out with the following run.
        copied = pos;
        // A 0xC2 at the very end gets 0 here, which is outside the C1 range, so it is copied
        // unchanged.
        const auto next = pos + 1 < text.size() ? static_cast<unsigned char>(text[pos + 1]) : 0;
        if (pos == del) {
            append_unicode_escape(out, 0x7F);
            copied = pos + 1;
            del = text.find('\x7F', pos + 1);
        } else {
            if (next >= 0x80 && next <= 0x9F) {
                append_unicode_escape(out, next);
                copied = pos + 2;
            }
            // Only the search that produced this hit is repeated; the other position still lies
            // ahead and stays valid.
            c2 = text.find('\xC2', pos + 1);
        }
        pos = del < c2 ? del : c2;
    }
    out.append(text, copied);
    return out;
}

void escape_del_and_c1(std::string& text) {
    if (auto escaped = escaped_del_and_c1(text)) text = std::move(*escaped);
}

}  // namespace korvane::format
