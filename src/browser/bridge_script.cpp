/*
 * Copies the constant PowerShell template and puts hexadecimal text in place of its three
 * placeholders, one after the other.
 */
#include "browser/bridge_script.hpp"

#include "util/text.hpp"

namespace korvane::browser {
namespace {

// Continues after the inserted value; hexadecimal digits cannot form a placeholder, so the order
// of the calls does not matter.
void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // A negative char would give a negative index after the shift. The byte 0xE9 becomes "e9".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string build_bridge_script(std::string_view instance,
                                std::optional<std::string_view> browser_value,
                                std::string_view user_token_expression) {
    std::string script(BRIDGE_SCRIPT);
    replace_all(script, "__INSTANCE_HEX__", hex_encode(instance));
    // An unset value and an empty one both become the empty text, so the script cannot tell them
    // apart.
    replace_all(script, "__BROWSER_HEX__",
                hex_encode(browser_value ? util::utf8_lossy(*browser_value) : std::string()));
    replace_all(script, "__USER_TOKEN_EXPRESSION_HEX__", hex_encode(user_token_expression));
    return script;
}

}  // namespace korvane::browser
