#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/kit/key_decoder.hpp"
#include "util/text.hpp"

// The key decoder reads whatever the terminal sends, pasted text and replies included. The same
// bytes must decode to the same keys however the reads split them (the first input byte picks
// the split), and a character key without Control never carries a control character, which a
// text field would otherwise take in.
namespace {

using korvane::tui::kit::KeyDecoder;
using korvane::tui::kit::KeyEvent;

std::vector<KeyEvent> decode(std::string_view bytes, std::size_t chunk) {
    KeyDecoder decoder;
    const auto start = KeyDecoder::Clock::time_point(std::chrono::seconds(1000));
    std::vector<KeyEvent> keys;
    for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
        decoder.feed(bytes.substr(pos, chunk), start);
        while (auto key = decoder.next(start)) keys.push_back(*key);
    }
    // Past every deadline whatever is left is decided.
    const auto later = start + std::chrono::seconds(1);
    while (auto key = decoder.next(later)) keys.push_back(*key);
    if (decoder.next(later)) __builtin_trap();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t chunk = data[0] % 8 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = decode(bytes, bytes.size() + 1);
    if (decode(bytes, chunk) != whole) __builtin_trap();
    for (const KeyEvent& key : whole) {
        if (key.code != korvane::tui::kit::KeyCode::Char) continue;
        if (key.ch > 0x10FFFF || (key.ch >= 0xD800 && key.ch <= 0xDFFF)) __builtin_trap();
        const bool control_held = (key.modifiers & korvane::tui::kit::kControl) != 0;
        if (!control_held && korvane::util::is_control(key.ch)) __builtin_trap();
    }
    return 0;
}
