// The raw page reader: the only file that reads JSON with simdjson. It is linked into the
// page reader module, never into the program itself.
//
// Every value of a record is walked, none is skipped: simdjson's on-demand front end checks only
// what it is asked to read, so a value that is skipped would go unchecked. Whatever is not plainly
// the common case (an escape in a member name aside) makes the reader decline, and the caller's
// decoder decides instead; declining is always safe, accepting must give the decoder's text.

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "format/csv.hpp"
#include "format/json_text.hpp"
#include "format/members.hpp"
#include "format/utf8.hpp"
#include "format/yaml.hpp"
#include "output/list_pages.hpp"

namespace korvane::output {
namespace {

namespace od = simdjson::ondemand;

static_assert(kRawPadding >= simdjson::SIMDJSON_PADDING);

// Records are a few levels deep; deeper values go to the decoder, which has its own bound.
constexpr std::size_t kMaxDepth = 32;

constexpr std::string_view kIndent4 = "    ";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A scalar's token runs to the next structural character, blanks included.
std::string_view trim_token(std::string_view token) {
    while (!token.empty() && is_json_space(token.back())) token.remove_suffix(1);
    return token;
}

// An integer that the decoder reads into a 64-bit integer and prints back unchanged: "0", or an
// optional minus and up to 18 digits without a leading zero ("-0" would print as "0").
bool is_plain_integer(std::string_view token) {
    std::size_t i = token.starts_with('-') ? 1 : 0;
    const std::size_t digits = token.size() - i;
    if (digits == 0 || digits > 18) return false;
    if (token[i] == '0') return digits == 1 && i == 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_hex4(std::string_view text, std::size_t at, char32_t& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return false;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return true;
}

// Walks the escapes of a string's raw text as the decoder reads them: the text between escapes
// goes to `run`, each escaped character to `put`. False where the decoder refuses:
// an unknown escape, a "\u" without four hexadecimal digits, a high surrogate that is not
// followed at once by an escaped low one, a low surrogate alone. The scanner has already checked
// the raw bytes (valid UTF-8, no control characters).
template <class Run, class Put>
bool for_each_escape(std::string_view raw, Run run, Put put) {
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t backslash = raw.find('\\', i);
        if (backslash == std::string_view::npos) {
            run(raw.substr(i));
            return true;
        }
        run(raw.substr(i, backslash - i));
        if (backslash + 1 >= raw.size()) return false;
        i = backslash + 2;
        switch (raw[backslash + 1]) {
            case '"':
                put(U'"');
                break;
            case '\\':
                put(U'\\');
                break;
            case '/':
                put(U'/');
                break;
            case 'b':
                put(U'\b');
                break;
            case 'f':
                put(U'\f');
                break;
            case 'n':
                put(U'\n');
                break;
            case 'r':
                put(U'\r');
                break;
            case 't':
                put(U'\t');
                break;
            case 'u': {
                char32_t c = 0;
                if (!read_hex4(raw, i, c)) return false;
                i += 4;
                if (c >= 0xD800 && c <= 0xDBFF) {
                    char32_t low = 0;
                    if (i + 2 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u' ||
                        !read_hex4(raw, i + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    i += 6;
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                } else if (c >= 0xDC00 && c <= 0xDFFF) {
                    return false;
                }
                put(c);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// The decoded text of a string's raw text (see `for_each_escape`).
bool append_unescaped(std::string& out, std::string_view raw) {
    return for_each_escape(
        raw, [&out](std::string_view text) { out.append(text); },
        [&out](char32_t c) { format::append_utf8(out, c); });
}

// The printer's form of a string's raw text (`format::append_json_escaped` of its decoded
// text), made in one pass without holding the decoded text: a string can be huge.
bool append_reescaped(std::string& out, std::string_view raw) {
    return for_each_escape(
        raw, [&out](std::string_view text) { format::append_json_escaped(out, text); },
        [&out](char32_t c) {
            char bytes[4];
            format::append_json_escaped(out,
                                        std::string_view(bytes, format::encode_utf8(c, bytes)));
        });
}

// The raw text of a member name: from just after its opening quote to its closing one. The
// scanner has checked that only blanks and the colon stand between that quote and the value, so
// the quote is found walking back from the value, past a few bytes, where walking forward would
// read the whole name byte by byte, looking for escapes. Made part of each caller, as
// `read_token` is: both run for every member of every record.
[[gnu::always_inline]] inline std::string_view raw_key(const char* start, const char* value) {
    const char* at = value - 1;
    while (is_json_space(*at)) --at;
    --at;
    while (is_json_space(*at)) --at;
    return {start, static_cast<std::size_t>(at - start)};
}

// The raw text of the envelope's member name, whose value is not read as a token.
std::string_view raw_key(const char* start) {
    std::size_t i = 0;
    while (start[i] != '"') i += start[i] == '\\' ? 2 : 1;
    return {start, i};
}

// Whether a name or token of the body holds a backslash. Names and tokens are short and there
// are several in every record: they are looked at sixteen bytes at a time, reading past their end
// into what follows in the body (at worst its padding) and ignoring what lies beyond.
bool has_backslash(std::string_view text) {
#if defined(__SSE2__)
    static_assert(kRawPadding >= 16);
    const __m128i backslash = _mm_set1_epi8('\\');
    for (std::size_t at = 0; at < text.size(); at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash)));
        const std::size_t left = text.size() - at;
        if (left < 16) hits &= (1U << left) - 1;
        if (hits != 0) return true;
    }
    return false;
#else
    return std::memchr(text.data(), '\\', text.size()) != nullptr;
#endif
}

// Appends a scalar's text when it can be copied or rewritten without a value; a container (or a
// token that is no JSON scalar) is not handled here.
enum class Scalar : std::uint8_t { Written, Container, Refused };

constexpr auto kName = [](const auto& member) { return member.key; };

// One member of an object being written: where its name and its value's text are. Members are
// made for every value of every record, so they stay small and are made in place.
struct Member {
    Member(std::string_view name, std::string_view text) : key(name), value(text) {}

    /// The name: its raw text in the body; a name that had escapes (`key_decoded`) is viewed in
    /// the level's name buffer once the object is complete.
    std::string_view key;
    /// The value's text where it stands in the body: a scalar's token (CSV: a string's text
    /// between its quotes); a value rewritten into the level's text (`in_text`) is viewed there
    /// once the object is complete.
    std::string_view value;
    /// Offsets of a decoded name, and of its printed form, in the level's name buffer.
    std::size_t key_begin = 0, key_end = 0, printed_end = 0;
    /// Offsets of a rewritten value in the level's text.
    std::size_t begin = 0, end = 0;
    bool key_decoded = false;
    bool in_text = false;
    /// JSON: the value is a string, whose token in the body is `token`.
    bool is_string = false;
    /// CSV: the cell is a string's text, or an object's display value or value string.
    bool text_cell = false;
};

// The order in which an object's members are written, as indices into its members. Objects of
// one page nearly always have the names of the one before them in the same order: the order
// found for that one is tried first, and the members are sorted only when it does not hold.
class MemberOrder {
  public:
    template <class Name>
    void arrange(std::uint32_t count, Name name) {
        if (reusable_ && order_.size() == count && holds(name)) return;
        order_.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) order_[i] = i;
        format::sort_members(order_.begin(), order_.end(), name);
        // Of a repeated name the last one counts: keep the last of each run of equal names.
        std::size_t kept = 0;
        for (auto it = order_.begin(); it != order_.end(); ++it) {
            if (!format::is_replaced(it, order_.end(), name)) order_[kept++] = *it;
        }
        order_.resize(kept);
        // An order with names left out could not hold for another object of as many members.
        reusable_ = kept == count;
    }

    [[nodiscard]] const std::vector<std::uint32_t>& indices() const { return order_; }

  private:
    // Names strictly ascending in the old order: that is the one order the rule gives.
    template <class Name>
    bool holds(Name name) const {
        for (std::size_t i = 1; i < order_.size(); ++i) {
            if (!ascending(name(order_[i - 1]), name(order_[i]))) return false;
        }
        return true;
    }

    // `a < b` in byte order; sorted names nearly always differ in their first byte.
    static bool ascending(std::string_view a, std::string_view b) {
        if (!a.empty() && !b.empty() && a.front() != b.front()) {
            return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
        }
        return a < b;
    }

    std::vector<std::uint32_t> order_;
    bool reusable_ = false;
};

// Every text that an object's members are copied from (the body, the level's name buffer and
// its text) has at least this many readable bytes after it, and the room they are copied into
// as many spare, so that short texts are copied in whole blocks, without a call per piece.
constexpr std::size_t kCopyBlock = 16;
static_assert(kRawPadding >= kCopyBlock);

// Copies `bytes` to `at` and returns the end of the copy; up to `kCopyBlock` - 1 bytes past the
// end are read and overwritten.
char* put(char* at, std::string_view bytes) {
    if (bytes.size() > 4 * kCopyBlock) {
        std::memcpy(at, bytes.data(), bytes.size());
        return at + bytes.size();
    }
    for (std::size_t i = 0; i < bytes.size(); i += kCopyBlock) {
        std::memcpy(at + i, bytes.data() + i, kCopyBlock);
    }
    return at + bytes.size();
}

// Spaces to indent with, read in blocks: records stand a few levels deep, where deeper ones
// are indented with `memset`.
constexpr std::string_view kSpaces = "                                                ";
static_assert(kSpaces.size() >= 2 * kCopyBlock + kCopyBlock);

// Writes `count` spaces at `at` and returns their end.
char* indent_to(char* at, std::size_t count) {
    if (count <= kSpaces.size() - kCopyBlock) return put(at, kSpaces.substr(0, count));
    std::memset(at, ' ', count);
    return at + count;
}

// The texts of a member as they are written, from the views of the level it belongs to.
struct MemberText {
    std::string_view keys;
    std::string_view text;

    [[nodiscard]] std::string_view printed_key(const Member& member) const {
        return member.key_decoded ? keys.substr(member.key_end, member.printed_end - member.key_end)
                                  : member.key;
    }
    [[nodiscard]] std::string_view value(const Member& member) const {
        return member.in_text ? text.substr(member.begin, member.end - member.begin) : member.value;
    }
};

// Appends the members in `order`, the object's braces around them: all of it measured first and
// copied into room made once, since an object is a few dozen short pieces.
void write_members(std::string& out, const std::vector<Member>& members,
                   const std::vector<std::uint32_t>& order, const MemberText& texts, int indent) {
    const bool pretty = indent >= 0;
    const std::size_t inner = pretty ? static_cast<std::size_t>(indent) + 2 : 0;
    // Per member at most ",\n", the indent, the quotes, ": " and the text.
    std::size_t room = 2 + (pretty ? inner + 1 : 0) + kCopyBlock;
    for (std::uint32_t i : order) {
        room += texts.printed_key(members[i]).size() + texts.value(members[i]).size() + inner + 6;
    }
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        char* at = data + start;
        *at++ = '{';
        bool first = true;
        for (std::uint32_t i : order) {
            const Member& member = members[i];
            if (!first) *at++ = ',';
            first = false;
            if (pretty) {
                *at++ = '\n';
                at = indent_to(at, inner);
            }
            *at++ = '"';
            at = put(at, texts.printed_key(member));
            if (pretty) {
                std::memcpy(at, "\": ", 3);
                at += 3;
            } else {
                std::memcpy(at, "\":", 2);
                at += 2;
            }
            at = put(at, texts.value(member));
        }
        if (pretty) {
            *at++ = '\n';
            at = indent_to(at, inner - 2);
        }
        *at++ = '}';
        return static_cast<std::size_t>(at - data);
    });
}

// The scratch space of one nesting level, kept between records.
struct Level {
    std::string text;
    std::string keys;
    std::vector<Member> members;
    MemberOrder order;
};

// The text a CSV cell or a record's sys_id needs of an object besides its JSON: its
// `display_value` and `value` members when they are strings (their tokens, quotes included).
struct Pick {
    std::optional<std::string_view> display_value;
    std::optional<std::string_view> value;

    // The text a person reads: a CSV cell's.
    std::optional<std::string_view> display_first() const {
        return display_value ? display_value : value;
    }
    // The raw value: a record's sys_id, as `field::record_sys_id` reads it.
    std::optional<std::string_view> value_first() const { return value ? value : display_value; }
};

// ---- The human table's cells ----

// A member of a record whose cell is being read. Its name and text are views of the body, or, when
// they had to be made, offsets into the page's buffers, which move as they grow.
struct CellMember {
    std::string_view name;
    std::string_view text;
    std::size_t name_begin = 0, name_end = 0;
    std::size_t text_begin = 0, text_end = 0;
    CellValue::Kind kind = CellValue::Kind::Null;
    bool name_made = false;
    bool text_made = false;
};

// What one page's cells are read into, kept from page to page.
struct CellPage {
    std::vector<CellMember> members;
    // Each record's members in name order (indices into `members`, replaced ones left out).
    std::vector<std::uint32_t> written;
    std::vector<std::size_t> record_starts;
    MemberOrder order;
    std::string names;
    std::string texts;
    // A container's JSON as the writer makes it.
    std::string json;
    std::vector<NamedCell> cells;
    std::vector<std::size_t> starts;
    // The sys_id of the record being read (a string token), and those of the first and last.
    std::optional<std::string_view> record_id;
    std::optional<std::string_view> first_id;
    std::optional<std::string_view> last_id;

    void clear() {
        members.clear();
        written.clear();
        record_starts.clear();
        names.clear();
        texts.clear();
        first_id.reset();
        last_id.reset();
    }
};

// One member of an object being written as YAML: its name as it sorts and as it is printed, and
// its value's text. Each is a view of the body, or a range of the level's buffers that is viewed
// once the object is complete.
struct YamlMember {
    explicit YamlMember(std::string_view name) : key(name) {}

    std::string_view key;
    std::string_view printed;
    std::string_view value;
    /// A name that had escapes: its decoded text in the level's name buffer.
    std::size_t key_begin = 0, key_end = 0;
    /// A printed name that does not stand in the body as it is printed.
    std::size_t printed_begin = 0, printed_end = 0;
    /// A value that was written into the level's text.
    std::size_t begin = 0, end = 0;
    bool key_decoded = false;
    bool printed_in_keys = false;
    bool in_text = false;
    /// The value is a container with members or elements: its lines follow the name's line.
    bool block = false;
};

// A name as it stands in the body, its form, and for the first two forms its printed text in the
// body.
struct YamlName {
    std::string_view raw;
    format::YamlString form;
    std::string_view printed;
};

// The scratch space of one nesting level of YAML, kept between records.
struct YamlLevel {
    std::string text;
    std::string keys;
    std::vector<YamlMember> members;
    MemberOrder order;
    /// The names of the object written last at this level (in the page being read), by place:
    /// the objects of a page nearly always have the names of the one before them, whose forms
    /// and order are then known.
    std::vector<YamlName> names;
    /// The number of members of the object that `order` was made for.
    std::size_t ordered = 0;
};

class SimdPageReader final : public RawPageReader {
  public:
    SimdPageReader() : levels_(kMaxDepth + 1), yaml_levels_(kMaxDepth + 1) {}

    std::optional<PageText> read(std::string_view body, PageFormat format,
                                 const std::vector<std::string>* csv_header) override;
    std::optional<PageCells> read_cells(std::string_view body) override;

  private:
    bool write_value(od::value& value, std::string& out, int indent, std::size_t depth,
                     Pick* pick = nullptr);
    bool write_container(od::value& value, std::string_view token, std::string& out, int indent,
                         std::size_t depth, Pick* pick);
    bool write_object(od::object object, std::string& out, int indent, std::size_t depth,
                      Pick* pick);
    bool write_array(od::array array, std::string& out, int indent, std::size_t depth);
    bool csv_cell(od::value& value, Scalar kind, std::string_view token, std::string& cells,
                  Member& member, Pick& pick);
    bool read_csv_record(od::value& record);
    std::optional<PageText> finish_csv(std::uint64_t count,
                                       const std::vector<std::string>* csv_header);
    std::optional<std::string> csv_record_id(std::size_t r) const;
    bool read_cell_record(od::value& record);
    bool read_cell(od::value& value, Scalar kind, std::string_view token, CellMember& member,
                   Pick& pick);
    PageCells finish_cells(std::uint64_t count);
    bool yaml_item(od::value& value, std::string& out, std::size_t width, std::size_t depth);
    bool yaml_container(od::value& value, std::string_view token, std::string& out,
                        std::size_t width, bool inline_first, std::size_t depth, bool& block,
                        Pick* pick);
    bool yaml_object(od::object object, std::string& out, std::size_t width, bool inline_first,
                     std::size_t depth, bool& block, Pick* pick);
    bool yaml_array(od::array array, std::string& out, std::size_t width, bool inline_first,
                    std::size_t depth, bool& block);

    od::parser parser_;
    std::vector<Level> levels_;
    std::string out_;
    // A CSV cell's object as JSON.
    std::string cell_json_;
    // CSV: every member of the page's records, and where each record's members start.
    std::vector<Member> csv_members_;
    std::vector<std::size_t> csv_rows_;
    // CSV: each record's members in the order they are written (indices into `csv_members_`,
    // replaced ones left out), where each record's start, and whether a record has the names
    // of the one before it.
    MemberOrder csv_order_;
    std::vector<std::uint32_t> csv_written_;
    std::vector<std::size_t> csv_written_rows_;
    std::vector<bool> csv_same_names_;
    // CSV: the raw text (a string token) of each record's `sys_id` object, by the index of its
    // member, in the order read; its cell shows the display text instead.
    std::vector<std::pair<std::size_t, std::string_view>> csv_object_ids_;
    std::string csv_cells_;
    std::string csv_keys_;
    // Json and JsonLines: the sys_id of the record being written (a string token, quotes and
    // escapes included), and those of the page's first and last records.
    std::optional<std::string_view> record_id_;
    std::optional<std::string_view> first_id_;
    std::optional<std::string_view> last_id_;
    // The human table's cells.
    CellPage cell_page_;
    // YAML: the scratch space of each nesting level, and the decoded text of a string or name
    // with escapes.
    std::vector<YamlLevel> yaml_levels_;
    std::string yaml_decoded_;
};

// The text of a string token that was written, so its escapes are known to decode.
std::optional<std::string> decoded_id(std::optional<std::string_view> token) {
    if (!token) return std::nullopt;
    std::string text;
    append_unescaped(text, token->substr(1, token->size() - 2));
    return text;
}

Scalar classify(std::string_view token) {
    if (token.empty()) return Scalar::Refused;
    switch (token.front()) {
        case '{':
        case '[':
            return Scalar::Container;
        case '"':
            return token.size() >= 2 && token.back() == '"' ? Scalar::Written : Scalar::Refused;
        case 't':
            return token == "true" ? Scalar::Written : Scalar::Refused;
        case 'f':
            return token == "false" ? Scalar::Written : Scalar::Refused;
        case 'n':
            return token == "null" ? Scalar::Written : Scalar::Refused;
        default:
            return is_plain_integer(token) ? Scalar::Written : Scalar::Refused;
    }
}

// The value's token and its kind. A string is consumed here: the scanner skips a value that was
// not read by counting brackets only, and it takes a string that is followed by a colon for a
// member name, so an array such as `["a":"b"}` would pass unnoticed.
[[gnu::always_inline]] inline Scalar read_token(od::value& value, std::string_view& token) {
    token = trim_token(value.raw_json_token());
    const Scalar kind = classify(token);
    if (kind != Scalar::Written || token.front() != '"') return kind;
    return value.get_raw_json_string().error() == simdjson::SUCCESS ? kind : Scalar::Refused;
}

// Appends the text a scalar token prints as: the token itself, but a string with escapes is
// escaped again the printer's way. False where the decoder would refuse the string.
bool append_scalar(std::string& out, std::string_view token) {
    if (token.front() != '"' || token.find('\\') == std::string_view::npos) {
        out += token;
        return true;
    }
    out += '"';
    if (!append_reescaped(out, token.substr(1, token.size() - 2))) return false;
    out += '"';
    return true;
}

// `pick`: filled from the value's members when it is an object.
bool SimdPageReader::write_value(od::value& value, std::string& out, int indent, std::size_t depth,
                                 Pick* pick) {
    std::string_view token;
    switch (read_token(value, token)) {
        case Scalar::Refused:
            return false;
        case Scalar::Written:
            return append_scalar(out, token);
        case Scalar::Container:
            break;
    }
    return write_container(value, token, out, indent, depth, pick);
}

bool SimdPageReader::write_container(od::value& value, std::string_view token, std::string& out,
                                     int indent, std::size_t depth, Pick* pick) {
    if (depth >= kMaxDepth) return false;
    if (token.front() == '{') {
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        return write_object(object, out, indent, depth, pick);
    }
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    return write_array(array, out, indent, depth);
}

// Objects print their members in byte order of their names, the last of a repeated name kept
// (as the decoded value holds them); `indent` < 0 writes compact JSON.
bool SimdPageReader::write_object(od::object object, std::string& out, int indent,
                                  std::size_t depth, Pick* pick) {
    Level& level = levels_[depth];
    level.text.clear();
    level.keys.clear();
    level.members.clear();
    const int inner = indent < 0 ? -1 : indent + 2;
    for (auto entry : object) {
        if (entry.error() != simdjson::SUCCESS) return false;
        od::field& field = entry.value_unsafe();
        const char* key_start = field.key().raw();
        od::value& value = field.value();
        std::string_view token;
        const Scalar kind = read_token(value, token);
        if (kind == Scalar::Refused) return false;
        Member& member = level.members.emplace_back(raw_key(key_start, token.data()), token);
        const std::string_view key = member.key;
        if (has_backslash(key)) {
            member.key_decoded = true;
            member.key_begin = level.keys.size();
            if (!append_unescaped(level.keys, key)) return false;
            member.key_end = level.keys.size();
            append_reescaped(level.keys, key);
            member.printed_end = level.keys.size();
        }
        // A record's own `sys_id`; of a repeated name the last one in the body counts.
        const bool record_id =
            depth == 0 &&
            (member.key_decoded
                 ? std::string_view(level.keys)
                           .substr(member.key_begin, member.key_end - member.key_begin) == "sys_id"
                 : key == "sys_id");
        if (record_id) record_id_.reset();
        if (kind == Scalar::Written) {
            if (token.front() == '"') {
                if (record_id) record_id_ = token;
                member.is_string = true;
                if (has_backslash(token)) {
                    member.in_text = true;
                    member.begin = level.text.size();
                    if (!append_scalar(level.text, token)) return false;
                    member.end = level.text.size();
                }
            }
        } else {
            member.in_text = true;
            member.begin = level.text.size();
            Pick id_pick;
            if (!write_container(value, token, level.text, inner, depth + 1,
                                 record_id ? &id_pick : nullptr)) {
                return false;
            }
            if (record_id) record_id_ = id_pick.value_first();
            member.end = level.text.size();
        }
    }
    auto& members = level.members;
    // Room for the block copies past the last name and text.
    level.keys.append(kCopyBlock, '\0');
    level.text.append(kCopyBlock, '\0');
    const std::string_view keys = level.keys;
    for (Member& member : members) {
        if (member.key_decoded) {
            member.key = keys.substr(member.key_begin, member.key_end - member.key_begin);
        }
    }
    level.order.arrange(static_cast<std::uint32_t>(members.size()),
                        [&members](std::uint32_t i) { return members[i].key; });
    const std::vector<std::uint32_t>& order = level.order.indices();

    if (pick) {
        // A string's value is its token in the body, which outlives the level's text.
        for (std::uint32_t i : order) {
            const Member& member = members[i];
            if (!member.is_string) continue;
            if (member.key == "display_value") pick->display_value = member.value;
            if (member.key == "value") pick->value = member.value;
        }
    }
    if (order.empty()) {
        out.append("{}", 2);
        return true;
    }
    write_members(out, members, order, MemberText{keys, level.text}, indent);
    return true;
}

bool SimdPageReader::write_array(od::array array, std::string& out, int indent, std::size_t depth) {
    const int inner = indent < 0 ? -1 : indent + 2;
    bool empty = true;
    for (auto entry : array) {
        if (entry.error() != simdjson::SUCCESS) return false;
        od::value& value = entry.value_unsafe();
        if (empty) {
            out += indent < 0 ? "[" : "[\n";
            empty = false;
        } else {
            out += indent < 0 ? "," : ",\n";
        }
        if (indent >= 0) out.append(static_cast<std::size_t>(inner), ' ');
        if (!write_value(value, out, inner, depth + 1)) return false;
    }
    if (empty) {
        out += "[]";
        return true;
    }
    if (indent >= 0) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent), ' ');
    }
    out += ']';
    return true;
}

// Appends a member's CSV cell text to `cells` (as the cell rule gives it: strings decoded,
// null empty, an object its display value or value string, else compact JSON) and notes where
// it is in the member; `pick` is filled from the members of an object.
bool SimdPageReader::csv_cell(od::value& value, Scalar kind, std::string_view token,
                              std::string& cells, Member& member, Pick& pick) {
    member.in_text = true;
    member.begin = cells.size();
    switch (kind) {
        case Scalar::Refused:
            return false;
        case Scalar::Written:
            if (token.front() == '"') {
                member.text_cell = true;
                const std::string_view raw = token.substr(1, token.size() - 2);
                if (raw.find('\\') == std::string_view::npos) {
                    member.in_text = false;
                    member.value = raw;
                    return true;
                }
                if (!append_unescaped(cells, raw)) return false;
            } else if (token != "null") {
                cells += token;
            }
            member.end = cells.size();
            return true;
        case Scalar::Container:
            break;
    }
    if (token.front() == '[') {
        od::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return false;
        cell_json_.clear();
        if (!write_array(array, cell_json_, -1, 1)) return false;
        // A container's cell is its JSON text, escaped as the printer escapes it.
        format::escape_del_and_c1(cell_json_);
        cells += cell_json_;
    } else {
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        cell_json_.clear();
        if (!write_object(object, cell_json_, -1, 1, &pick)) return false;
        if (auto text = pick.display_first()) {
            member.text_cell = true;
            if (!append_unescaped(cells, text->substr(1, text->size() - 2))) return false;
        } else {
            format::escape_del_and_c1(cell_json_);
            cells += cell_json_;
        }
    }
    member.end = cells.size();
    return true;
}

// Collects a record's members and their cells; a record that is not an object is left to the
// decoder.
bool SimdPageReader::read_csv_record(od::value& record) {
    od::object object;
    if (!trim_token(record.raw_json_token()).starts_with('{')) return false;
    if (record.get_object().get(object) != simdjson::SUCCESS) return false;
    for (auto entry : object) {
        if (entry.error() != simdjson::SUCCESS) return false;
        od::field& field = entry.value_unsafe();
        const char* key_start = field.key().raw();
        od::value& value = field.value();
        std::string_view token;
        const Scalar kind = read_token(value, token);
        if (kind == Scalar::Refused) return false;
        Member& member = csv_members_.emplace_back(raw_key(key_start, token.data()), token);
        const std::string_view key = member.key;
        if (has_backslash(key)) {
            member.key_decoded = true;
            member.key_begin = csv_keys_.size();
            if (!append_unescaped(csv_keys_, key)) return false;
            member.key_end = csv_keys_.size();
        }
        Pick pick;
        if (!csv_cell(value, kind, token, csv_cells_, member, pick)) return false;
        const std::string_view name = member.key_decoded
                                          ? std::string_view(csv_keys_).substr(
                                                member.key_begin, member.key_end - member.key_begin)
                                          : key;
        if (auto id = pick.value_first(); id && name == "sys_id")
            csv_object_ids_.emplace_back(csv_members_.size() - 1, *id);
    }
    return true;
}

// The sys_id of the `r`th record, from its one `sys_id` that is written: a string's cell, or an
// object's raw text, which its cell need not show.
std::optional<std::string> SimdPageReader::csv_record_id(std::size_t r) const {
    for (std::size_t w = csv_written_rows_[r]; w < csv_written_rows_[r + 1]; ++w) {
        const std::uint32_t index = csv_written_[w];
        const Member& member = csv_members_[index];
        if (member.key != "sys_id") continue;
        if (!member.text_cell) return std::nullopt;
        const auto object_id =
            std::lower_bound(csv_object_ids_.begin(), csv_object_ids_.end(), std::size_t{index},
                             [](const auto& id, std::size_t at) { return id.first < at; });
        if (object_id != csv_object_ids_.end() && object_id->first == index)
            return decoded_id(object_id->second);
        return std::string(member.value);
    }
    return std::nullopt;
}

std::optional<PageText> SimdPageReader::finish_csv(std::uint64_t count,
                                                   const std::vector<std::string>* csv_header) {
    csv_rows_.push_back(csv_members_.size());
    for (Member& member : csv_members_) {
        if (member.key_decoded) {
            member.key = std::string_view(csv_keys_).substr(member.key_begin,
                                                            member.key_end - member.key_begin);
        }
        if (member.in_text) {
            member.value =
                std::string_view(csv_cells_).substr(member.begin, member.end - member.begin);
        }
    }
    // Each record's members in name order, the last of a repeated name kept; and whether its
    // names are those of the record before it, as in nearly every page.
    csv_written_.clear();
    csv_written_rows_.clear();
    csv_same_names_.clear();
    auto name_at = [this](std::uint32_t w) { return csv_members_[csv_written_[w]].key; };
    for (std::size_t r = 0; r + 1 < csv_rows_.size(); ++r) {
        const std::size_t first = csv_rows_[r];
        csv_order_.arrange(static_cast<std::uint32_t>(csv_rows_[r + 1] - first),
                           [&](std::uint32_t i) { return csv_members_[first + i].key; });
        const std::size_t begin = csv_written_.size();
        for (std::uint32_t i : csv_order_.indices()) {
            csv_written_.push_back(static_cast<std::uint32_t>(first + i));
        }
        bool same = r > 0;
        if (same) {
            const std::size_t previous = csv_written_rows_[r - 1];
            same = begin - previous == csv_written_.size() - begin;
            for (std::size_t k = 0; same && previous + k < begin; ++k) {
                same = name_at(static_cast<std::uint32_t>(previous + k)) ==
                       name_at(static_cast<std::uint32_t>(begin + k));
            }
        }
        csv_written_rows_.push_back(begin);
        csv_same_names_.push_back(same);
    }
    csv_written_rows_.push_back(csv_written_.size());
    PageText page;
    page.count = count;
    if (count > 0) {
        page.first_sys_id = csv_record_id(0);
        page.last_sys_id = csv_record_id(count - 1);
    }
    std::vector<std::string> own;
    const std::vector<std::string>* header = csv_header;
    if (header == nullptr) {
        // The union of the names, from each record whose names differ from the one's before.
        std::vector<std::string_view> names;
        for (std::size_t r = 0; r + 1 < csv_written_rows_.size(); ++r) {
            if (csv_same_names_[r]) continue;
            for (std::size_t w = csv_written_rows_[r]; w < csv_written_rows_[r + 1]; ++w) {
                names.push_back(name_at(static_cast<std::uint32_t>(w)));
            }
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        own.assign(names.begin(), names.end());
        header = &own;
    }
    // Whether the record's names are the header's own: its fields then go one to one.
    auto has_header_names = [&](std::size_t r) {
        const std::size_t begin = csv_written_rows_[r], end = csv_written_rows_[r + 1];
        if (end - begin != header->size()) return false;
        for (std::size_t w = begin; w < end; ++w) {
            if (name_at(static_cast<std::uint32_t>(w)) != (*header)[w - begin]) return false;
        }
        return true;
    };
    bool header_names = false;
    for (std::size_t r = 0; r + 1 < csv_written_rows_.size(); ++r) {
        const std::size_t begin = csv_written_rows_[r], end = csv_written_rows_[r + 1];
        if (!csv_same_names_[r]) header_names = has_header_names(r);
        const std::size_t row_start = out_.size();
        bool any_text = false;
        if (header_names) {
            for (std::size_t w = begin; w < end; ++w) {
                if (w > begin) out_ += ',';
                const Member& member = csv_members_[csv_written_[w]];
                format::append_csv_field(out_, member.value);
                any_text = any_text || !member.value.empty();
            }
        } else {
            std::size_t h = 0;
            for (std::size_t w = begin; w < end; ++w) {
                const Member& member = csv_members_[csv_written_[w]];
                while (h < header->size() && (*header)[h] < member.key) {
                    if (h > 0) out_ += ',';
                    ++h;
                }
                if (h == header->size() || (*header)[h] != member.key) {
                    out_.clear();
                    page.text = {};
                    page.unknown_column = std::string(member.key);
                    return page;
                }
                if (h > 0) out_ += ',';
                format::append_csv_field(out_, member.value);
                any_text = any_text || !member.value.empty();
                ++h;
            }
            for (; h < header->size(); ++h) {
                if (h > 0) out_ += ',';
            }
        }
        // A row that would be an empty line (no fields, or one empty field) is written "".
        if (header->size() <= 1 && !any_text) {
            out_.resize(row_start);
            out_ += "\"\"";
        }
        out_ += '\n';
    }
    if (csv_header == nullptr) page.header = std::move(own);
    page.text = out_;
    return page;
}

// YAML: each record as `format::to_yaml_list_item` writes its decoded value. Strings and names
// are written by `format::append_yaml_string` itself; where its form for a string without
// escapes is plain or quoted without escapes, that text already stands in the body (the raw text,
// or the token with its quotes) and is viewed there rather than copied.

// Whether two texts of the body are equal. Names are short: they are compared sixteen bytes at a
// time, reading past their ends as `has_backslash` does.
bool same_body_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
#if defined(__SSE2__)
    if (a.size() <= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        const unsigned wanted = (1U << a.size()) - 1;
        return (same & wanted) == wanted;
    }
#endif
    return a == b;
}

// The name `raw` (as it stands in the body), the `place`th of an object at `level`: its form, and
// its printed text where that stands in the body. `places`: the places remembered. `seen` is
// cleared where the name is not the one seen last in its place.
const YamlName& yaml_name(YamlLevel& level, std::size_t place, std::size_t& places,
                          std::string_view raw, bool& seen) {
    if (place < places && same_body_text(level.names[place].raw, raw)) return level.names[place];
    seen = false;
    YamlName name{raw, format::yaml_string_form(raw), {}};
    if (name.form == format::YamlString::Plain) {
        name.printed = raw;
    } else if (name.form == format::YamlString::Quoted) {
        // The name's quotes stand around it in the body.
        name.printed = std::string_view(raw.data() - 1, raw.size() + 2);
    }
    // Places come in order, so a new one is the next.
    if (place < places) return level.names[place] = name;
    ++places;
    return level.names.emplace_back(name);
}

// Where a scalar's YAML text is.
enum class YamlText : std::uint8_t { InBody, Appended, Refused };

// The YAML text of a scalar token: a view of the body where the text stands there (`view`), else
// appended to `out` (`decoded` is scratch space). Refused where the decoder refuses the string.
// Made part of each caller, so that the view stays in registers: read back from memory as a
// whole just after it was written in halves, it stalled the copy of every value.
[[gnu::always_inline]] inline YamlText yaml_scalar(std::string_view token, std::string& out,
                                                   std::string& decoded, std::string_view& view) {
    if (token.front() != '"') {
        // null, true, false and the integers that are taken print as their tokens.
        view = token;
        return YamlText::InBody;
    }
    const std::string_view raw(token.data() + 1, token.size() - 2);
    // A backslash is neither plain nor quoted as it is: a text of those forms is its own decoded
    // text.
    switch (format::yaml_string_form(raw)) {
        case format::YamlString::Plain:
            view = raw;
            return YamlText::InBody;
        case format::YamlString::Quoted:
            view = token;
            return YamlText::InBody;
        case format::YamlString::Escaped:
            break;
    }
    if (!has_backslash(raw)) {
        format::append_yaml_string(out, raw);
        return YamlText::Appended;
    }
    decoded.clear();
    if (!append_unescaped(decoded, raw)) return YamlText::Refused;
    format::append_yaml_string(out, decoded);
    return YamlText::Appended;
}

// Appends an object's members in `order` as lines at `width` spaces, the first one continuing the
// current line when `inline_first`: all of it copied into `room` bytes made once, at least the
// text and `kCopyBlock` bytes more.
void write_yaml_members(std::string& out, std::size_t room, const std::vector<YamlMember>& members,
                        const std::vector<std::uint32_t>& order, std::size_t width,
                        bool inline_first) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        char* at = data + start;
        bool first = true;
        for (std::uint32_t i : order) {
            const YamlMember& member = members[i];
            if (!first || !inline_first) at = indent_to(at, width);
            first = false;
            if (member.printed.size() > format::kYamlMaxSimpleKey) {
                std::memcpy(at, "? ", 2);
                at = put(at + 2, member.printed);
                *at++ = '\n';
                at = indent_to(at, width);
            } else {
                at = put(at, member.printed);
            }
            if (member.block) {
                std::memcpy(at, ":\n", 2);
                at = put(at + 2, member.value);
            } else {
                std::memcpy(at, ": ", 2);
                at = put(at + 2, member.value);
                *at++ = '\n';
            }
        }
        return static_cast<std::size_t>(at - data);
    });
}

// Appends what follows "- " for an element of a sequence, or for a record after "  - ": a
// scalar and a line feed, an empty container as "{}" or "[]", else its lines at `width`.
bool SimdPageReader::yaml_item(od::value& value, std::string& out, std::size_t width,
                               std::size_t depth) {
    std::string_view token;
    switch (read_token(value, token)) {
        case Scalar::Refused:
            return false;
        case Scalar::Written: {
            std::string_view view;
            switch (yaml_scalar(token, out, yaml_decoded_, view)) {
                case YamlText::Refused:
                    return false;
                case YamlText::InBody:
                    out += view;
                    break;
                case YamlText::Appended:
                    break;
            }
            out += '\n';
            return true;
        }
        case Scalar::Container:
            break;
    }
    bool block = false;
    if (!yaml_container(value, token, out, width, true, depth, block, nullptr)) return false;
    if (!block) out += token.front() == '{' ? "{}\n" : "[]\n";
    return true;
}

// Appends a container's lines, or nothing where it has no members or elements (`block` false):
// it is then written as a scalar.
bool SimdPageReader::yaml_container(od::value& value, std::string_view token, std::string& out,
                                    std::size_t width, bool inline_first, std::size_t depth,
                                    bool& block, Pick* pick) {
    if (depth >= kMaxDepth) return false;
    if (token.front() == '{') {
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        return yaml_object(object, out, width, inline_first, depth, block, pick);
    }
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    return yaml_array(array, out, width, inline_first, depth, block);
}

// Members in byte order of their names, the last of a repeated name kept, as for JSON.
bool SimdPageReader::yaml_object(od::object object, std::string& out, std::size_t width,
                                 bool inline_first, std::size_t depth, bool& block, Pick* pick) {
    YamlLevel& level = yaml_levels_[depth];
    level.text.clear();
    level.keys.clear();
    level.members.clear();
    // Whether every name is the one seen last in its place.
    bool names_seen = true;
    // The members so far, and the places remembered (counted here: sizes of vectors of these
    // members take a division each).
    std::size_t place = 0;
    std::size_t places = level.names.size();
    // The bytes of the names and values that are views of the body.
    std::size_t viewed = 0;
    for (auto entry : object) {
        if (entry.error() != simdjson::SUCCESS) return false;
        od::field& field = entry.value_unsafe();
        const char* key_start = field.key().raw();
        od::value& value = field.value();
        std::string_view token;
        const Scalar kind = read_token(value, token);
        if (kind == Scalar::Refused) return false;
        const std::string_view raw = raw_key(key_start, token.data());
        YamlMember& member = level.members.emplace_back(raw);
        std::string_view name = raw;
        // As for string values, a name of the first two forms has no escapes.
        const YamlName& seen = yaml_name(level, place, places, raw, names_seen);
        ++place;
        if (seen.form != format::YamlString::Escaped) {
            member.printed = seen.printed;
            viewed += seen.printed.size();
        } else if (!has_backslash(raw)) {
            member.printed_in_keys = true;
            member.printed_begin = level.keys.size();
            format::append_yaml_string(level.keys, raw);
            member.printed_end = level.keys.size();
        } else {
            yaml_decoded_.clear();
            if (!append_unescaped(yaml_decoded_, raw)) return false;
            name = yaml_decoded_;
            member.key_decoded = true;
            member.key_begin = level.keys.size();
            level.keys += yaml_decoded_;
            member.key_end = level.keys.size();
            member.printed_in_keys = true;
            member.printed_begin = level.keys.size();
            format::append_yaml_string(level.keys, yaml_decoded_);
            member.printed_end = level.keys.size();
        }
        // `name` is looked at before `yaml_decoded_` is used again. Of a repeated name the last
        // one in the body counts, as it does for the member kept.
        const bool is_string = kind == Scalar::Written && token.front() == '"';
        const std::optional<std::string_view> string_token =
            is_string ? std::optional(token) : std::nullopt;
        const bool record_id = depth == 0 && name == "sys_id";
        if (record_id) record_id_.reset();
        if (pick != nullptr && name == "display_value") pick->display_value = string_token;
        if (pick != nullptr && name == "value") pick->value = string_token;
        if (kind == Scalar::Written) {
            if (record_id) record_id_ = string_token;
            const std::size_t begin = level.text.size();
            std::string_view view;
            switch (yaml_scalar(token, level.text, yaml_decoded_, view)) {
                case YamlText::Refused:
                    return false;
                case YamlText::InBody:
                    member.value = view;
                    viewed += view.size();
                    break;
                case YamlText::Appended:
                    member.in_text = true;
                    member.begin = begin;
                    member.end = level.text.size();
                    break;
            }
            continue;
        }
        member.in_text = true;
        member.begin = level.text.size();
        Pick id_pick;
        if (!yaml_container(value, token, level.text, width + 2, false, depth + 1, member.block,
                            record_id ? &id_pick : nullptr)) {
            return false;
        }
        if (!member.block) level.text += token.front() == '{' ? "{}" : "[]";
        if (record_id) record_id_ = id_pick.value_first();
        member.end = level.text.size();
    }
    auto& members = level.members;
    block = place > 0;
    if (!block) return true;
    // Per member at most two indents (the explicit form of a long name), "? ", ": " and two line
    // feeds, besides the name and the value's text.
    const std::size_t room =
        kCopyBlock + place * (2 * width + 6) + viewed + level.keys.size() + level.text.size();
    // Nothing that is written into the level's buffers is empty: where both are, as for nearly
    // every record, every name and value is a view of the body already.
    if (!level.keys.empty() || !level.text.empty()) {
        // Room for the block copies past the last name and text.
        level.keys.append(kCopyBlock, '\0');
        level.text.append(kCopyBlock, '\0');
        const std::string_view keys = level.keys;
        const std::string_view text = level.text;
        for (YamlMember& member : members) {
            if (member.key_decoded) {
                member.key = keys.substr(member.key_begin, member.key_end - member.key_begin);
            }
            if (member.printed_in_keys) {
                member.printed =
                    keys.substr(member.printed_begin, member.printed_end - member.printed_begin);
            }
            if (member.in_text) {
                member.value = text.substr(member.begin, member.end - member.begin);
            }
        }
    }
    // The names of the object the order was made for, in the same places: the same order.
    if (!names_seen || members.size() != level.ordered) {
        level.order.arrange(static_cast<std::uint32_t>(members.size()),
                            [&members](std::uint32_t i) { return members[i].key; });
        level.ordered = members.size();
    }
    write_yaml_members(out, room, members, level.order.indices(), width, inline_first);
    return true;
}

bool SimdPageReader::yaml_array(od::array array, std::string& out, std::size_t width,
                                bool inline_first, std::size_t depth, bool& block) {
    block = false;
    for (auto entry : array) {
        if (entry.error() != simdjson::SUCCESS) return false;
        if (block || !inline_first) out.append(width, ' ');
        block = true;
        out.append("- ", 2);
        if (!yaml_item(entry.value_unsafe(), out, width + 2, depth + 1)) return false;
    }
    return true;
}

// Walks the records of a body `{"result": [...]}`, handing each to `record` with its place; the
// number of records, or none where the body is no such envelope (the decoder's rules then decide)
// or `record` declines a record.
template <class Record>
std::optional<std::uint64_t> for_each_record(od::parser& parser, std::string_view body,
                                             Record record) {
    // The decoder refuses a byte-order mark; the scanner would not.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    od::document document;
    if (parser.iterate(body.data(), body.size(), body.size() + kRawPadding).get(document) !=
        simdjson::SUCCESS) {
        return std::nullopt;
    }
    od::object envelope;
    if (document.get_object().get(envelope) != simdjson::SUCCESS) return std::nullopt;
    std::uint64_t count = 0;
    bool seen = false;
    for (auto entry : envelope) {
        if (entry.error() != simdjson::SUCCESS) return std::nullopt;
        od::field& field = entry.value_unsafe();
        // Other members, a repeated or an escaped `result`: the decoder's rules decide.
        if (seen || raw_key(field.key().raw()) != "result") return std::nullopt;
        seen = true;
        od::array records;
        if (field.value().get_array().get(records) != simdjson::SUCCESS) return std::nullopt;
        for (auto item : records) {
            if (item.error() != simdjson::SUCCESS) return std::nullopt;
            if (!record(item.value_unsafe(), count)) return std::nullopt;
            ++count;
        }
    }
    if (!seen) return std::nullopt;
    // Anything after the envelope's closing brace.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS) return std::nullopt;
    return count;
}

std::optional<PageText> SimdPageReader::read(std::string_view body, PageFormat format,
                                             const std::vector<std::string>* csv_header) {
    out_.clear();
    csv_members_.clear();
    csv_rows_.clear();
    csv_cells_.clear();
    csv_keys_.clear();
    csv_object_ids_.clear();
    first_id_.reset();
    last_id_.reset();
    // Names seen are views of the body before.
    for (YamlLevel& level : yaml_levels_) level.names.clear();
    const auto count = for_each_record(parser_, body, [&](od::value& record, std::uint64_t at) {
        record_id_.reset();
        switch (format) {
            case PageFormat::Json:
                if (at > 0) out_ += ",\n";
                out_ += kIndent4;
                if (!write_value(record, out_, 4, 0)) return false;
                break;
            case PageFormat::JsonLines:
                if (!write_value(record, out_, -1, 0)) return false;
                out_ += '\n';
                break;
            case PageFormat::Csv:
                csv_rows_.push_back(csv_members_.size());
                if (!read_csv_record(record)) return false;
                break;
            case PageFormat::Yaml:
                out_.append("  - ", 4);
                if (!yaml_item(record, out_, 4, 0)) return false;
                break;
        }
        if (at == 0) first_id_ = record_id_;
        last_id_ = record_id_;
        return true;
    });
    if (!count) return std::nullopt;
    if (format == PageFormat::Csv) return finish_csv(*count, csv_header);
    // Values are copied through unchanged, so the printer's escapes of DEL and C1 come last; YAML
    // writes every string and name escaped already.
    if (format != PageFormat::Yaml) format::escape_del_and_c1(out_);
    PageText page;
    page.text = out_;
    page.count = *count;
    page.first_sys_id = decoded_id(first_id_);
    page.last_sys_id = decoded_id(last_id_);
    return page;
}

// ---- The human table's cells ----

// Appends the compact JSON that `format::compact_dump` writes of a value, given the text that the
// writer above made of it: the dump leaves DEL and the C1 controls as they are, where the writer
// escapes them. Every backslash of the writer's text starts an escape.
[[gnu::noinline]] void append_dumped(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (true) {
        const std::size_t backslash = text.find('\\', i);
        if (backslash == std::string_view::npos) {
            out.append(text.data() + i, text.size() - i);
            return;
        }
        out.append(text.data() + i, backslash - i);
        char32_t c = 0;
        if (text[backslash + 1] == 'u' && read_hex4(text, backslash + 2, c) &&
            (c == 0x7F || (c >= 0x80 && c <= 0x9F))) {
            format::append_utf8(out, c);
            i = backslash + 6;
        } else {
            out.append(text.data() + backslash, 2);
            i = backslash + 2;
        }
    }
}

// The raw text of a string token, between its quotes.
std::string_view inner(std::string_view token) { return {token.data() + 1, token.size() - 2}; }

// A piece of one of the page's buffers, by its offsets.
std::string_view piece(std::string_view buffer, std::size_t begin, std::size_t end) {
    return {buffer.data() + begin, end - begin};
}

bool is_sys_id(std::string_view name) {
    return name.size() == 6 && std::memcmp(name.data(), "sys_id", 6) == 0;
}

// A string's raw text as a cell's text: viewed in the body, or decoded into the page's texts.
// The rare escaped text is made out of line, so that the common case stays small.
[[gnu::noinline]] bool make_text(std::string_view raw, CellMember& member, std::string& texts) {
    member.text_made = true;
    member.text_begin = texts.size();
    if (!append_unescaped(texts, raw)) return false;
    member.text_end = texts.size();
    return true;
}

bool take_text(std::string_view raw, CellMember& member, std::string& texts) {
    member.kind = CellValue::Kind::Text;
    if (has_backslash(raw)) return make_text(raw, member, texts);
    member.text = raw;
    return true;
}

// Fills in a member's cell as `cell_value` gives it of the decoded value; `pick` is filled from
// the members of an object.
bool SimdPageReader::read_cell(od::value& value, Scalar kind, std::string_view token,
                               CellMember& member, Pick& pick) {
    CellPage& page = cell_page_;
    switch (kind) {
        case Scalar::Refused:
            return false;
        case Scalar::Written:
            switch (token.front()) {
                case '"':
                    return take_text(inner(token), member, page.texts);
                case 't':
                    member.kind = CellValue::Kind::True;
                    return true;
                case 'f':
                    member.kind = CellValue::Kind::False;
                    return true;
                case 'n':
                    member.kind = CellValue::Kind::Null;
                    return true;
                default:
                    member.kind = CellValue::Kind::Json;
                    member.text = token;
                    return true;
            }
        case Scalar::Container:
            break;
    }
    page.json.clear();
    if (token.front() == '[') {
        od::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return false;
        if (!write_array(array, page.json, -1, 1)) return false;
    } else {
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        if (!write_object(object, page.json, -1, 1, &pick)) return false;
        // A string token of the body, which outlives the level's text.
        if (auto text = pick.display_first()) return take_text(inner(*text), member, page.texts);
    }
    member.kind = CellValue::Kind::Json;
    member.text_made = true;
    member.text_begin = page.texts.size();
    append_dumped(page.texts, page.json);
    member.text_end = page.texts.size();
    return true;
}

// Reads a record's members and their cells and notes them in name order; a record that is not an
// object is left to the decoder.
bool SimdPageReader::read_cell_record(od::value& record) {
    CellPage& page = cell_page_;
    od::object object;
    if (!trim_token(record.raw_json_token()).starts_with('{')) return false;
    if (record.get_object().get(object) != simdjson::SUCCESS) return false;
    const std::size_t first = page.members.size();
    page.record_id.reset();
    for (auto entry : object) {
        if (entry.error() != simdjson::SUCCESS) return false;
        od::field& field = entry.value_unsafe();
        const char* key_start = field.key().raw();
        od::value& value = field.value();
        std::string_view token;
        const Scalar kind = read_token(value, token);
        if (kind == Scalar::Refused) return false;
        CellMember& member = page.members.emplace_back();
        member.name = raw_key(key_start, token.data());
        std::string_view name = member.name;
        if (has_backslash(name)) {
            member.name_made = true;
            member.name_begin = page.names.size();
            if (!append_unescaped(page.names, name)) return false;
            member.name_end = page.names.size();
            name = piece(page.names, member.name_begin, member.name_end);
        }
        Pick pick;
        if (!read_cell(value, kind, token, member, pick)) return false;
        // The record's own `sys_id`; of a repeated name the last one in the body counts.
        if (is_sys_id(name)) {
            page.record_id.reset();
            if (kind == Scalar::Written && token.front() == '"') {
                page.record_id = token;
            } else if (kind == Scalar::Container) {
                page.record_id = pick.value_first();
            }
        }
    }
    const std::string_view names = page.names;
    page.order.arrange(
        static_cast<std::uint32_t>(page.members.size() - first), [&](std::uint32_t i) {
            const CellMember& member = page.members[first + i];
            return member.name_made ? piece(names, member.name_begin, member.name_end)
                                    : member.name;
        });
    page.record_starts.push_back(page.written.size());
    for (std::uint32_t i : page.order.indices())
        page.written.push_back(static_cast<std::uint32_t>(first + i));
    return true;
}

PageCells SimdPageReader::finish_cells(std::uint64_t count) {
    CellPage& page = cell_page_;
    page.record_starts.push_back(page.written.size());
    const std::string_view names = page.names, texts = page.texts;
    page.cells.clear();
    page.cells.reserve(page.written.size());
    for (std::uint32_t index : page.written) {
        const CellMember& member = page.members[index];
        const std::string_view name =
            member.name_made ? piece(names, member.name_begin, member.name_end) : member.name;
        const std::string_view text =
            member.text_made ? piece(texts, member.text_begin, member.text_end) : member.text;
        page.cells.push_back(NamedCell{name, CellValue{member.kind, text}});
    }
    PageCells cells;
    cells.count = count;
    cells.members = page.cells;
    cells.starts = page.record_starts;
    cells.first_sys_id = decoded_id(page.first_id);
    cells.last_sys_id = decoded_id(page.last_id);
    return cells;
}

std::optional<PageCells> SimdPageReader::read_cells(std::string_view body) {
    CellPage& page = cell_page_;
    page.clear();
    const auto count = for_each_record(parser_, body, [&](od::value& record, std::uint64_t at) {
        if (!read_cell_record(record)) return false;
        if (at == 0) page.first_id = page.record_id;
        page.last_id = page.record_id;
        return true;
    });
    if (!count) return std::nullopt;
    return finish_cells(*count);
}
}  // namespace
}  // namespace korvane::output

std::unique_ptr<korvane::output::RawPageReader> korvane_make_raw_page_reader() {
    return std::make_unique<korvane::output::SimdPageReader>();
}
