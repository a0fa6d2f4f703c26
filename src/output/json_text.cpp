#include "output/json_text.hpp"

#include <fmt/format.h>

namespace korvane::output {

std::string json_text(const nlohmann::json& value, int indent) {
    std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump is valid UTF-8 and has nothing but ASCII outside its strings, so a DEL byte or a
    // C2 80..9F sequence is always a control inside a string, where an escape means the same.
    std::size_t pos = text.find_first_of("\x7F\xC2");
    if (pos == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text, 0, pos);
    for (; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte == 0x7F) {
            out += "\\u007f";
        } else if (byte == 0xC2 && pos + 1 < text.size() &&
                   static_cast<unsigned char>(text[pos + 1]) <= 0x9F &&
                   static_cast<unsigned char>(text[pos + 1]) >= 0x80) {
            out += fmt::format("\\u{:04x}",
                               static_cast<unsigned>(static_cast<unsigned char>(text[pos + 1])));
            ++pos;
        } else {
            out.push_back(text[pos]);
        }
    }
    return out;
}

}  // namespace korvane::output
