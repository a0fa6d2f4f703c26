/*
 * Parses, resolves and serialises URLs, and encodes and decodes form-style query strings.
 * Url::parse cleans the text and hands it to UrlParser, a one-pass state machine that fills a Url
 * component by component, borrowing from the base URL where the reference is relative. Host text
 * leaves the machine for parse_host, which picks the IPv6, IPv4, domain or opaque form and returns
 * it normalised. Components are stored already percent-encoded, so href() and path() just join
 * them. The parser works on bytes, and stepping the pointer back is how one state passes a
 * character on to the next.
 */
#include "api/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "util/cli_error.hpp"
#include "util/text.hpp"

namespace korvane::api {

namespace {

// Marks a position outside the input. It is negative so that it can't equal a byte, which reaches
// the predicates below as 0 to 255.
constexpr int kEof = -1;

// The character predicates take an int so that both bytes and kEof fit. A plain char has to be
// cast to unsigned char first, or a byte from 0x80 up could arrive negative and 0xFF would look
// like kEof.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// The caller must have checked is_ascii_hex: other input falls through to the last line and gives
// a meaningless number.
int hex_value(int c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
// Changes A to Z alone and ignores the locale, so schemes compare the same on every machine.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets of the standard, as byte predicates. Every byte of a multi-byte UTF-8
// sequence is above 0x7E, so encoding bytes one by one equals encoding code points.
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool in_fragment_set(unsigned char b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned char b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
// The apostrophe is escaped in queries of special schemes alone; State::Query chooses between this
// set and the plain one.
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned char b) {
    return in_query_set(b) || b == '?' || b == '`' || b == '{' || b == '}';
}
// Adds the characters that would otherwise end or split the credentials when href() is parsed
// again, such as '/', ':' and '@'. The range from '[' to '^' also covers the backslash and ']'.
bool in_userinfo_set(unsigned char b) {
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
           (b >= '[' && b <= '^') || b == '|';
}

// Writes one byte as it is or as '%' and two upper-case hex digits: 0xE9 becomes "%E9". None of
// the sets contains '%', so escapes already in the input pass through unchanged and are not
// encoded twice.
void append_percent_encoded(std::string& out, unsigned char b, bool (*in_set)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(b)) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    } else {
        out.push_back(static_cast<char>(b));
    }
}

// Decodes each well-formed escape to one byte and copies a malformed one literally: "%41%4" gives
// "A%4". The result may be invalid UTF-8 or hold control bytes, so callers have to clean or check
// it.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text; the bound is tested first so that the two reads
        // after it can't pass the end.
        if (c == '%' && i + 2 < text.size() &&
            is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Bytes that can't stand in a host of either kind, mostly because they delimit other URL parts.
// '%' is absent here since opaque hosts keep their escapes; the domain check below adds it.
bool is_forbidden_host_code_point(unsigned char b) {
    switch (b) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
// Applied after percent-decoding, so a '%' found here was itself escaped or was part of a
// malformed escape. Refusing it keeps a host from being decoded a second time further on.
bool is_forbidden_domain_code_point(unsigned char b) {
    return is_forbidden_host_code_point(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// Special schemes get different treatment throughout the parser: a backslash counts as a slash,
// the host is parsed as a domain or IP address, and the path has at least one segment. Expects a
// lower-case scheme, which State::Scheme produces.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

// "file" is special but has no default port, so it yields nothing here, like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Accepts both "C:" and the older "C|" spelling; State::Path rewrites the second to the first when
// it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter pair counts only when it ends the text or a delimiter follows: "C:/x" qualifies,
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escaped dots must count as dots. '%' is not encoded on the way into the path buffer, so "%2e"
// arrives here as typed and would otherwise survive as an ordinary segment.
bool is_single_dot_segment(std::string_view s) { return s == "." || util::ascii_iequals(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || util::ascii_iequals(s, ".%2e") || util::ascii_iequals(s, "%2e.") ||
           util::ascii_iequals(s, "%2e%2e");
}

// --- IPv4 -------------------------------------------------------------------------------------

// The IPv4 number parser; values beyond 32 bits are clamped so that callers refuse them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // The prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too short
    // for either prefix and is read as decimal. Nothing is returned for empty text or a digit
    // outside the radix, such as "09".
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Text that was just a prefix, such as "0x", counts as zero.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : input) {
        const int c = static_cast<unsigned char>(ch);
        int digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // Clamping at every digit keeps the product far below 64 bits however long the text is.
        // The clamp, 2^40, is above the largest limit parse_ipv4 allows, 2^32, so a clamped value
        // is still refused there.
        value = std::min<std::uint64_t>(value * radix + digit, 1ULL << 40);
    }
    return value;
}

// Returns at least one part, even for empty text, so callers may use back() without a check.
// Adjacent or trailing separators give empty parts: "a..b" gives "a", "" and "b". The parts are
// views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Decides whether a host has to be an IPv4 address by its last label, ignoring one trailing dot.
// "example.com" is a domain; "foo.1" must parse as IPv4 and is then refused because of "foo".
bool ends_in_a_number(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
            return is_ascii_digit(static_cast<unsigned char>(c));
        })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::unexpected("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
    }
    // The last number covers the bytes that the others leave: with four numbers the limit is 256,
    // with three 65536, with one 2^32. At least one number is present here because split returns
    // at least one part and an empty part fails above.
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        // The leading numbers take the high bytes in order: index 0 shifts by 24, index 1 by 16
        // and index 2 by 8.
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
        if (i > 0) out.push_back('.');
    }
    return out;
}

// --- IPv6 -------------------------------------------------------------------------------------

std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
    // Takes the text between the brackets and returns the shortened form with brackets. Pieces are
    // filled from the left; a "::" is only noted by position in compress, and the pieces after it
    // are moved to the right end once the count is known.
    const std::unexpected<std::string> failure("invalid IPv6 address");
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t pointer = 0;
    // Reading past the end gives kEof, so the lookahead below needs no bounds checks of its own.
    auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    };

    // A leading colon is valid only as part of "::". The compression takes up one piece itself,
    // which is why piece_index advances.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return failure;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != kEof) {
        if (piece_index == 8) return failure;
        if (at(pointer) == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress) return failure;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits are taken. A fifth digit is left in place and fails the
        // separator check below.
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 0x10 + hex_value(at(pointer));
            ++pointer;
            ++length;
        }
        // A dot means that the digits just read as hex open an embedded IPv4 address, so the
        // pointer goes back over them and they are read again as decimal.
        if (at(pointer) == '.') {
            if (length == 0) return failure;
            pointer -= length;
            // The four decimal numbers fill two 16-bit pieces, so the address must begin at piece
            // 6 or earlier.
            if (piece_index > 6) return failure;
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return failure;
                    }
                }
                if (!is_ascii_digit(at(pointer))) return failure;
                while (is_ascii_digit(at(pointer))) {
                    const unsigned number = at(pointer) - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // A further digit after a zero is a leading zero, so "01" is refused here,
                        // unlike in parse_ipv4.
                        return failure;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return failure;
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return failure;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single trailing colon, as in "1:", is an error. In "1::" a second colon follows,
            // and the next round handles it as the compression.
            if (at(pointer) == kEof) return failure;
        } else if (at(pointer) != kEof) {
            return failure;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces written after "::" to the end, leaving zeros in the gap. For "::1" compress
    // is 1 and piece_index 2, so one swap takes the 1 from slot 1 to slot 7. Without "::" exactly
    // eight pieces are required.
    if (compress) {
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return failure;
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1;
    // Starting at 1 keeps a lone zero piece written as "0", and the strict comparison below lets
    // the first of two equal runs win.
    int best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // Away from the start, the piece before has already written one colon, so one more
            // completes the "::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string piece;
        unsigned v = address[i];
        // Runs at least once so that a zero piece prints "0"; leading zeros are dropped because
        // the loop stops when nothing is left.
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// --- hosts ------------------------------------------------------------------------------------

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    // Plain ASCII names are just lower-cased and skip libidn2, so names it would refuse on its
    // stricter rules can still pass. An ASCII name with an "xn--" label does go through the
    // library, since its encoded part has to be validated.
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string lowered = util::ascii_lower(domain);
        bool punycode = false;
        for (auto label : split(lowered, '.')) {
            if (label.starts_with("xn--")) punycode = true;
        }
        if (!punycode) return lowered;
    }
    // UTS #46 processing (non-transitional, with NFC); libidn2 applies IDNA2008's validity rules
    // on top, which are a little stricter than the URL Standard for symbols.
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || out == nullptr)
        return std::unexpected("invalid international domain name");
    // libidn2 allocated the string, so it must be released with idn2_free; the owner does this on
    // both returns below.
    std::unique_ptr<char, decltype(&idn2_free)> owner(out, &idn2_free);
    std::string result = util::ascii_lower(out);
    if (result.empty()) return std::unexpected("invalid international domain name");
    return result;
}

// Hosts of schemes that are not special are neither decoded nor lower-cased. Control and non-ASCII
// bytes are escaped, and a forbidden byte fails the whole host.
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
    std::string out;
    for (char ch : input) {
        const auto b = static_cast<unsigned char>(ch);
        if (is_forbidden_host_code_point(b)) return std::unexpected("invalid domain character");
        append_percent_encoded(out, b, in_c0_control_set);
    }
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool not_special) {
    // Brackets are looked at first because the colons inside them would be refused by both other
    // forms.
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::unexpected("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) return parse_opaque_host(input);
    // Decoding can yield bytes that are no valid UTF-8 even from clean input, so the text is
    // repaired again before the domain conversion.
    const std::string domain = util::utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    // The check has to follow decoding and conversion: "a%2Fb" shows its slash only now, and
    // letting it through would move the end of the host when href() is parsed again.
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected("invalid domain character");
        }
    }
    // The test runs on the converted name, so an address written with escaped digits is recognised
    // and normalised as well.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace

// --- the state machine ------------------------------------------------------------------------

class UrlParser {
  public:
    // The base is borrowed and must outlive run(); null means that there is none. Expects text
    // already trimmed and freed of tabs and newlines by Url::parse. An instance serves for one
    // run, which moves the result out and leaves the pointer at the end.
    UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

    std::expected<Url, std::string> run();

  private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Accepts positions on both sides of the input, since the pointer may stand at -1 or at the
    // end.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < input_.size()
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                   : kEof;
    }
    // The text after the current character, used for lookahead; from_pointer below includes the
    // current character.
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
    }
    std::string_view from_pointer() const {
        const auto p = static_cast<std::size_t>(pointer_);
        return p < input_.size() ? std::string_view(input_).substr(p) : std::string_view();
    }
    bool special() const { return is_special_scheme(url_.scheme_); }

    void shorten_path() {
        if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path_[0])) {
            return;
        }
        if (!url_.path_.empty()) url_.path_.pop_back();
    }

    std::string input_;
    const Url* base_;
    Url url_;
    // Signed because a state may set it to -1, to begin again at the first character after the
    // loop's increment.
    std::ptrdiff_t pointer_ = 0;
};

// Runs the machine over the input, one character per round plus at least one round at kEof, where
// pending text is stored. The buffer holds the text of the component being read; a state that
// stores it clears it, except where a drive letter is handed on. Returns the finished Url or the
// first error.
std::expected<Url, std::string> UrlParser::run() {
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    for (;; ++pointer_) {
        const int c = at(pointer_);
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(lower(static_cast<char>(c)));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // Stepping back cancels the loop's increment, so the new state sees the same
                    // character. The same idiom is used throughout the machine.
                    --pointer_;
                }
                break;

            case State::Scheme:
                if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(lower(static_cast<char>(c)));
                } else if (c == ':') {
                    url_.scheme_ = buffer;
                    buffer.clear();
                    if (url_.scheme_ == "file") {
                        state = State::File;
                    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining().starts_with('/')) {
                        // The pointer steps onto the slash just seen, and the loop then moves past
                        // it, so the next state decides on the character after the first slash.
                        state = State::PathOrAuthority;
                        ++pointer_;
                    } else {
                        // No slash after the scheme, as in "mailto:x": the rest is one undivided
                        // string kept in path_[0], which has to exist before State::OpaquePath
                        // appends to it.
                        url_.opaque_path_ = true;
                        url_.path_.assign(1, std::string());
                        state = State::OpaquePath;
                    }
                } else {
                    // What looked like a scheme was not one, as in "foo/bar", so the text is read
                    // again from the start as a relative reference.
                    buffer.clear();
                    state = State::NoScheme;
                    pointer_ = -1;
                }
                break;

            case State::NoScheme:
                if (base_ == nullptr) return std::unexpected("relative URL without a base");
                // An opaque path has no segments to resolve against, so such a base accepts
                // nothing but a fragment.
                if (base_->opaque_path_ && c != '#') {
                    return std::unexpected("relative URL with a cannot-be-a-base base");
                }
                if (base_->opaque_path_ && c == '#') {
                    url_.scheme_ = base_->scheme_;
                    url_.path_ = base_->path_;
                    url_.opaque_path_ = true;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                } else if (base_->scheme_ != "file") {
                    state = State::Relative;
                    --pointer_;
                } else {
                    state = State::File;
                    --pointer_;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                // The current character is the one after the colon; two slashes here mean an
                // authority follows, even though the base has the same scheme.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer_;
                } else {
                    state = State::Relative;
                    --pointer_;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer_;
                }
                break;

            case State::Relative:
                // Must come before the special() test below, which reads this field. The base is
                // not null here: each way into this state has checked it.
                url_.scheme_ = base_->scheme_;
                if (c == '/') {
                    state = State::RelativeSlash;
                } else if (special() && c == '\\') {
                    state = State::RelativeSlash;
                } else {
                    url_.username_ = base_->username_;
                    url_.password_ = base_->password_;
                    url_.host_ = base_->host_;
                    url_.port_ = base_->port_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        // A new path replaces the last segment and the query of the base: "c"
                        // against "/a/b?q" gives "/a/c". An empty reference skips this and keeps
                        // path and query; the base's fragment is not copied in either case.
                        url_.query_.reset();
                        shorten_path();
                        state = State::Path;
                        --pointer_;
                    }
                }
                break;

            case State::RelativeSlash:
                // A second slash starts a new authority, so "//other/x" keeps nothing of the base
                // but the scheme.
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    // One slash keeps the base's authority. The path is left empty rather than
                    // copied, so "/x" replaces it whole.
                    url_.username_ = base_->username_;
                    url_.password_ = base_->password_;
                    url_.host_ = base_->host_;
                    url_.port_ = base_->port_;
                    state = State::Path;
                    --pointer_;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining().starts_with('/')) {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer_;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // An earlier '@' turns out to belong to the credentials and is put back
                    // escaped: in "a@b@host" the user name becomes "a%40b". The last '@' before
                    // the host is the real separator.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        // The first colon splits user name from password. Later ones belong to the
                        // password and are stored as "%3A".
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        std::string& target = password_token_seen ? url_.password_ : url_.username_;
                        append_percent_encoded(target, static_cast<unsigned char>(ch),
                                               in_userinfo_set);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::unexpected("empty host");
                    pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Host:
                // Colons between brackets belong to an IPv6 address; outside them a colon starts
                // the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::unexpected("empty host");
                    url_.host_ = TRY(parse_host(buffer, !special()));
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    --pointer_;
                    if (special() && buffer.empty()) return std::unexpected("empty host");
                    url_.host_ = TRY(parse_host(buffer, !special()));
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    // A colon with no digits after it leaves the port unset.
                    if (!buffer.empty()) {
                        unsigned long value = 0;
                        for (char d : buffer) {
                            value = value * 10 + static_cast<unsigned long>(d - '0');
                            // Checking after every digit bounds the value at 655359, so a long run
                            // of digits can't overflow.
                            if (value > 65535) return std::unexpected("invalid port number");
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url_.scheme_) == port) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = port;
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer_;
                } else {
                    return std::unexpected("invalid port number");
                }
                break;

            case State::File:
                url_.scheme_ = "file";
                url_.host_ = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url_.query_.reset();
                        // A reference that begins with a drive letter replaces the base path
                        // whole; otherwise the last segment is replaced as for other schemes.
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path();
                        } else {
                            url_.path_.clear();
                        }
                        state = State::Path;
                        --pointer_;
                    }
                } else {
                    state = State::Path;
                    --pointer_;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            !base_->path_.empty() &&
                            is_normalized_windows_drive_letter(base_->path_[0])) {
                            url_.path_.push_back(base_->path_[0]);
                        }
                    }
                    state = State::Path;
                    --pointer_;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    if (is_windows_drive_letter(buffer)) {
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url_.host_ = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = TRY(parse_host(buffer, false));
                        // "localhost" and an empty host mean the same for files and are stored
                        // alike. A port can't follow: its colon stays in the buffer, and
                        // parse_host refuses it.
                        url_.host_ = host == "localhost" ? std::string() : std::move(host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::PathStart:
                if (special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    url_.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer_;
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special() && c == '\\');
                    // A segment is complete at a slash, '?', '#' or the end, and dot segments are
                    // resolved here rather than stored.
                    if (is_double_dot_segment(buffer)) {
                        shorten_path();
                        // With no slash after the dots, an empty segment keeps the path ending in
                        // one: "/a/b/.." becomes "/a/". When a slash follows, the next segment
                        // supplies the ending.
                        if (!slash) url_.path_.emplace_back();
                    } else if (is_single_dot_segment(buffer) && !slash) {
                        url_.path_.emplace_back();
                    } else if (!is_single_dot_segment(buffer)) {
                        if (url_.scheme_ == "file" && url_.path_.empty() &&
                            is_windows_drive_letter(buffer)) {
                            // Only the first segment of a file path can be a drive; "C|" is stored
                            // as "C:" so that shorten_path recognises and keeps it.
                            buffer[1] = ':';
                        }
                        url_.path_.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url_.query_ = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state = State::Fragment;
                    }
                } else {
                    // The segment is encoded while it is buffered, so it is stored without further
                    // work.
                    append_percent_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url_.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    append_percent_encoded(url_.path_[0], static_cast<unsigned char>(c),
                                           in_c0_control_set);
                }
                break;

            case State::Query:
                if (c == kEof || c == '#') {
                    // The raw query is gathered first and encoded when it ends. The optional
                    // written to here is set by every transition into this state, which the
                    // dereference depends on; the fragment follows the same rule.
                    const auto set = special() ? in_special_query_set : in_query_set;
                    for (char ch : buffer) {
                        append_percent_encoded(*url_.query_, static_cast<unsigned char>(ch), set);
                    }
                    buffer.clear();
                    if (c == '#') {
                        url_.fragment_ = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Fragment:
                if (c != kEof) {
                    append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(c),
                                           in_fragment_set);
                }
                break;
        }
        // A state that stepped back at the end leaves the pointer below the size, so the loop runs
        // once more and lets the next state handle the end too. The parse stops when a state
        // accepts kEof.
        if (c == kEof && pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
}

// --- Url --------------------------------------------------------------------------------------

std::expected<Url, std::string> Url::parse(std::string_view input, const Url* base) {
    // Invalid UTF-8 is replaced before parsing, so the byte-wise machine has no decoding errors to
    // report.
    std::string text = util::utf8_lossy(input);
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        // Removal happens before parsing, so a line break inside the scheme or host joins the two
        // halves instead of ending the component.
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    if (cleaned.size() > 0xFFFFFFFFULL)
        return std::unexpected("URLs more than 4 GB are not supported");
    return UrlParser(std::move(cleaned), base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// The parser drops default ports, so port_ alone can't tell which port to connect to. Nothing is
// returned when the scheme has no known default and no port was written.
std::optional<std::uint16_t> Url::port_or_known_default() const {
    if (port_) return port_;
    return default_port(scheme_);
}

// Puts a slash before each segment, so "a" and an empty segment give "/a/", and no segments give
// an empty string. An opaque path comes back as stored. Escapes stay encoded.
std::string Url::path() const {
    if (opaque_path_) return path_.empty() ? std::string() : path_[0];
    std::string out;
    for (const auto& segment : path_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// Nothing for an opaque path, which has no segments. The copies are still percent-encoded; a final
// empty segment stands for a trailing slash.
std::optional<std::vector<std::string>> Url::path_segments() const {
    if (opaque_path_) return std::nullopt;
    return path_;
}

// Joins the stored components without encoding again. A query or fragment that is present but
// empty still writes its '?' or '#', which is why both are optionals and not plain strings.
std::string Url::href() const {
    std::string out = scheme_;
    out.push_back(':');
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out.push_back(':');
                out += password_;
            }
            out.push_back('@');
        }
        out += *host_;
        if (port_) {
            out.push_back(':');
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        out += "/.";
    }
    out += path();
    if (query_) {
        out.push_back('?');
        out += *query_;
    }
    if (fragment_) {
        out.push_back('#');
        out += *fragment_;
    }
    return out;
}

// Scheme, host and any port that is not the default, without credentials or path, so that two URLs
// can be compared by this text.
std::string Url::origin() const {
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host_.value_or("");
        if (port_) out += ":" + std::to_string(*port_);
        return out;
    }
    // Stands for having no origin. Two results of "null" compare equal as text but do not show
    // that the URLs share anything.
    return "null";
}

// Leaves the existing query text as it is and adds after it: "a=1" with the pair b, "x y" becomes
// "a=1&b=x+y". An empty list adds nothing, not even a '?'.
void Url::append_query_pairs(const std::vector<QueryPair>& pairs) {
    if (pairs.empty()) return;
    std::string encoded = form_urlencode_pairs(pairs);
    if (query_ && !query_->empty()) {
        *query_ += "&";
        *query_ += encoded;
    } else {
        query_ = std::move(encoded);
    }
}

// An absent and an empty query both give an empty list.
std::vector<QueryPair> Url::query_pairs() const {
    if (!query_) return {};
    return form_urldecode(*query_);
}

// --- free functions ---------------------------------------------------------------------------

std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Far stricter than the query sets above: '&', '=', '+' and '%' are escaped too, so that
        // form_urldecode can split and restore the text. "a&b +" becomes "a%26b+%2B".
        if (is_ascii_alnum(b) || b == '*' || b == '-' || b == '.' || b == '_') {
            out.push_back(ch);
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::string form_urlencode_pairs(const std::vector<QueryPair>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // The '=' is written even for an empty name and value, so the output is not empty after
        // the first pair and the separators come out right.
        if (!out.empty()) out.push_back('&');
        out += form_urlencode(name);
        out.push_back('=');
        out += form_urlencode(value);
    }
    return out;
}

std::vector<QueryPair> form_urldecode(std::string_view text) {
    std::vector<QueryPair> pairs;
    for (auto piece : split(text, '&')) {
        // Skips the gaps that a doubled, leading or trailing '&' leaves.
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        // Splits at the first '=' alone: "a=b=c" gives "a" and "b=c". With no '=' the whole piece
        // is the name and the value is empty.
        std::string name(piece.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        // Plus signs become spaces before the escapes are decoded; in the other order a real plus,
        // sent as "%2B", would turn into a space as well.
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        pairs.emplace_back(util::utf8_lossy(percent_decode(name)),
                           util::utf8_lossy(percent_decode(value)));
    }
    return pairs;
}

}  // namespace korvane::api
