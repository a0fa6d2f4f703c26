#include "util/json_reader.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "format/json_number.hpp"
#include "util/json_depth.hpp"

namespace korvane::util {
namespace {

using nlohmann::json;

// What nlohmann reported, kept until the read ends, when the caller's choice of text applies.
struct LibraryFault {
    int id = 0;
    std::string what;
    // Where the parser stood (bytes read), and the bytes it echoes as read last.
    std::size_t position = 0;
    std::string last_token;
};

// The handler nlohmann's SAX parser drives: the depth bound and the capture of errors, the same
// for every kind of result, with each event handed on to `Sink`, which builds the result.
template <class Sink>
class BoundedSax {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit BoundedSax(Sink& sink) : sink_(sink) {}

    bool null() { return sink_.null(); }
    bool boolean(bool v) { return sink_.boolean(v); }
    bool number_integer(number_integer_t v) { return sink_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return sink_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& written) {
        return sink_.number_float(v, written);
    }
    bool string(string_t& v) { return sink_.string(v); }
    // Only the binary formats report these; JSON text has none.
    bool binary(binary_t&) { return false; }
    bool key(string_t& k) { return sink_.key(k); }
    bool start_object(std::size_t) { return open() && sink_.start_object(); }
    bool end_object() {
        --depth_;
        return sink_.end_object();
    }
    bool start_array(std::size_t) { return open() && sink_.start_array(); }
    bool end_array() {
        --depth_;
        return sink_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) {
        fault_ = LibraryFault{ex.id, ex.what(), position, last_token};
        return false;
    }

    [[nodiscard]] bool too_deep() const { return too_deep_; }
    [[nodiscard]] const std::optional<LibraryFault>& fault() const { return fault_; }

  private:
    bool open() {
        if (depth_ >= kMaxNesting) {
            too_deep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    Sink& sink_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    std::optional<LibraryFault> fault_;
};

std::string_view without_prefix(std::string_view text) {
    if (text.starts_with("[json.exception.")) {
        if (auto close = text.find("] "); close != std::string_view::npos)
            text.remove_prefix(close + 2);
    }
    return text;
}

// nlohmann's syntax errors end in "; last read: '...'", the bytes it was reading, and then what
// it expected.
std::string_view without_echo(std::string_view text) {
    if (auto echo = text.find("; last read: "); echo != std::string_view::npos)
        text = text.substr(0, echo);
    return text;
}

std::string library_text(JsonErrorText style, const LibraryFault& fault) {
    switch (style) {
        case JsonErrorText::AsReported:
            return fault.what;
        case JsonErrorText::Unprefixed:
            return std::string(without_prefix(fault.what));
        case JsonErrorText::Unechoed:
            return std::string(without_echo(without_prefix(fault.what)));
        case JsonErrorText::Unquoted:
            // "number overflow parsing '...'" quotes the number, which may be part of a secret.
            if (fault.id == 406) return "number out of range";
            return std::string(without_echo(without_prefix(fault.what)));
    }
    return fault.what;
}

JsonReadError syntax_error(std::string message) {
    return {JsonReadError::Kind::Syntax, std::move(message)};
}

// nlohmann's error for a number that a double cannot hold ("number overflow parsing '1e400'").
constexpr int kNumberOverflow = 406;

// Why a parse failed, and whether it was at a number beyond a double's range, which a reader that
// keeps such numbers as written reads again.
struct ParseFailure {
    JsonReadError error;
    bool overflow = false;
};

// nlohmann echoes the bytes it read last ("; last read: '...'", each control character as
// "<U+XXXX>"). Of a copy that differs from the text as sent only in the bytes of some numbers,
// in place, the echo is made again from the text as sent.
std::string echo_as_sent(const LibraryFault& fault, std::string_view read, std::string_view sent) {
    const std::string quoted = "; last read: '" + fault.last_token + "'";
    const std::size_t at = fault.what.find(quoted);
    if (at == std::string::npos || fault.position > read.size()) return fault.what;
    const auto is_control = [](char c) { return static_cast<unsigned char>(c) <= 0x1F; };
    std::size_t start = fault.position;
    std::size_t shown = 0;
    while (start > 0 && shown < fault.last_token.size()) {
        --start;
        shown += is_control(read[start]) ? 8 : 1;
    }
    if (shown != fault.last_token.size()) return fault.what;
    std::string echo;
    for (std::size_t i = start; i < fault.position; ++i) {
        if (is_control(sent[i])) {
            echo += fmt::format("<U+{:04X}>", static_cast<unsigned char>(sent[i]));
        } else {
            echo += sent[i];
        }
    }
    return fault.what.substr(0, at) + "; last read: '" + echo + "'" +
           fault.what.substr(at + quoted.size());
}

// Runs the parser over the whole text with `sink` building the result. `as_sent`, when given, is
// the text that `text` was made from (`find_overflowing_numbers`), which error texts quote.
template <class Sink>
std::expected<void, ParseFailure> parse(std::string_view text, const JsonReadOptions& options,
                                        Sink& sink, std::optional<std::string_view> as_sent = {}) {
    if (options.byte_order_mark == ByteOrderMark::Refuse && text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(
            ParseFailure{{JsonReadError::Kind::ByteOrderMark,
                          "parse error at line 1, column 1: byte-order mark is not JSON"}});
    }
    BoundedSax<Sink> sax(sink);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &sax, json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
    } catch (const json::exception& e) {
        // Raised only for sizes the library cannot hold.
        if (options.errors == JsonErrorText::Unquoted)
            return std::unexpected(
                ParseFailure{syntax_error(fmt::format("invalid JSON (error {})", e.id))});
        return std::unexpected(
            ParseFailure{syntax_error(library_text(options.errors, {e.id, e.what(), 0, {}}))});
    }
    if (ok) return {};
    if (sax.too_deep())
        return std::unexpected(ParseFailure{{JsonReadError::Kind::TooDeep, nesting_error()}});
    if (sax.fault()) {
        LibraryFault fault = *sax.fault();
        if (as_sent) fault.what = echo_as_sent(fault, text, *as_sent);
        return std::unexpected(ParseFailure{syntax_error(library_text(options.errors, fault)),
                                            fault.id == kNumberOverflow});
    }
    return std::unexpected(ParseFailure{syntax_error("invalid JSON")});
}

// The numbers of a text that a double cannot hold, and the text with each of them made a zero of
// the same length ("1e400" reads "0.000"), which the parser takes: positions in error texts stay
// those of the text as sent.
struct OverflowingNumbers {
    std::string finite_text;
    // (which number of the text, counted from 0 in document order; its text as written).
    std::vector<std::pair<std::size_t, std::string>> written;
};

bool is_json_number(std::string_view token) {
    std::size_t i = token.starts_with('-') ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        return i - start;
    };
    const std::size_t integer_start = i;
    const std::size_t integer_digits = digits();
    if (integer_digits == 0 || (integer_digits > 1 && token[integer_start] == '0')) return false;
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == token.size();
}

// Outside strings the only runs of these bytes are numbers, however malformed: the literals
// have none of them.
bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Finds every number token of `text` as the parser meets them. A malformed run is counted and
// left as it is, for the parser to refuse.
OverflowingNumbers find_overflowing_numbers(std::string_view text) {
    OverflowingNumbers found{std::string(text), {}};
    std::size_t index = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && is_number_byte(text[i])) ++i;
        const std::string token(text.substr(start, i - start));
        // The parser's own test (strtod in the C locale, then whether the result is finite),
        // so that exactly the numbers it refuses are taken.
        if (is_json_number(token) && !std::isfinite(std::strtod(token.c_str(), nullptr))) {
            // Every such token has more than two bytes: "9e308" is the shortest.
            found.finite_text.replace(start, token.size(),
                                      "0." + std::string(token.size() - 2, '0'));
            found.written.emplace_back(index, token);
        }
        ++index;
    }
    return found;
}

// Hands the parser's events on to `Sink`, but the numbers that `written` names as the text they
// were written as (`Sink::written_number`).
template <class Sink>
class WrittenOverflows {
  public:
    WrittenOverflows(Sink& sink, const OverflowingNumbers& numbers)
        : sink_(sink), written_(numbers.written) {}

    bool null() { return sink_.null(); }
    bool boolean(bool v) { return sink_.boolean(v); }
    bool number_integer(json::number_integer_t v) {
        return next_is_written() ? hand_on_written() : sink_.number_integer(v);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return next_is_written() ? hand_on_written() : sink_.number_unsigned(v);
    }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        return next_is_written() ? hand_on_written() : sink_.number_float(v, text);
    }
    bool string(json::string_t& v) { return sink_.string(v); }
    bool key(json::string_t& k) { return sink_.key(k); }
    bool start_object() { return sink_.start_object(); }
    bool end_object() { return sink_.end_object(); }
    bool start_array() { return sink_.start_array(); }
    bool end_array() { return sink_.end_array(); }

  private:
    // Whether the number the parser reports now is one of them; each call counts one number.
    bool next_is_written() {
        const std::size_t index = seen_++;
        return next_ < written_.size() && written_[next_].first == index;
    }
    bool hand_on_written() { return sink_.written_number(written_[next_++].second); }

    Sink& sink_;
    const std::vector<std::pair<std::size_t, std::string>>& written_;
    std::size_t seen_ = 0;
    std::size_t next_ = 0;
};

std::string pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Builds a `nlohmann::json` as the library's own DOM parser does, noting repeated members of the
// top `tracked_levels` levels on the way.
class ValueBuilder {
  public:
    ValueBuilder(JsonDocument& doc, LongNumbers numbers, std::size_t tracked_levels)
        : doc_(doc), numbers_(numbers), tracked_levels_(tracked_levels) {}

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(json::number_integer_t v) { return add(v); }
    bool number_unsigned(json::number_unsigned_t v) { return add(v); }
    bool number_float(json::number_float_t v, const json::string_t& written) {
        if (numbers_ != LongNumbers::AsDouble && format::must_keep_written(written, v))
            return add(format::written_number(written));
        return add(v);
    }
    bool written_number(std::string_view text) { return add(format::written_number(text)); }
    bool string(json::string_t& v) { return add(std::move(v)); }
    bool key(json::string_t& k) {
        Frame& frame = frames_.back();
        // The object under construction holds every key read so far, so a key it already has
        // is a repeat; no separate key set is needed.
        if (frame.tracked && frame.value->contains(k))
            doc_.duplicates.emplace_back(frame.pointer, k);
        key_ = std::move(k);
        return true;
    }
    bool start_object() { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array() { return open(json::array()); }
    bool end_array() { return close(); }

  private:
    struct Frame {
        json* value;
        std::string pointer;
        bool tracked;
    };

    // Places a value in its parent and returns where it landed.
    json* place(json&& v) {
        if (frames_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        Frame& parent = frames_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(v));
            return &parent.value->back();
        }
        json& slot = (*parent.value)[key_];
        slot = std::move(v);
        return &slot;
    }

    bool add(json&& v) {
        place(std::move(v));
        return true;
    }

    // Only containers need their JSON pointer (to name where a repeated member was found), so it
    // is built here rather than for every value, and only inside the tracked levels.
    bool open(json&& container) {
        std::string pointer;
        if (!frames_.empty()) {
            const Frame& parent = frames_.back();
            if (parent.tracked) {
                pointer = parent.value->is_array()
                              ? fmt::format("{}/{}", parent.pointer, parent.value->size())
                              : parent.pointer + "/" + pointer_token(key_);
            }
        }
        json* where = place(std::move(container));
        const bool tracked = frames_.size() < tracked_levels_;
        frames_.push_back(Frame{where, std::move(pointer), tracked});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    JsonDocument& doc_;
    LongNumbers numbers_;
    std::size_t tracked_levels_;
    std::vector<Frame> frames_;
    std::string key_;
};

// Builds a `JsonNode` tree, which, unlike `nlohmann::json`, keeps a repeated member.
class TreeBuilder {
  public:
    explicit TreeBuilder(JsonNode& root) : root_(root) {}

    bool null() { return add(JsonNode{}); }
    bool boolean(bool v) {
        JsonNode node;
        node.type = JsonNode::Type::Boolean;
        node.boolean = v;
        return add(std::move(node));
    }
    bool number_integer(json::number_integer_t v) {
        JsonNode node;
        node.type = JsonNode::Type::Integer;
        node.integer = v;
        return add(std::move(node));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        JsonNode node;
        node.type = JsonNode::Type::Unsigned;
        node.unsigned_integer = v;
        return add(std::move(node));
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        JsonNode node;
        node.type = JsonNode::Type::Float;
        node.floating = v;
        return add(std::move(node));
    }
    bool string(json::string_t& v) {
        JsonNode node;
        node.type = JsonNode::Type::String;
        node.text = std::move(v);
        return add(std::move(node));
    }
    bool key(json::string_t& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool start_object() { return open(JsonNode::Type::Object); }
    bool end_object() { return close(); }
    bool start_array() { return open(JsonNode::Type::Array); }
    bool end_array() { return close(); }

  private:
    JsonNode* place(JsonNode&& node) {
        if (stack_.empty()) {
            root_ = std::move(node);
            return &root_;
        }
        JsonNode& parent = *stack_.back();
        if (parent.type == JsonNode::Type::Object) {
            parent.members.push_back(JsonMember{std::move(pending_key_), std::move(node)});
            pending_key_.clear();
            return &parent.members.back().value;
        }
        parent.elements.push_back(std::move(node));
        return &parent.elements.back();
    }

    bool add(JsonNode&& node) {
        place(std::move(node));
        return true;
    }

    // Pointers into a parent's vector stay valid: only the innermost open container grows.
    bool open(JsonNode::Type type) {
        JsonNode node;
        node.type = type;
        stack_.push_back(place(std::move(node)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    JsonNode& root_;
    std::vector<JsonNode*> stack_;
    std::string pending_key_;
};

}  // namespace

std::vector<std::string> JsonDocument::duplicates_at(std::string_view pointer) const {
    std::vector<std::string> names;
    for (const auto& [where, name] : duplicates) {
        if (where == pointer) names.push_back(name);
    }
    return names;
}

namespace {

std::expected<JsonDocument, JsonReadError> read_value(std::string_view text,
                                                      const JsonReadOptions& options,
                                                      LongNumbers numbers, std::size_t levels) {
    {
        // Dropped before a second reading, so that the two documents are never held at once.
        JsonDocument doc;
        ValueBuilder builder(doc, numbers, levels);
        auto read = parse(text, options, builder);
        if (read) return doc;
        if (!read.error().overflow || numbers != LongNumbers::AsWrittenInAnyRange)
            return std::unexpected(std::move(read.error().error));
    }
    // Rare enough that the text is looked at a second time, and copied, only then.
    const OverflowingNumbers overflowing = find_overflowing_numbers(text);
    JsonDocument again;
    ValueBuilder rebuilder(again, numbers, levels);
    WrittenOverflows<ValueBuilder> sink(rebuilder, overflowing);
    if (auto reread = parse(overflowing.finite_text, options, sink, text); !reread)
        return std::unexpected(std::move(reread.error().error));
    return again;
}

}  // namespace

std::expected<JsonDocument, JsonReadError> read_json_document(std::string_view text,
                                                              const JsonReadOptions& options,
                                                              std::size_t levels,
                                                              LongNumbers numbers) {
    return read_value(text, options, numbers, levels);
}

std::expected<json, JsonReadError> read_json(std::string_view text, const JsonReadOptions& options,
                                             LongNumbers numbers) {
    auto doc = read_value(text, options, numbers, /*levels=*/0);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return std::move(doc->value);
}

std::expected<JsonNode, JsonReadError> read_json_tree(std::string_view text,
                                                      const JsonReadOptions& options) {
    JsonNode root;
    TreeBuilder builder(root);
    if (auto read = parse(text, options, builder); !read)
        return std::unexpected(std::move(read.error().error));
    return root;
}

}  // namespace korvane::util
