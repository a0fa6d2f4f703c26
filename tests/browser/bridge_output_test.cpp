/*
 * Follows what the PowerShell bridge writes from raw bytes to one outcome: decoding to UTF-8,
 * splitting into lines, matching markers, reading error messages from either stream, and choosing
 * the session or the error to report. The early tests cover each step alone, and the outcome test
 * then combines markers, error lines and error-stream text to fix which one wins. Most tests are
 * tables whose case name is printed on a mismatch.
 */
#include "browser/bridge_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/bridge_outcome.hpp"
#include "support/cli_error_print.hpp"

namespace korvane::browser {
namespace {

using namespace std::string_literals;

// Writes the low byte first whatever the host's byte order, and adds no byte-order mark, so a case
// that needs one prepends it. A character outside the basic plane is already two units here and
// becomes four bytes.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

TEST(DecodePowerShellOutput, ChoosesUtf16OrUtf8FromTheBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Without a mark the zero bytes decide. "a\0bc" has one zero in four bytes, so it reads as the
    // units 0x0061 and 0x6362; one more byte drops the share below a quarter and the text stays
    // UTF-8, zero included. The "ab" before the surrogate pair supplies the two zeros in eight
    // bytes that the pair itself lacks. The s suffix keeps text after an embedded zero, and the
    // split literals stop a hex escape from swallowing the next letter.
    const std::vector<Case> cases = {
        {"UTF-16LE with a byte-order mark", "\xFF\xFE" + utf16le(u"KORVANE\r\n"), "KORVANE\r\n"},
        {"UTF-16LE without one", utf16le(u"K\u00e9\u20ac\r\n"), "K\u00e9\u20ac\r\n"},
        {"a surrogate pair", utf16le(u"ab\U0001F600"), "ab\U0001F600"},
        {"unpaired surrogates",
         utf16le(u"a") + "\x00\xD8"
                         "b\x00"
                         "\x00\xDC"s,
         "a\uFFFDb\uFFFD"},
        {"an odd last byte is ignored", utf16le(u"ab") + "c", "ab"},
        {"only a byte-order mark and a stray byte",
         "\xFF\xFE"
         "A",
         ""},
        {"only a byte-order mark", "\xFF\xFE", ""},
        // A quarter of the bytes zero at odd offsets is enough.
        {"one zero byte in four", "a\0bc"s, "a\u6362"},
        {"one zero byte in five", "a\0bcd"s, "a\0bcd"s},
        {"fewer than four bytes", "a\0b"s, "a\0b"s},
        {"UTF-8", "KORVANE_STAGE:\u00e9\n", "KORVANE_STAGE:\u00e9\n"},
        {"invalid UTF-8", "ok\xC3(", "ok\uFFFD("},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_powershell_output(c.bytes), c.text) << c.name;
}

// A line feed ends a line rather than separating two, so a final one adds no empty line: "\n" is
// one empty line, while empty output has no lines.
TEST(BridgeOutputLines, SplitAtLineFeedsWithOneCarriageReturnRemoved) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(bridge_output_lines("a\r\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(bridge_output_lines("a\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(bridge_output_lines("a\r\r\n"), (Lines{"a\r"}));
    EXPECT_EQ(bridge_output_lines("\n"), (Lines{""}));
    EXPECT_EQ(bridge_output_lines(""), (Lines{}));
}

// The match runs on lines already split, so one carriage return before the line feed does no harm,
// but a second stays in the line and spoils it.
TEST(BridgeMarkers, MatchWholeLinesExactly) {
    EXPECT_TRUE(is_bridge_ready_marker("KORVANE_BRIDGE_READY\r\nKORVANE_STAGE:x"));
    EXPECT_TRUE(is_bridge_ready_marker("noise\nKORVANE_BRIDGE_READY"));
    EXPECT_FALSE(is_bridge_ready_marker(" KORVANE_BRIDGE_READY\n"));
    EXPECT_FALSE(is_bridge_ready_marker("KORVANE_BRIDGE_READY \n"));
    EXPECT_FALSE(is_bridge_ready_marker("korvane_bridge_ready\n"));
    EXPECT_TRUE(is_forbidden_marker("KORVANE_BRIDGE_READY\r\nKORVANE_FORBIDDEN\r\n"));
    EXPECT_FALSE(is_forbidden_marker("KORVANE_FORBIDDEN.\n"));
    EXPECT_FALSE(is_forbidden_marker("KORVANE_FORBIDDEN\r\r\n"));
}

TEST(BridgeErrorLine, DecodesTheFirstErrorLine) {
    const std::string unreadable(kUnreadableBridgeError);
    const std::string long_text(600, 'x');
    std::string long_accented;
    for (int i = 0; i < 600; ++i) long_accented += "\u00e9";
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> message;
    };
    // An unreadable first error line still counts as an error and is not skipped for a good one
    // after it. Decoding is strict: "bQ==" is "m", but the R in "bR==" sets one of the four bits
    // that no byte uses, so it is refused. The byte 0xFF from "/w==" can never occur in UTF-8.
    const std::vector<Case> cases = {
        {"no error line", "KORVANE_BRIDGE_READY\nKORVANE_RESULT:{}\n", std::nullopt},
        {"the prefix must start the line", "x KORVANE_ERROR:Ym9vbQ==\n", std::nullopt},
        {"and keep its case", "korvane_error:Ym9vbQ==\n", std::nullopt},
        {"a message", "KORVANE_BRIDGE_READY\r\nKORVANE_ERROR:Ym9vbQ==\r\n", "boom"},
        {"trimmed", "KORVANE_ERROR:ICBib29tIAo=\n", "boom"},
        {"UTF-8 text", "KORVANE_ERROR:w6ljaGVj\n", "\u00e9chec"},
        {"the first line decides", "KORVANE_ERROR:!!!!\nKORVANE_ERROR:Ym9vbQ==\n", unreadable},
        {"nothing after the prefix", "KORVANE_ERROR:\n", unreadable},
        {"only white space", "KORVANE_ERROR:IAkK\n", unreadable},
        {"damaged Base64", "KORVANE_ERROR:Ym9v*Q==\n", unreadable},
        {"missing padding", "KORVANE_ERROR:Ym9vbQ\n", unreadable},
        {"padding in the middle", "KORVANE_ERROR:Ym9=bQ==\n", unreadable},
        {"bits after the last byte", "KORVANE_ERROR:Ym9vbR==\n", unreadable},
        {"white space inside", "KORVANE_ERROR:Ym9v bQ==\n", unreadable},
        {"not UTF-8", "KORVANE_ERROR:/w==\n", unreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_error_line(c.output), c.message) << c.name;

    // 600 "x" and 600 "é", encoded by hand: the cut counts characters, not bytes.
    auto base64 = [](const std::string& bytes) {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Packs three bytes into 24 bits and writes them as four 6-bit digits. Bytes past the end
        // count as zero and their digits become "=": a lone "m" (0x6D) gives 27 and 16, hence
        // "bQ==". The unsigned char casts keep the bytes of "é" from being sign-extended over the
        // higher bits.
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
            out += kAlphabet[(v >> 18) & 63];
            out += kAlphabet[(v >> 12) & 63];
            out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
            out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        }
        return out;
    };
    EXPECT_EQ(bridge_error_line("KORVANE_ERROR:" + base64(long_text)), std::string(500, 'x'));
    std::string accented_500;
    for (int i = 0; i < 500; ++i) accented_500 += "\u00e9";
    EXPECT_EQ(bridge_error_line("KORVANE_ERROR:" + base64(long_accented) + "\r\n"), accented_500);
}

TEST(BridgeStderrMessage, ReadsClixmlErrorStreams) {
    // Progress and warning text is left out, the blank error is dropped, and the two that remain
    // are trimmed and joined by a line feed. Entities are decoded once, so "&amp;lt;" ends as
    // "&lt;" and not "<". An _xHHHH_ escape needs exactly four hex digits, in either case, and
    // must not be a lone surrogate; otherwise it stays as written.
    const std::string clixml =
        "#< CLIXML\r\n<Objs Version=\"1.1.0.1\"><Obj S=\"progress\" RefId=\"0\"><S>not an "
        "error</S></Obj><S S=\"Error\">first &amp; foremost_x000D__x000A_</S>"
        "<S S=\"Error\">  _x000D__x000A_ </S><S S=\"Warning\">a warning</S>"
        "<S S=\"Error\">&lt;b&gt; &quot;q&quot; &apos;a&apos; &amp;lt; _x0041_ _x004G_ _xD800_ "
        "_x12_ caf\u00e9_x00e9_</S></Objs>";
    EXPECT_EQ(bridge_stderr_message(clixml),
              "first & foremost\n<b> \"q\" 'a' &lt; A _x004G_ _xD800_ _x12_ caf\u00e9\u00e9");
    // Leading white space before the header, and the stream in UTF-16.
    EXPECT_EQ(bridge_stderr_message(utf16le(u"\r\n #< CLIXML\n<S S=\"Error\">x</S>")), "x");
    // An element without its end stops the scan; what came before stays.
    EXPECT_EQ(bridge_stderr_message("#< CLIXML\n<S S=\"Error\">one</S><S S=\"Error\">two"), "one");
    // An opening tag without its own ">" yields no message.
    EXPECT_EQ(bridge_stderr_message("#< CLIXML\n<S S=\"Error\"</S>"), "");
    // Escapes that form a line break inside a message are kept; the whole is cut at 500.
    std::string many = "#< CLIXML\n";
    // Each message is 12 characters, so 100 of them with 99 joining line feeds make 1299, well
    // past the cut. All are ASCII, so size() counts characters here.
    for (int i = 0; i < 100; ++i) many += "<S S=\"Error\">error_x000A_number</S>";
    const std::string message = bridge_stderr_message(many);
    EXPECT_EQ(message.size(), 500u);
    EXPECT_TRUE(message.starts_with("error\nnumber\nerror\nnumber"));
}

TEST(BridgeStderrMessage, TakesPlainTextTrimmedAndCut) {
    EXPECT_EQ(bridge_stderr_message(""), "");
    EXPECT_EQ(bridge_stderr_message(" \r\n\t"), "");
    EXPECT_EQ(bridge_stderr_message("\r\n  Start-Process : not found\r\n"),
              "Start-Process : not found");
    // The header counts only at the start, after white space at most; further in, the whole text
    // is plain, tags included.
    EXPECT_EQ(bridge_stderr_message("CLIXML #< CLIXML <S S=\"Error\">x</S>"),
              "CLIXML #< CLIXML <S S=\"Error\">x</S>");
    // Cut at 500 characters (not bytes), after trimming: the cut may end in a space.
    std::string flood, expected;
    for (int i = 0; i < 400; ++i) flood += "\u00e9rr ";
    for (int i = 0; i < 125; ++i) expected += "\u00e9rr ";
    EXPECT_EQ(bridge_stderr_message(flood), expected);
}

// Ends its own line, so a case can append the next line directly.
const std::string kReady = "KORVANE_BRIDGE_READY\r\n";
const std::string kSession = R"({"cookie":"a=1","user_token":"t"})";

TEST(BridgeOutcome, TheFirstRuleThatHoldsDecides) {
    const std::string forbidden_text =
        "browser sign-in succeeded, but this account is not allowed to use the Korvane Table API";
    const std::string ended_text =
        "browser sign-in ended before a Korvane session was returned; try again or set "
        "KORVANE_BROWSER to Windows Edge or Chrome";
    const std::string not_started_text =
        "Windows PowerShell exited before starting the browser sign-in bridge; ensure WSL Windows "
        "interop is enabled and try again";
    struct Case {
        const char* name;
        std::string output;
        std::string stderr_bytes;
        Result<std::string> outcome;
    };
    // The order is result, forbidden marker, error line, error stream, and last the ready marker,
    // which tells a sign-in that ended early from a bridge that never started. Text on the error
    // stream therefore does not undo a result, and a damaged error line still ends the search with
    // its own message. The result's text is passed on unparsed, which is why "not json" succeeds.
    const std::vector<Case> cases = {
        {"a result", kReady + "KORVANE_RESULT:" + kSession + "\r\n", "", kSession},
        {"the first result counts, before a later error line",
         kReady + "KORVANE_RESULT:" + kSession + "\nKORVANE_RESULT:[]\nKORVANE_ERROR:eA==\n",
         "noise", kSession},
        {"a result beats the forbidden marker", "KORVANE_FORBIDDEN\nKORVANE_RESULT:" + kSession, "",
         kSession},
        {"the session reader judges the JSON", "KORVANE_RESULT:not json\n", "", "not json"},
        {"forbidden", kReady + "KORVANE_FORBIDDEN\r\nKORVANE_ERROR:eA==\r\n", "noise",
         fail(CliError::auth(forbidden_text))},
        {"an error line beats the error stream", kReady + "KORVANE_ERROR:Ym9vbQ==\n", "stderr",
         fail(CliError::unexpected("browser sign-in failed: boom"))},
        {"a damaged error line", kReady + "KORVANE_ERROR:%%\n", "",
         fail(CliError::unexpected("browser sign-in failed: the Windows browser bridge returned "
                                   "an unreadable error"))},
        {"the error stream", kReady, "  Select-Browser : none\r\n",
         fail(CliError::unexpected("browser sign-in failed: Select-Browser : none"))},
        {"an error stream of white space is none", kReady, " \r\n",
         fail(CliError::unexpected(ended_text))},
        {"only the ready marker", kReady + "KORVANE_STAGE:starting-private-browser\r\n", "",
         fail(CliError::unexpected(ended_text))},
        {"a ready marker that is not a whole line", " KORVANE_BRIDGE_READY\n", "",
         fail(CliError::unexpected(not_started_text))},
        {"nothing at all", "", "", fail(CliError::unexpected(not_started_text))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge_outcome(c.output, c.stderr_bytes), c.outcome) << c.name;
    }
}

TEST(BridgeErrors, CarryTheirTextsAndKinds) {
    // A missing PowerShell is the one case here reported as invalid input; the others are
    // unexpected errors that put a fixed prefix before the detail they are given.
    const std::vector<std::pair<CliError, CliError>> cases = {
        {bridge_errors::powershell_missing(),
         CliError::invalid_input("WSL browser sign-in needs Windows PowerShell interop; ensure "
                                 "powershell.exe is available on PATH")},
        {bridge_errors::start_failed("No such file or directory (os error 2)"),
         CliError::unexpected(
             "failed to start PowerShell: No such file or directory (os error 2)")},
        {bridge_errors::send_failed("Broken pipe (os error 32)"),
         CliError::unexpected(
             "failed to send browser bridge to PowerShell: Broken pipe (os error 32)")},
        {bridge_errors::bridge_failed("Interrupted"),
         CliError::unexpected("browser bridge failed: Interrupted")},
        {bridge_errors::invalid_session_data("missing field `user_token`"),
         CliError::unexpected("browser returned invalid session data: missing field `user_token`")},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected) << expected.text();
}

}  // namespace
}  // namespace korvane::browser
