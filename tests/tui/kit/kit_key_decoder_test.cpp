/*
 * Feeds byte strings to a KeyDecoder and compares the key events that come out with the wanted
 * ones. Time is a plain argument to feed() and next(), so nothing here sleeps and the escape
 * timeout can be checked to the millisecond. The table test runs its rows through decode(), which
 * cuts the bytes, drains the decoder after each piece and at last lets the timeout pass. The other
 * tests drive feed(), next() and deadline() by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/kit/key_decoder.hpp"

namespace korvane::tui::kit {
namespace {

using namespace std::chrono_literals;
using Clock = KeyDecoder::Clock;
using Keys = std::vector<KeyEvent>;

// With the defaults left out, this is a plain press without modifiers, which is what most rows
// want.
constexpr KeyEvent C(char32_t c, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
    return KeyEvent::character(c, mods, kind);
}
constexpr KeyEvent K(KeyCode code, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
    return KeyEvent::key(code, mods, kind);
}
constexpr KeyEvent F(std::uint8_t n, std::uint8_t mods = 0) {
    return KeyEvent::function_key(n, mods);
}

// Keys are compared as this text, so a failed row prints both sides readably. A field that is not
// written here is not compared by the table test.
std::string describe(const KeyEvent& k) {
    return "code " + std::to_string(int(k.code)) + " ch " + std::to_string(k.ch) + " f " +
           std::to_string(k.function) + " mods " + std::to_string(k.modifiers) + " kind " +
           std::to_string(int(k.kind));
}

// No keys give an empty string, which is how a row whose bytes must be dropped is matched.
std::string describe(const Keys& keys) {
    std::string out;
    for (const KeyEvent& k : keys) out += "[" + describe(k) + "] ";
    return out;
}

// Stops at the first empty answer, which means that no key is ready at `now`. Bytes of an
// unfinished sequence may still wait inside the decoder.
void drain(KeyDecoder& d, Clock::time_point now, Keys& out) {
    while (auto k = d.next(now)) out.push_back(*k);
}

// The bytes fed in pieces cut at the given positions, all at one instant, then the escape
// timeout let run out.
Keys decode(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    KeyDecoder d;
    const Clock::time_point t0{};
    Keys out;
    std::size_t from = 0;
    // The cuts must ascend and lie within the bytes. Draining before the next piece makes the
    // decoder carry a half-read key across calls of next() as well as feed().
    for (std::size_t cut : cuts) {
        d.feed(bytes.substr(from, cut - from), t0);
        drain(d, t0, out);
        from = cut;
    }
    d.feed(bytes.substr(from), t0);
    drain(d, t0, out);
    // Only now may a waiting Esc be decided: at t0 the decoder cannot know whether more bytes
    // follow. Afterwards no deadline may be left, since that would mean something is still
    // pending.
    drain(d, t0 + KeyDecoder::kEscapeTimeout, out);
    EXPECT_FALSE(d.deadline().has_value());
    return out;
}

TEST(KitKeyDecoder, ByteSequencesSplitAnywhereGiveTheSameKeys) {
    struct Row {
        const char* name;
        std::string bytes;
        Keys want;
    };
    // The modifier parameter is one more than the sum of shift 1, alt 2 and control 4: "1;5C"
    // carries 5 - 1 = 4, so control. A number after its colon gives the kind, 2 for repeat and 3
    // for release. In the overlong row the first 48 bytes vanish and the last three come out as
    // plain letters. NUL needs the counted string constructor, because a literal would end there,
    // and the C1 row splits its literals so that a hex escape does not swallow the following
    // digit.
    const Row rows[] = {
        {"letter", "a", {C(U'a')}},
        {"capital", "G", {C(U'G')}},
        {"two-byte UTF-8", "\xC3\xA9", {C(U'é')}},
        {"three-byte UTF-8", "日", {C(U'日')}},
        {"four-byte UTF-8", "\U0001F600", {C(U'\U0001F600')}},
        {"enter", "\r", {K(KeyCode::Enter)}},
        {"tab", "\t", {K(KeyCode::Tab)}},
        {"backspace as DEL", "\x7f", {K(KeyCode::Backspace)}},
        {"backspace as BS", "\x08", {K(KeyCode::Backspace)}},
        {"ctrl+c", "\x03", {C(U'c', kControl)}},
        {"ctrl+u", "\x15", {C(U'u', kControl)}},
        {"ctrl+j is not enter", "\n", {C(U'j', kControl)}},
        {"ctrl+space", std::string(1, '\0'), {C(U' ', kControl)}},
        {"ctrl+backslash", "\x1c", {C(U'\\', kControl)}},
        {"lone esc", "\x1b", {K(KeyCode::Esc)}},
        {"alt+x", "\x1bx", {C(U'x', kAlt)}},
        {"alt+é", "\x1b\xC3\xA9", {C(U'é', kAlt)}},
        {"ctrl+alt+c", "\x1b\x03", {C(U'c', kControl | kAlt)}},
        {"alt+esc", "\x1b\x1b", {K(KeyCode::Esc, kAlt)}},
        {"alt+up", "\x1b\x1b[A", {K(KeyCode::Up, kAlt)}},
        {"esc then [ alone is alt+[", "\x1b[", {C(U'[', kAlt)}},
        {"up", "\x1b[A", {K(KeyCode::Up)}},
        {"down", "\x1b[B", {K(KeyCode::Down)}},
        {"ctrl+right", "\x1b[1;5C", {K(KeyCode::Right, kControl)}},
        {"shift+left", "\x1b[1;2D", {K(KeyCode::Left, kShift)}},
        {"ss3 up", "\x1bOA", {K(KeyCode::Up)}},
        {"ss3 f1", "\x1bOP", {F(1)}},
        {"ss3 keypad enter", "\x1bOM", {K(KeyCode::Enter)}},
        {"home", "\x1b[H", {K(KeyCode::Home)}},
        {"end", "\x1b[F", {K(KeyCode::End)}},
        {"home, vt form", "\x1b[1~", {K(KeyCode::Home)}},
        {"end, vt form", "\x1b[4~", {K(KeyCode::End)}},
        {"page up", "\x1b[5~", {K(KeyCode::PageUp)}},
        {"alt+page down", "\x1b[6;3~", {K(KeyCode::PageDown, kAlt)}},
        {"delete", "\x1b[3~", {K(KeyCode::Delete)}},
        {"insert", "\x1b[2~", {K(KeyCode::Insert)}},
        {"f5", "\x1b[15~", {F(5)}},
        {"f12", "\x1b[24~", {F(12)}},
        {"ctrl+f3", "\x1b[1;5R", {F(3, kControl)}},
        {"linux console f2", "\x1b[[B", {F(2)}},
        {"backtab", "\x1b[Z", {K(KeyCode::BackTab, kShift)}},
        {"shift+enter, csi u", "\x1b[13;2u", {K(KeyCode::Enter, kShift)}},
        {"enter, csi u", "\x1b[13u", {K(KeyCode::Enter)}},
        {"esc, csi u", "\x1b[27u", {K(KeyCode::Esc)}},
        {"ctrl+c, csi u", "\x1b[99;5u", {C(U'c', kControl)}},
        {"ctrl+shift+c, csi u", "\x1b[99;6u", {C(U'C', kControl | kShift)}},
        {"shifted key given", "\x1b[97:65;2u", {C(U'A', kShift)}},
        {"shift+tab, csi u", "\x1b[9;2u", {K(KeyCode::BackTab, kShift)}},
        {"alt+backspace, csi u", "\x1b[127;3u", {K(KeyCode::Backspace, kAlt)}},
        {"repeat", "\x1b[97;1:2u", {C(U'a', 0, KeyKind::Repeat)}},
        {"release", "\x1b[97;1:3u", {C(U'a', 0, KeyKind::Release)}},
        {"arrow release", "\x1b[1;1:3A", {K(KeyCode::Up, 0, KeyKind::Release)}},
        {"shift+enter, modifyOtherKeys", "\x1b[27;2;13~", {K(KeyCode::Enter, kShift)}},
        {"ctrl+c, modifyOtherKeys", "\x1b[27;5;99~", {C(U'c', kControl)}},
        {"a run of keys",
         "ab\x1b[Bc\r",
         {C(U'a'), C(U'b'), K(KeyCode::Down), C(U'c'), K(KeyCode::Enter)}},
        {"focus report dropped", "\x1b[Ix", {C(U'x')}},
        {"mouse report dropped", "\x1b[<0;1;1Mx", {C(U'x')}},
        {"paste marker dropped", "\x1b[200~", {}},
        {"keyboard reply dropped", "\x1b[?1u", {}},
        {"private-use key dropped", "\x1b[57441u", {}},
        {"unfinished sequence dropped, next key kept", "\x1b[1\x03", {C(U'c', kControl)}},
        {"invalid bytes dropped", "\xff\x80z", {C(U'z')}},
        {"broken UTF-8 dropped", "\xC3x", {C(U'x')}},
        {"overlong sequence cut at its limit",
         "\x1b[" + std::string(46, '<') + "<2u",
         {C(U'<'), C(U'2'), C(U'u')}},
        {"control and surrogate codes dropped",
         "\x1b[132u\x1b[27;1;155~\x1b[97:55296;2u",
         {C(U'A', kShift)}},
        {"C1 controls as UTF-8 dropped",
         "\xC2\x82"
         "a\xC2\x9B"
         "1m\xC2\x85",
         {C(U'a'), C(U'1'), C(U'm')}},
        {"unfinished sequence at the end dropped", "q\x1b[1;", {C(U'q')}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(describe(decode(r.bytes, {})), describe(r.want)) << r.name;
        // Tries each single cut inside the bytes: the three of "\x1b[A" are cut after 1 and after
        // 2. A one-byte row has no such cut.
        for (std::size_t cut = 1; cut < r.bytes.size(); ++cut) {
            EXPECT_EQ(describe(decode(r.bytes, {cut})), describe(r.want))
                << r.name << " cut at " << cut;
        }
        // For "\x1b[A" this holds 1 and 2, which gives three pieces of one byte.
        std::vector<std::size_t> every;
        for (std::size_t cut = 1; cut < r.bytes.size(); ++cut) every.push_back(cut);
        EXPECT_EQ(describe(decode(r.bytes, every)), describe(r.want)) << r.name << " byte by byte";
    }
}

TEST(KitKeyDecoder, ALoneEscWaitsForTheTimeoutThatTheCallerDrives) {
    KeyDecoder d(30ms);
    const Clock::time_point t0{};
    d.feed("\x1b", t0);
    EXPECT_FALSE(d.next(t0));
    // The deadline is the time of the last bytes plus the timeout, and it is what a caller would
    // sleep until.
    EXPECT_EQ(d.deadline(), t0 + 30ms);
    // The limit is inclusive: at 29 ms the Esc still waits, at 30 ms it is a key.
    EXPECT_FALSE(d.next(t0 + 29ms));
    EXPECT_EQ(d.next(t0 + 30ms), K(KeyCode::Esc));
    EXPECT_FALSE(d.deadline());

    // The rest of a sequence that arrives in time completes it, and the wait starts anew from
    // the last bytes.
    d.feed("\x1b[1;", t0);
    d.feed("5", t0 + 20ms);
    // Counted from the first bytes, the wait would have ended at 30 ms and the sequence would be
    // lost by now. The "5" at 20 ms moved the end to 50 ms.
    EXPECT_FALSE(d.next(t0 + 45ms));
    EXPECT_EQ(d.deadline(), t0 + 50ms);
    d.feed("A", t0 + 45ms);
    // The three pieces together read "\x1b[1;5A", and the last arrived 5 ms before the deadline.
    EXPECT_EQ(d.next(t0 + 45ms), K(KeyCode::Up, kControl));

    // Two Esc presses further apart than the timeout are two keys.
    d.feed("\x1b", t0 + 100ms);
    // The first Esc is taken at 130 ms, before the second arrives at 140 ms. Two of them waiting
    // together would read as Alt+Esc, as in the table above.
    EXPECT_EQ(d.next(t0 + 130ms), K(KeyCode::Esc));
    d.feed("\x1b", t0 + 140ms);
    EXPECT_EQ(d.next(t0 + 170ms), K(KeyCode::Esc));
    EXPECT_FALSE(d.next(t0 + 200ms));
}

TEST(KitKeyDecoder, KeysBeforeAWaitingEscAreNotHeldBack) {
    KeyDecoder d;
    const Clock::time_point t0{};
    d.feed("q\x1b", t0);
    // The letter comes out at once although the Esc behind it is still undecided.
    EXPECT_EQ(d.next(t0), C(U'q'));
    EXPECT_FALSE(d.next(t0));
    EXPECT_EQ(d.next(t0 + KeyDecoder::kEscapeTimeout), K(KeyCode::Esc));
}

TEST(KitKeyDecoder, LongInputIsDecodedWhole) {
    KeyDecoder d;
    const Clock::time_point t0{};
    std::string text;
    // One round is 5 bytes, two for the letter and three for the arrow, and gives two keys.
    for (int i = 0; i < 5000; ++i) text += "é\x1b[A";
    Keys out;
    // Pieces of 7 bytes against a pattern of 5 put the cuts at each offset of the pattern in turn.
    // The last piece is shorter, as substr() stops at the end.
    for (std::size_t at = 0; at < text.size(); at += 7) {
        d.feed(std::string_view(text).substr(at, 7), t0);
        drain(d, t0, out);
    }
    ASSERT_EQ(out.size(), 10000u);
    EXPECT_EQ(out[9998], C(U'é'));
    EXPECT_EQ(out[9999], K(KeyCode::Up));
}

}  // namespace
}  // namespace korvane::tui::kit
