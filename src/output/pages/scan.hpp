#pragma once

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/members.hpp"
#include "output/list_pages.hpp"

// What every format of the raw page reader shares: the walk over a page's records and over an
// object's members, the reading of tokens and escapes, the pieces that a member's texts are kept
// in, the block copies that rely on padding, and how a record's sys_id is found. Only the page
// reader module includes this; it is the only code that reads JSON with simdjson.
//
// What runs for every member of every record stays here, to be made part of the walk: the looks
// at the padded body, the pieces of the body, a pick's note, a record's sys_id, the block copies.
// Called out of line, they cost a list 5 to 9% more instructions. The rest (escapes, the kind of
// a token, the pieces made in a buffer) is in scan.cpp.
//
// Every value of a record is walked, none is skipped: simdjson's on-demand front end checks only
// what it is asked to read, so a value that is skipped would go unchecked. Whatever is not plainly
// the common case (an escape in a member name aside) makes the reader decline, and the caller's
// decoder decides instead; declining is always safe, accepting must give the decoder's text.

namespace korvane::output::pages {

namespace od = simdjson::ondemand;

static_assert(kRawPadding >= simdjson::SIMDJSON_PADDING);

// Records are a few levels deep; deeper values go to the decoder, which has its own bound.
inline constexpr std::size_t kMaxDepth = 32;

// Short texts are looked at and copied a block at a time, reading and writing past their ends
// instead of making a call per piece: every text read so has at least this many readable bytes
// after it (the body has its padding, a buffer gets `pad_for_blocks`), and the room a text is
// copied into as many spare.
inline constexpr std::size_t kCopyBlock = 16;
static_assert(kRawPadding >= kCopyBlock);

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A scalar's token runs to the next structural character, blanks included.
inline std::string_view trim_token(std::string_view token) {
    while (!token.empty() && is_json_space(token.back())) token.remove_suffix(1);
    return token;
}

// The raw text of a string token, between its quotes.
inline std::string_view inner(std::string_view token) {
    return {token.data() + 1, token.size() - 2};
}

// The value of the four hexadecimal digits of `text` from `at` on; false where there are not
// four.
bool read_hex4(std::string_view text, std::size_t at, char32_t& value);

// The decoded text of a string's raw text, its escapes read as the decoder reads them. False
// where the decoder refuses: an unknown escape, a "\u" without four hexadecimal digits, a high
// surrogate that is not followed at once by an escaped low one, a low surrogate alone. The
// scanner has already checked the raw bytes (valid UTF-8, no control characters).
[[nodiscard]] bool append_unescaped(std::string& out, std::string_view raw);

// The printer's form of a string's raw text (`format::append_json_escaped` of its decoded
// text), made in one pass without holding the decoded text: a string can be huge. False as for
// `append_unescaped`.
[[nodiscard]] bool append_reescaped(std::string& out, std::string_view raw);

// The raw text of a member name: from just after its opening quote to its closing one. The
// scanner has checked that only blanks and the colon stand between that quote and the value, so
// the quote is found walking back from the value, past a few bytes, where walking forward would
// read the whole name byte by byte, looking for escapes. Made part of each caller, as
// `read_token` is: both run for every member of every record.
[[gnu::always_inline]] inline std::string_view key_before_value(const char* start,
                                                                const char* value) {
    const char* at = value - 1;
    while (is_json_space(*at)) --at;
    --at;
    while (is_json_space(*at)) --at;
    return {start, static_cast<std::size_t>(at - start)};
}

// The raw text of a member name, read forward from just after its opening quote to the closing
// one, past escapes: for the envelope's member, whose value is not read as a token.
std::string_view key_up_to_quote(const char* start);

// The body of the page being read. The caller leaves `kRawPadding` readable bytes after it, so
// its names and tokens may be read in blocks past their ends.
class PaddedBody {
  public:
    PaddedBody() = default;
    explicit PaddedBody(std::string_view body)
        : begin_(body.data()), end_(body.data() + body.size() + kRawPadding) {}

    /// Whether `text` lies in the body with a block's readable bytes after it.
    [[nodiscard]] bool holds(std::string_view text) const {
        return text.data() >= begin_ && text.data() + text.size() + kCopyBlock <= end_;
    }

  private:
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
};

// Whether a name or token of the body holds a backslash. Names and tokens are short and there
// are several in every record: they are looked at sixteen bytes at a time, reading past their end
// into what follows in the body (at worst its padding) and ignoring what lies beyond.
inline bool has_backslash_padded(std::string_view text, const PaddedBody& body) {
    assert(body.holds(text));
    (void)body;
#if defined(__SSE2__)
    static_assert(kCopyBlock == 16);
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

// Whether two texts of the body are equal. Names are short: they are compared sixteen bytes at a
// time, reading past their ends as `has_backslash_padded` does.
inline bool same_padded_text(std::string_view a, std::string_view b, const PaddedBody& body) {
    if (a.size() != b.size()) return false;
    assert(body.holds(a) && body.holds(b));
    (void)body;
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

// How a value's token is written: a scalar is written from its token alone (copied as it is, or
// escaped anew for the format); a container is walked; anything else (a token that is no JSON
// scalar) is left to the decoder.
enum class Scalar : std::uint8_t { FromToken, Container, Refused };

// An integer that the decoder reads into a 64-bit integer and prints back unchanged: "0", or an
// optional minus and up to 18 digits without a leading zero ("-0" would print as "0").
bool is_plain_integer(std::string_view token);

/// The kind of a value's token.
inline Scalar classify(std::string_view token) {
    if (token.empty()) return Scalar::Refused;
    switch (token.front()) {
        case '{':
        case '[':
            return Scalar::Container;
        case '"':
            return token.size() >= 2 && token.back() == '"' ? Scalar::FromToken : Scalar::Refused;
        case 't':
            return token == "true" ? Scalar::FromToken : Scalar::Refused;
        case 'f':
            return token == "false" ? Scalar::FromToken : Scalar::Refused;
        case 'n':
            return token == "null" ? Scalar::FromToken : Scalar::Refused;
        default:
            return is_plain_integer(token) ? Scalar::FromToken : Scalar::Refused;
    }
}

// The value's token and its kind. A string is consumed here: the scanner skips a value that was
// not read by counting brackets only, and it takes a string that is followed by a colon for a
// member name, so an array such as `["a":"b"}` would pass unnoticed.
[[gnu::always_inline]] inline Scalar read_token(od::value& value, std::string_view& token) {
    token = trim_token(value.raw_json_token());
    const Scalar kind = classify(token);
    if (kind != Scalar::FromToken || token.front() != '"') return kind;
    return value.get_raw_json_string().error() == simdjson::SUCCESS ? kind : Scalar::Refused;
}

inline bool is_string_token(Scalar kind, std::string_view token) {
    return kind == Scalar::FromToken && token.front() == '"';
}

// Appends the text a scalar token prints as in JSON: the token itself, but a string with escapes
// is escaped again the printer's way. False where the decoder would refuse the string.
[[nodiscard]] bool append_scalar(std::string& out, std::string_view token);

// Bytes of a member's name or value as they are written: a text of the body, or bytes made at
// the end of one of the page's buffers. A buffer moves as it grows, so a made piece is known by
// its offset until its buffer is complete, and is viewed there once `repoint` has been called
// with that buffer, padded (`repoint_members`). Pieces are made for every member of every
// record, so they are small and trivially made.
class Piece {
  public:
    Piece() = default;

    /// A text of the page's body.
    static Piece of_body(std::string_view text, const PaddedBody& body) {
        assert(body.holds(text));
        (void)body;
        Piece piece;
        piece.data_ = text.data();
        piece.size_ = text.size();
        piece.pending_ = false;
        return piece;
    }
    /// The bytes that `buffer` holds from `begin` on, just written there. Out of line: few
    /// pieces are made (escapes, containers), and the walk that makes them stays small.
    static Piece made(const std::string& buffer, std::size_t begin);

    /// No bytes at all: the text of null and the booleans in a table cell.
    static Piece none() {
        Piece piece;
        piece.data_ = nullptr;
        piece.size_ = 0;
        piece.pending_ = false;
        return piece;
    }

    /// Views a made piece in `buffer`, the one it was made in, now complete and padded.
    void repoint(std::string_view buffer) {
        if (!pending_) return;
        assert(offset_ + size_ + kCopyBlock <= buffer.size());
        data_ = buffer.data() + offset_;
        pending_ = false;
    }

    [[nodiscard]] std::string_view view() const {
        assert(!pending_);
        return {data_, size_};
    }
    /// The bytes, where a made piece is taken from `buffer` as it stands before it is complete.
    [[nodiscard]] std::string_view view_in(std::string_view buffer) const {
        return pending_ ? std::string_view(buffer.data() + offset_, size_)
                        : std::string_view(data_, size_);
    }
    [[nodiscard]] std::size_t size() const { return size_; }

  private:
    union {
        const char* data_;
        std::size_t offset_;
    };
    std::size_t size_;
    bool pending_;
};

// Adds the readable bytes that blocks are read with past a buffer's last piece.
void pad_for_blocks(std::string& buffer);

// Views the made pieces of `members` where their buffers hold them now: names (and printed names)
// in `names`, values in `values`. Nothing is made in either buffer for nearly every object, whose
// pieces are all texts of the body already (or empty).
template <class Members>
void repoint_members(Members& members, std::string& names, std::string& values) {
    if (names.empty() && values.empty()) return;
    pad_for_blocks(names);
    pad_for_blocks(values);
    for (auto& member : members) {
        member.name.repoint(names);
        if constexpr (requires { member.printed; }) member.printed.repoint(names);
        member.value.repoint(values);
    }
}

// The room that `size` bytes of text are copied into in blocks: the text and a block spare.
constexpr std::size_t padded_room(std::size_t size) { return size + kCopyBlock; }

// Copies `bytes` to `at` and returns the end of the copy. Up to `kCopyBlock` - 1 bytes past the
// end of `bytes` are read and past the end of the copy overwritten: `bytes` is a piece's view,
// and `room_end` the end of the room being written.
inline char* put_padded(char* at, const char* room_end, std::string_view bytes) {
    if (bytes.size() > 4 * kCopyBlock) {
        assert(at + bytes.size() <= room_end);
        std::memcpy(at, bytes.data(), bytes.size());
        return at + bytes.size();
    }
    assert(at + (bytes.size() + kCopyBlock - 1) / kCopyBlock * kCopyBlock <= room_end);
    (void)room_end;
    for (std::size_t i = 0; i < bytes.size(); i += kCopyBlock) {
        std::memcpy(at + i, bytes.data() + i, kCopyBlock);
    }
    return at + bytes.size();
}

// Spaces to indent with, read in blocks: records stand a few levels deep, where deeper ones
// are indented with `memset`.
inline constexpr std::string_view kSpaces = "                                                ";
static_assert(kSpaces.size() >= 2 * kCopyBlock + kCopyBlock);

// Writes `count` spaces at `at` and returns their end, as `put_padded` writes.
inline char* indent_padded(char* at, const char* room_end, std::size_t count) {
    if (count <= kSpaces.size() - kCopyBlock) {
        return put_padded(at, room_end, kSpaces.substr(0, count));
    }
    assert(at + count <= room_end);
    std::memset(at, ' ', count);
    return at + count;
}

// Makes `room` bytes after `out`'s text and hands their start and end to `fill`, which returns
// the end of what it wrote there: the text's new end. An object is a few dozen short pieces, all
// of which are measured first and copied into room made once.
template <class Fill>
void fill_room(std::string& out, std::size_t room, Fill fill) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        const char* end = fill(data + start, data + start + room);
        assert(end <= data + start + room);
        return static_cast<std::size_t>(end - data);
    });
}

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

// What a CSV cell, a table cell or a record's sys_id needs of an object besides its text: its
// `display_value` and `value` members when they are strings (their tokens, quotes included, in
// the body). Of a repeated name the last one counts, as it does for the member kept.
struct Pick {
    std::optional<std::string_view> display_value;
    std::optional<std::string_view> value;

    /// Notes a member of the object, by its decoded name.
    void note(std::string_view name, Scalar kind, std::string_view token) {
        if (name == "display_value") {
            display_value = is_string_token(kind, token) ? std::optional(token) : std::nullopt;
        } else if (name == "value") {
            value = is_string_token(kind, token) ? std::optional(token) : std::nullopt;
        }
    }

    /// The text a person reads: a cell's.
    [[nodiscard]] std::optional<std::string_view> display_first() const {
        return display_value ? display_value : value;
    }
    /// The raw value: a record's sys_id, as `field::record_sys_id` reads it.
    [[nodiscard]] std::optional<std::string_view> value_first() const {
        return value ? value : display_value;
    }
};

// A member's name where a writer keeps it: `piece` stays the raw text of the body unless the name
// holds an escape, which is written unescaped at the end of `names` and the piece made there.
// `name` is the name's text as it stands now. False for an escape that is not valid.
[[gnu::always_inline]] inline bool take_name(std::string_view raw, const PaddedBody& body,
                                             std::string& names, Piece& piece,
                                             std::string_view& name) {
    name = raw;
    if (!has_backslash_padded(raw, body)) return true;
    const std::size_t begin = names.size();
    if (!append_unescaped(names, raw)) return false;
    piece = Piece::made(names, begin);
    name = std::string_view(names).substr(begin);
    return true;
}

inline bool is_sys_id(std::string_view name) {
    return name.size() == 6 && std::memcmp(name.data(), "sys_id", 6) == 0;
}

// The sys_id of a page's first and last records, as `field::record_sys_id` reads it from the
// decoded record: its `sys_id` member's string, or that object's raw value (of a repeated name
// the last one in the body counts).
class RecordIds {
  public:
    /// A record's `sys_id` member, once its value is written (`pick` from an object's members).
    void take(Scalar kind, std::string_view token, const Pick& pick) {
        if (kind == Scalar::Container) {
            record_ = pick.value_first();
        } else {
            record_ = is_string_token(kind, token) ? std::optional(token) : std::nullopt;
        }
    }

    [[nodiscard]] std::optional<std::string> first() const;
    [[nodiscard]] std::optional<std::string> last() const;

  private:
    template <class Record>
    friend std::optional<std::uint64_t> for_each_record(od::parser&, std::string_view, RecordIds&,
                                                        Record);

    void start_page() {
        first_.reset();
        last_.reset();
    }
    void start_record() { record_.reset(); }
    void end_record(std::uint64_t at) {
        if (at == 0) first_ = record_;
        last_ = record_;
    }

    std::optional<std::string_view> record_;
    std::optional<std::string_view> first_;
    std::optional<std::string_view> last_;
};

// The one walk over an object's members, in the body's order: each member's raw name (as it
// stands in the body, escapes and all), the kind and token of its value, and the value itself go
// to `member`, which writes or notes the value. False where a value is refused or `member`
// declines.
template <class Member>
[[gnu::always_inline]] inline bool walk_members(od::object object, Member member) {
    for (auto entry : object) {
        if (entry.error() != simdjson::SUCCESS) return false;
        od::field& field = entry.value_unsafe();
        const char* key_start = field.key().raw();
        od::value& value = field.value();
        std::string_view token;
        const Scalar kind = read_token(value, token);
        if (kind == Scalar::Refused) return false;
        if (!member(key_before_value(key_start, token.data()), kind, token, value)) return false;
    }
    return true;
}

// A record that must be an object, as an object; false for any other (left to the decoder).
bool record_object(od::value& record, od::object& object);

// Walks the records of a body `{"result": [...]}`, handing each to `record` with its place and
// noting their sys_ids in `ids`; the number of records, or none where the body is no such
// envelope (the decoder's rules then decide) or `record` declines a record.
template <class Record>
std::optional<std::uint64_t> for_each_record(od::parser& parser, std::string_view body,
                                             RecordIds& ids, Record record) {
    ids.start_page();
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
        if (seen || key_up_to_quote(field.key().raw()) != "result") return std::nullopt;
        seen = true;
        od::array records;
        if (field.value().get_array().get(records) != simdjson::SUCCESS) return std::nullopt;
        for (auto item : records) {
            if (item.error() != simdjson::SUCCESS) return std::nullopt;
            ids.start_record();
            if (!record(item.value_unsafe(), count)) return std::nullopt;
            ids.end_record(count);
            ++count;
        }
    }
    if (!seen) return std::nullopt;
    // Anything after the envelope's closing brace.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS) return std::nullopt;
    return count;
}

}  // namespace korvane::output::pages
