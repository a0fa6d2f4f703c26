#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one reader of JSON text that comes from outside the program: response bodies, token
// responses, `--data` and field values, the stored credential, browser replies, cache files.
// Every read is strict (the whole text is one value, JSON white space around it) and refuses
// nesting deeper than `kMaxNesting`. A read gives one of three things: a `nlohmann::json` value,
// the same with the repeated members of its top levels noted (`JsonDocument`), or a tree that
// keeps every member in document order (`JsonNode`), for readers whose records refuse a member
// given twice. What the error text may quote of the input is chosen at each call.

namespace korvane::util {

/// How a reader holds a number that a double would change (`format::must_keep_written`).
enum class LongNumbers : std::uint8_t {
    /// As that double, as nlohmann does; a number beyond a double's range ("1e400") is refused.
    AsDouble,
    /// As the text it was written as (`format::written_number`), for a document the user wrote
    /// and the program sends on; a number beyond a double's range is refused.
    AsWritten,
    /// As the text it was written as, a number beyond a double's range included: for the
    /// platform's records, which are passed on with the digits it sent.
    AsWrittenInAnyRange,
};

/// What a leading UTF-8 byte-order mark means: skipped, as nlohmann does, or refused (JSON text
/// does not start with one).
enum class ByteOrderMark : std::uint8_t { Skip, Refuse };

/// How much of nlohmann's error text a read error keeps.
enum class JsonErrorText : std::uint8_t {
    /// All of it: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
    /// error while parsing value - invalid literal; last read: 'x'".
    AsReported,
    /// Without the "[json.exception...] " prefix.
    Unprefixed,
    /// Without the prefix and without the echo of the bytes last read ("; last read: '...'" and
    /// what follows), for text that may hold a secret. An overflowing number is still quoted
    /// ("number overflow parsing '1e400'").
    Unechoed,
    /// Quoting nothing of the text: as `Unechoed`, with an overflowing number as "number out of
    /// range" and a failure inside the library as "invalid JSON (error {id})".
    Unquoted,
};

/// The choices a caller makes about one read; each names its own.
struct JsonReadOptions {
    JsonErrorText errors = JsonErrorText::AsReported;
    ByteOrderMark byte_order_mark = ByteOrderMark::Skip;
};

/// Why a read failed, and the text for it in the chosen `JsonErrorText`.
struct JsonReadError {
    enum class Kind : std::uint8_t {
        /// Not JSON, trailing text, invalid UTF-8, a number out of range: the library's text.
        Syntax,
        /// Deeper than `kMaxNesting`: `nesting_error()`.
        TooDeep,
        /// A byte-order mark refused: "parse error at line 1, column 1: byte-order mark is not
        /// JSON".
        ByteOrderMark,
    };
    Kind kind = Kind::Syntax;
    std::string message;
};

/// Reads one JSON text into a value. Of a member given twice the last one wins, as in
/// `nlohmann::json::parse`.
std::expected<nlohmann::json, JsonReadError> read_json(std::string_view text,
                                                       const JsonReadOptions& options,
                                                       LongNumbers numbers = LongNumbers::AsDouble);

/// A value read with the repeated members of its top levels noted: the value keeps the last of
/// them, and `duplicates` says where each repetition was, so that a record reader can refuse it.
struct JsonDocument {
    nlohmann::json value;
    /// (JSON pointer of the object, member name) for each repeated member, in document order.
    std::vector<std::pair<std::string, std::string>> duplicates;

    /// The repeated member names of the object at `pointer` ("" for the top level).
    [[nodiscard]] std::vector<std::string> duplicates_at(std::string_view pointer) const;
};

/// Reads one JSON text as `read_json` does and notes repeated members in objects of the top
/// `levels` levels (1: the top-level object only); deeper objects are not looked at.
std::expected<JsonDocument, JsonReadError> read_json_document(
    std::string_view text, const JsonReadOptions& options, std::size_t levels,
    LongNumbers numbers = LongNumbers::AsDouble);

struct JsonMember;

/// One value of a JSON text with every member of an object kept, in document order, repeated
/// names included.
struct JsonNode {
    enum class Type : std::uint8_t {
        Null,
        Boolean,
        /// An integer written with a minus sign ("-0" included) that fits 64 bits.
        Integer,
        /// An integer written without a sign, up to 2^64 - 1.
        Unsigned,
        /// A number with a fraction or an exponent, or an integer too large for 64 bits.
        Float,
        String,
        Array,
        Object,
    };

    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;
    std::vector<JsonNode> elements;
    std::vector<JsonMember> members;
};

struct JsonMember {
    std::string name;
    JsonNode value;
};

/// Reads one JSON text into a tree of nodes.
std::expected<JsonNode, JsonReadError> read_json_tree(std::string_view text,
                                                      const JsonReadOptions& options);

}  // namespace korvane::util
