#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvane::output {

/// The JSON text of a value for output: nlohmann's `dump(indent)` (invalid UTF-8 replaced by
/// U+FFFD), with DEL and the C1 controls (U+0080 to U+009F) escaped as `\u007f` ... `\u009f`
/// besides the C0 controls that JSON itself escapes, so that no control character reaches a
/// terminal raw. The text reads back to the same value.
std::string json_text(const nlohmann::json& value, int indent = -1);

/// Escapes DEL and the C1 controls in JSON text that is valid UTF-8 and has nothing but ASCII
/// outside its strings (a DEL byte or a C2 80..9F sequence is then always a control inside a
/// string, where the escape means the same). Inline, because the network module's page reader
/// calls it too and links nothing of the core.
inline void escape_del_and_c1(std::string& text) {
    // Byte searches, each far faster than one search for either byte; text without DEL or 0xC2
    // (most of it) is left untouched, and what lies between them is copied as whole runs.
    std::size_t del = text.find('\x7F');
    std::size_t c2 = text.find('\xC2');
    std::size_t pos = del < c2 ? del : c2;
    if (pos == std::string::npos) return;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    while (pos != std::string::npos) {
        out.append(text, copied, pos - copied);
        copied = pos;
        const auto next = pos + 1 < text.size() ? static_cast<unsigned char>(text[pos + 1]) : 0;
        if (pos == del) {
            out += "\\u007f";
            copied = pos + 1;
            del = text.find('\x7F', pos + 1);
        } else {
            if (next >= 0x80 && next <= 0x9F) {
                const char escape[] = {'\\', 'u', '0', '0', kHex[next >> 4], kHex[next & 0xF]};
                out.append(escape, sizeof escape);
                copied = pos + 2;
            }
            c2 = text.find('\xC2', pos + 1);
        }
        pos = del < c2 ? del : c2;
    }
    out.append(text, copied);
    text = std::move(out);
}

}  // namespace korvane::output
