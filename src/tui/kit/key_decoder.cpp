/*
 * Turns raw terminal bytes into key events, one at a time. `feed` appends bytes and stamps the
 * time; `next` parses from the read position, and a parse answers with a key, with a number of
 * bytes to skip, or with a request for more. A request for more leaves the bytes in place until
 * the timeout since the last feed has run out, and then `expire` settles what they mean. The
 * leading bytes pick the sequence parser, and the CSI and SS3 parsers share the helpers that turn
 * parameters and final letters into modifiers and keys.
 */
#include "tui/kit/key_decoder.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "util/text.hpp"

namespace korvane::tui::kit {

namespace {

constexpr char kEsc = '\x1b';
// A CSI sequence longer than this is not a key: it is dropped rather than waited for.
constexpr std::size_t kMaxSequence = 48;

// Outcome of one parse attempt at the front of the waiting bytes. `used` must be at least 1 for
// Key and Skip, or the loop in `next` would not advance; More carries 0 because nothing is
// consumed.
struct Parsed {
    enum class What : std::uint8_t { Key, Skip, More };
    What what = What::Skip;
    KeyEvent key;
    std::size_t used = 0;
};

Parsed key(KeyEvent k, std::size_t used) { return {Parsed::What::Key, k, used}; }
Parsed skip(std::size_t used) { return {Parsed::What::Skip, {}, used}; }
Parsed more() { return {Parsed::What::More, {}, 0}; }

// The xterm modifier parameter: 1 + a bit set of Shift (1), Alt (2), Control (4) and others.
std::uint8_t modifiers_of(unsigned param) {
    if (param < 2) return kNoKeyModifier;
    // Parameter 6 gives bits 5, which is Shift and Control. The bits are mapped one by one because
    // kControl is 2 and kAlt is 4, the reverse of their order in the parameter.
    const unsigned bits = param - 1;
    std::uint8_t m = kNoKeyModifier;
    if (bits & 1) m |= kShift;
    if (bits & 2) m |= kAlt;
    if (bits & 4) m |= kControl;
    return m;
}

KeyKind kind_of(unsigned param) {
    if (param == 2) return KeyKind::Repeat;
    if (param == 3) return KeyKind::Release;
    return KeyKind::Press;
}

// Parameters of a CSI sequence: fields split at ';', sub-parameters at ':'; a missing number
// is 0.
std::vector<std::vector<unsigned>> fields_of(std::string_view params) {
    // Starting with one field that holds one 0 means that `back()` is valid from the first
    // character and that an empty string still has a first field. "97:65;2:3" becomes {97, 65} and
    // {2, 3}.
    std::vector<std::vector<unsigned>> fields(1, std::vector<unsigned>(1, 0));
    for (char c : params) {
        if (c == ';') {
            fields.emplace_back(1, 0);
        } else if (c == ':') {
            fields.back().push_back(0);
        } else if (c >= '0' && c <= '9') {
            unsigned& n = fields.back().back();
            // The number stops growing once it passes 100000000, which keeps the multiplication
            // within 32 bits; further digits are ignored.
            n = n > 100000000 ? n : n * 10 + static_cast<unsigned>(c - '0');
        }
    }
    return fields;
}

// The fallback applies only to a field or sub-parameter that is absent; one that is present but
// left blank reads as 0.
unsigned field(const std::vector<std::vector<unsigned>>& f, std::size_t i, std::size_t sub = 0,
               unsigned fallback = 0) {
    if (i >= f.size() || sub >= f[i].size()) return fallback;
    return f[i][sub];
}

// A key given by its Unicode code (the CSI u and modifyOtherKeys forms).
std::optional<KeyEvent> from_code(unsigned code, unsigned shifted, std::uint8_t mods,
                                  KeyKind kind) {
    switch (code) {
        case 13:
            return KeyEvent::key(KeyCode::Enter, mods, kind);
        case 9:
            return KeyEvent::key((mods & kShift) ? KeyCode::BackTab : KeyCode::Tab, mods, kind);
        case 27:
            return KeyEvent::key(KeyCode::Esc, mods, kind);
        case 8:
        case 127:
            return KeyEvent::key(KeyCode::Backspace, mods, kind);
        default:
            break;
    }
    // Neither a control nor a code that is no scalar value makes a character key.
    const auto is_character = [](unsigned value) {
        return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF) &&
               !util::is_control(value);
    };
    if (!is_character(code)) return std::nullopt;
    // The private-use codes are keys without a character (keypad, media, lone modifiers).
    if (code >= 0xE000 && code <= 0xF8FF) return std::nullopt;
    char32_t c = code;
    if (mods & kShift) {
        // The shifted code the terminal sends wins, since the terminal knows the keyboard layout.
        // Without it only ASCII letters are raised: Shift with code 97 gives 'A', while other
        // characters stay as they are.
        if (shifted != 0 && is_character(shifted)) {
            c = shifted;
        } else if (c >= U'a' && c <= U'z') {
            c = c - U'a' + U'A';
        }
    }
    return KeyEvent::character(c, mods, kind);
}

std::optional<KeyEvent> tilde_key(unsigned n, std::uint8_t mods, KeyKind kind) {
    switch (n) {
        case 1:
        case 7:
            return KeyEvent::key(KeyCode::Home, mods, kind);
        case 2:
            return KeyEvent::key(KeyCode::Insert, mods, kind);
        case 3:
            return KeyEvent::key(KeyCode::Delete, mods, kind);
        case 4:
        case 8:
            return KeyEvent::key(KeyCode::End, mods, kind);
        case 5:
            return KeyEvent::key(KeyCode::PageUp, mods, kind);
        case 6:
            return KeyEvent::key(KeyCode::PageDown, mods, kind);
        default:
            break;
    }
    // F1 to F20 in the VT220 numbering, which skips 16, 22, 27 and 30.
    static constexpr std::array<std::uint8_t, 35> kFunction = {
        0, 0, 0, 0,  0, 0,  0,  0,  0,  0, 0,  1,  2, 3,  4,  5,  0, 6,
        7, 8, 9, 10, 0, 11, 12, 13, 14, 0, 15, 16, 0, 17, 18, 19, 20};
    // A zero entry is a number without a key: 15 gives F5, 16 gives nothing and 17 gives F6.
    if (n < kFunction.size() && kFunction[n] != 0) {
        return KeyEvent::function_key(kFunction[n], mods, kind);
    }
    return std::nullopt;
}

// Used for both CSI and SS3 sequences, so that ESC [ A and ESC O A end in the same Up event.
std::optional<KeyEvent> letter_key(char final, std::uint8_t mods, KeyKind kind) {
    switch (final) {
        case 'A':
            return KeyEvent::key(KeyCode::Up, mods, kind);
        case 'B':
            return KeyEvent::key(KeyCode::Down, mods, kind);
        case 'C':
            return KeyEvent::key(KeyCode::Right, mods, kind);
        case 'D':
            return KeyEvent::key(KeyCode::Left, mods, kind);
        case 'H':
            return KeyEvent::key(KeyCode::Home, mods, kind);
        case 'F':
            return KeyEvent::key(KeyCode::End, mods, kind);
        case 'P':
            return KeyEvent::function_key(1, mods, kind);
        case 'Q':
            return KeyEvent::function_key(2, mods, kind);
        case 'R':
            return KeyEvent::function_key(3, mods, kind);
        case 'S':
            return KeyEvent::function_key(4, mods, kind);
        default:
            return std::nullopt;
    }
}

std::optional<KeyEvent> csi_key(std::string_view params, std::string_view intermediates,
                                char final) {
    if (!intermediates.empty()) return std::nullopt;
    // '<', '=', '>' and '?' open replies and mouse reports, never keys.
    if (!params.empty() && params[0] >= '<' && params[0] <= '?') return std::nullopt;
    const auto f = fields_of(params);
    // `CSI 1;5A` has the fields {1} and {5}: modifier parameter 5 is Control, and the absent
    // sub-parameter falls back to 1, a press, so the result is Ctrl+Up.
    const std::uint8_t mods = modifiers_of(field(f, 1, 0, 1));
    const KeyKind kind = kind_of(field(f, 1, 1, 1));
    switch (final) {
        case 'Z':
            // A plain `CSI Z` has no modifier parameter. Shift is added so that the event equals
            // the one `CSI 9;2u` gives through `from_code`.
            return KeyEvent::key(KeyCode::BackTab, mods | kShift, kind);
        case '~': {
            const unsigned n = field(f, 0);
            if (n == 27) {
                // The key code is the third field in this form and there is no shifted code: `CSI
                // 27;2;13~` is Shift+Enter.
                return from_code(field(f, 2), 0, modifiers_of(field(f, 1, 0, 1)), KeyKind::Press);
            }
            return tilde_key(n, mods, kind);
        }
        case 'u':
            // The shifted code, when sent, is a sub-parameter of the first field: `CSI 97:65;2u`
            // gives 'A' with Shift.
            return from_code(field(f, 0), field(f, 0, 1), mods, kind);
        default:
            return letter_key(final, mods, kind);
    }
}

// Walks over parameter bytes, then intermediate bytes, and expects one final byte. A complete
// sequence that is no key is consumed whole, so that its bytes are not taken for typed text.
Parsed parse_csi(std::string_view s) {
    // s starts with ESC '['.
    if (s.size() < 3) return more();
    if (s[2] == '[') {
        // The Linux console's F1 to F5: ESC [ [ A to E.
        if (s.size() < 4) return more();
        if (s[3] >= 'A' && s[3] <= 'E') {
            return key(KeyEvent::function_key(static_cast<std::uint8_t>(s[3] - 'A' + 1)), 4);
        }
        return skip(4);
    }
    // An overlong sequence is cut at the same byte however it arrives, so that what follows it
    // decodes the same whether the reads split it or not.
    std::size_t j = 2;
    while (j < s.size() && j < kMaxSequence && s[j] >= 0x30 && s[j] <= 0x3F) ++j;
    const std::size_t params_end = j;
    while (j < s.size() && j < kMaxSequence && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
    // This comes ahead of the test for missing bytes, so a sequence that reaches the limit is
    // dropped at once and not held until the deadline.
    if (j >= kMaxSequence) return skip(j);
    if (j >= s.size()) return more();
    const auto final = static_cast<unsigned char>(s[j]);
    // The byte that broke the sequence is not counted as used, so an ESC that interrupts one still
    // starts its own.
    if (final < 0x40 || final > 0x7E) return skip(j);  // broken off: drop what came so far
    const auto k = csi_key(s.substr(2, params_end - 2), s.substr(params_end, j - params_end),
                           static_cast<char>(final));
    return k ? key(*k, j + 1) : skip(j + 1);
}

Parsed parse_ss3(std::string_view s) {
    // s starts with ESC 'O'.
    std::size_t j = 2;
    // Digits between 'O' and the letter, at most four, are the modifier parameter: ESC O 5 P is
    // Ctrl+F1. Without digits it stays 0, which means no modifier.
    unsigned m = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j < 6) m = m * 10 + (s[j++] - '0');
    if (j >= s.size()) return more();
    const std::uint8_t mods = modifiers_of(m);
    if (s[j] == 'M') return key(KeyEvent::key(KeyCode::Enter, mods), j + 1);
    const auto k = letter_key(s[j], mods, KeyKind::Press);
    return k ? key(*k, j + 1) : skip(j + 1);
}

Parsed parse_utf8(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    if (lead >= 0xC2 && lead <= 0xDF) len = 2;
    if (lead >= 0xE0 && lead <= 0xEF) len = 3;
    if (lead >= 0xF0 && lead <= 0xF4) len = 4;
    // A stray continuation byte or an impossible lead costs one byte, and decoding resumes at the
    // next.
    if (len == 0) return skip(1);
    // The bytes at hand are checked before the length, so a character that is already broken does
    // not wait for more. Only the lead is dropped; the byte that broke it is decoded in its own
    // right.
    for (std::size_t i = 1; i < len && i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return skip(1);
    }
    if (s.size() < len) return more();
    // Overlong forms such as E0 80 80 and encoded surrogates pass the byte ranges tested above,
    // which leaves them to this check.
    if (!util::is_valid_utf8(s.substr(0, len))) return skip(1);
    std::size_t pos = 0;
    const char32_t c = util::next_char(s.substr(0, len), pos);
    // A C1 control written as UTF-8 is no key: as a character it would reach the text fields.
    if (util::is_control(c)) return skip(len);
    return key(KeyEvent::character(c), len);
}

Parsed parse_control(unsigned char b) {
    switch (b) {
        case 0x00:
            return key(KeyEvent::character(U' ', kControl), 1);
        case 0x08:
        case 0x7F:
            return key(KeyEvent::key(KeyCode::Backspace), 1);
        case 0x09:
            return key(KeyEvent::key(KeyCode::Tab), 1);
        case 0x0D:
            return key(KeyEvent::key(KeyCode::Enter), 1);
        default:
            break;
    }
    // 0x03 gives 'a' + 2, so Ctrl+C. 0x0A has no case above and comes out as Ctrl+J, not as Enter.
    // ESC is handled by `parse` before it gets here, so only 0x1C to 0x1F go past this line.
    if (b <= 0x1A) return key(KeyEvent::character(U'a' + (b - 1), kControl), 1);
    // 0x1C to 0x1F: Ctrl with \ ] ^ _.
    return key(KeyEvent::character(U'\\' + (b - 0x1C), kControl), 1);
}

// Picks the parser by the first bytes. `s` must not be empty: `next` calls it only while bytes are
// waiting, and the call to itself only with something after the ESC.
Parsed parse(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == kEsc) {
        if (s.size() == 1) return more();
        if (s[1] == '[') return parse_csi(s);
        if (s[1] == 'O') return parse_ss3(s);
        // Esc before a key is Alt held with it.
        Parsed inner = parse(s.substr(1));
        // Nothing is consumed while the inner key is unfinished, so the ESC stays in front of it
        // and Alt is not lost when the rest arrives.
        if (inner.what == Parsed::What::More) return inner;
        inner.used += 1;
        if (inner.what == Parsed::What::Key) inner.key.modifiers |= kAlt;
        return inner;
    }
    if (b < 0x20 || b == 0x7F) return parse_control(b);
    if (b < 0x80) return key(KeyEvent::character(b), 1);
    return parse_utf8(s);
}

// What waiting bytes mean once no more is coming.
Parsed expire(std::string_view s) {
    // Without an ESC in front, the only thing that waits is a UTF-8 character cut short, which
    // makes no key.
    if (s[0] != kEsc) return skip(s.size());
    if (s.size() == 1) return key(KeyEvent::key(KeyCode::Esc), 1);
    if (s.size() == 2 && s[1] == kEsc) return key(KeyEvent::key(KeyCode::Esc, kAlt), 2);
    // Alt+[ and Alt+O send the same two bytes that open CSI and SS3 sequences; only the silence
    // after them tells the two apart.
    if (s.size() == 2 && (s[1] == '[' || s[1] == 'O')) {
        return key(KeyEvent::character(static_cast<unsigned char>(s[1]), kAlt), 2);
    }
    return skip(s.size());
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, Clock::time_point now) {
    if (bytes.empty()) return;
    // Consumed bytes are erased only once they make up at least half of the buffer, because each
    // erase moves everything behind them.
    if (pos_ > 0 && pos_ >= bytes_.size() / 2) {
        bytes_.erase(0, pos_);
        pos_ = 0;
    }
    bytes_.append(bytes);
    // Each arrival restarts the timeout for all waiting bytes, so a sequence that trickles in is
    // not cut off midway. An empty feed returned earlier and does not extend it.
    last_feed_ = now;
}

std::optional<KeyEvent> KeyDecoder::next(Clock::time_point now) {
    // Skipped input does not end the call: the loop goes on until a key is found, the bytes run
    // out or the front is unfinished.
    while (pos_ < bytes_.size()) {
        const std::string_view rest = std::string_view(bytes_).substr(pos_);
        Parsed p = parse(rest);
        if (p.what == Parsed::What::More) {
            // A time equal to the deadline counts as expired, so a caller that sleeps exactly
            // until `deadline()` gets its answer.
            if (now - last_feed_ < timeout_) return std::nullopt;
            p = expire(rest);
        }
        // `rest` points into `bytes_` and must not be used once the buffer is cleared below; `p`
        // holds its key by value.
        pos_ += p.used;
        if (pos_ >= bytes_.size()) {
            bytes_.clear();
            pos_ = 0;
        }
        if (p.what == Parsed::What::Key) return p.key;
    }
    return std::nullopt;
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::deadline() const {
    if (pos_ >= bytes_.size()) return std::nullopt;
    return last_feed_ + timeout_;
}

}  // namespace korvane::tui::kit
