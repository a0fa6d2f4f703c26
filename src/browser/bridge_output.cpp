/*
 * Decodes PowerShell's bytes to UTF-8, splits them into lines and picks messages and stages out of
 * them. The encoding is settled first, because the line and marker functions expect decoded text.
 * `BridgeOutputReader` does this for output still arriving: `append` rebuilds `text_` from the
 * bytes so far, and `report_new_stages` then goes on from the line where it last stopped. Stage
 * lines also move the awaited step, which a time-out can name.
 */
#include "browser/bridge_output.hpp"

#include <algorithm>
#include <array>

#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/wipe.hpp"

namespace korvane::browser {
namespace {

constexpr std::size_t kMessageLimit = 500;
constexpr char32_t kReplacement = 0xFFFD;

// ASCII text in UTF-16LE has a zero high byte at each odd offset, while UTF-8 text hardly ever
// holds zeros.
bool looks_like_utf16le(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return true;
    if (bytes.size() < 4) return false;
    std::size_t zeros = 0;
    for (std::size_t i = 1; i < bytes.size(); i += 2) {
        if (bytes[i] == '\0') ++zeros;
    }
    // A quarter of the bytes is half of the code units: "hi" is 68 00 69 00, with 2 zeros in 4
    // bytes, and passes. In 8 bytes 2 zeros are enough and 1 is not, so text may be up to half
    // non-Latin.
    return zeros * 4 >= bytes.size();
}

std::string decode_utf16le(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) bytes.remove_prefix(2);
    std::string out;
    out.reserve(bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;
    auto unit_at = [&](std::size_t i) {
        // Where char is signed, a low byte of 0x80 or more would otherwise sign-extend and
        // overwrite the high byte.
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = unit_at(i);
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half as the last unit
        // has no partner to read and falls through to the replacement.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit_at(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                util::append_utf8(
                    out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
                // Steps over the low half; the loop's own increment then leaves the pair.
                ++i;
                continue;
            }
        }
        // Only the unpaired half is replaced; the unit after it is decoded on its own in the next
        // round.
        util::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : char32_t{unit});
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
    return std::string(util::take_chars(text, n));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// PowerShell writes characters that XML cannot carry as "_xHHHH_" (line breaks among them).
std::string decode_clixml_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // An escape is exactly 7 bytes long, and the size check keeps `text[i + 6]` in range.
        // "_x000D__x000A_" is read as two escapes, a carriage return and a line feed.
        if (text.substr(i).starts_with("_x") && i + 7 <= text.size() && text[i + 6] == '_') {
            char32_t code = 0;
            bool hex = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int d = hex_digit(text[i + k]);
                if (d < 0) {
                    hex = false;
                    break;
                }
                code = code * 16 + static_cast<char32_t>(d);
            }
            // A surrogate code has no UTF-8 form, so such an escape stays in the text as written.
            if (hex && !(code >= 0xD800 && code <= 0xDFFF)) {
                util::append_utf8(out, code);
                i += 7;
                continue;
            }
        }
        // Move on by one whole character, so that a multi-byte one is copied intact.
        const std::size_t start = i;
        util::next_char(text, i);
        out.append(text.substr(start, i - start));
    }
    return out;
}

// The search resumes behind the inserted text, so a replacement is never replaced again. `from`
// must not be empty: it would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string decode_xml_entities(std::string text) {
    // "&amp;" goes last, so that an escaped entity such as "&amp;lt;" stays "&lt;".
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&apos;", "'");
    replace_all(text, "&amp;", "&");
    return text;
}

// Finds the elements by plain text search, not with an XML parser. A cut-off element ends the
// loop, and the messages gathered before it are kept.
std::string clixml_error_message(std::string_view text) {
    std::string joined;
    std::size_t pos = 0;
    for (;;) {
        // Elements of other streams carry a different S attribute and do not match.
        const std::size_t element = text.find("<S S=\"Error\"", pos);
        if (element == std::string_view::npos) break;
        const std::size_t open_end = text.find('>', element);
        if (open_end == std::string_view::npos) break;
        const std::size_t close = text.find("</S>", open_end + 1);
        if (close == std::string_view::npos) break;
        const std::string decoded = decode_xml_entities(
            decode_clixml_escapes(text.substr(open_end + 1, close - open_end - 1)));
        // A view into `decoded`, so it has to be appended before this round ends.
        const std::string_view piece = util::trim(decoded);
        if (!piece.empty()) {
            if (!joined.empty()) joined.push_back('\n');
            joined.append(piece);
        }
        pos = close + 4;
    }
    return first_chars(util::trim(joined), kMessageLimit);
}

bool has_line(std::string_view text, std::string_view wanted) {
    for (std::string_view line : bridge_output_lines(text)) {
        if (line == wanted) return true;
    }
    return false;
}

}  // namespace

std::string decode_powershell_output(std::string_view bytes) {
    return looks_like_utf16le(bytes) ? decode_utf16le(bytes) : util::utf8_lossy(bytes);
}

std::vector<std::string_view> bridge_output_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // "a\r\n\nb" gives "a", "" and "b". "a\n" gives only "a", because the start has then reached
    // the end of the text.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

std::optional<std::string> bridge_error_line(std::string_view text) {
    for (std::string_view line : bridge_output_lines(text)) {
        if (!line.starts_with(kErrorPrefix)) continue;
        // The script writes the message with .NET's encoder: standard, padded Base64.
        const auto bytes = util::base64_decode(line.substr(kErrorPrefix.size()));
        // Returning none here would tell `bridge_outcome` that the script had reported no error.
        if (!bytes || !util::is_valid_utf8(*bytes)) return std::string(kUnreadableBridgeError);
        std::string message = first_chars(util::trim(*bytes), kMessageLimit);
        if (message.empty()) return std::string(kUnreadableBridgeError);
        return message;
    }
    return std::nullopt;
}

std::string bridge_stderr_message(std::string_view bytes) {
    const std::string text = decode_powershell_output(bytes);
    // A CLIXML stream without error elements, such as one with progress records only, gives an
    // empty message, and `bridge_outcome` moves on to its next rule.
    if (util::trim_start(text).starts_with("#< CLIXML")) return clixml_error_message(text);
    return first_chars(util::trim(text), kMessageLimit);
}

bool is_bridge_ready_marker(std::string_view text) { return has_line(text, kBridgeReadyMarker); }

bool is_forbidden_marker(std::string_view text) { return has_line(text, kForbiddenMarker); }

namespace {

// The awaited steps, in the order the script's stages reach them.
constexpr std::array<std::string_view, 4> kAwaited = {
    "the authenticated Korvane page",
    "Korvane session cookies",
    "the Korvane user token (`g_ck` or `sysparm_ck`)",
    "Korvane REST session validation",
};

}  // namespace

BridgeOutputReader::~BridgeOutputReader() {
    util::wipe(bytes_);
    util::wipe(text_);
}

void BridgeOutputReader::append(std::string_view chunk) {
    util::append_secret(bytes_, chunk);
    // The old decoded copy may hold the session, so it is wiped before the assignment replaces it.
    util::wipe(text_);
    // Decoded whole each time: whether the output is UTF-16 only shows once enough of it is in,
    // and a code unit or a character may be cut between two reads.
    text_ = decode_powershell_output(bytes_);
}

void BridgeOutputReader::report_new_stages(StageReporter& reporter, bool at_end) {
    using Kind = BrowserStage::Kind;
    const auto lines = bridge_output_lines(text_);
    std::size_t whole = lines.size();
    // A status cut after "validation-http-10" would read as a stage of its own.
    if (!at_end && whole > 0 && !text_.ends_with('\n')) --whole;
    // With "a\nb" only "a" is read now; "b" follows once its line feed arrives or `at_end` is set.
    for (; lines_read_ < whole; ++lines_read_) {
        auto stage = BrowserStage::parse_bridge_line(lines[lines_read_]);
        // Lines that are not stages still count as read, so later calls do not parse them again.
        if (!stage) continue;
        std::size_t step = 0;
        if (stage->kind() == Kind::InstancePageDetected) step = 1;
        if (stage->kind() == Kind::SessionCookiesDetected) step = 2;
        if (stage->kind() == Kind::UserTokenDetected) step = 3;
        // `step` is the index in `kAwaited` of what comes after the stage. Other stages leave it
        // at 0, and the maximum keeps them from moving the wait back.
        reached_ = std::max(reached_, step);
        // `page_wait_seen_` stays set, so a repeated line cannot raise the flag again after
        // `take_page_wait_start` has cleared it.
        if (stage->kind() == Kind::WaitingInstancePage && !page_wait_seen_) {
            page_wait_seen_ = true;
            page_wait_started_ = true;
        }
        report_stage_once(reporter, *stage);
    }
}

// `reached_` takes values from 0 to 3 only, which matches the four entries.
std::string_view BridgeOutputReader::awaited() const { return kAwaited[reached_]; }

}  // namespace korvane::browser
