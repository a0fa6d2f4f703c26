#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The reading rules shared by the records read from TOML or JSON (the configuration, the stored
// credential, the browser's session): members matched by exact name in any order, unknown
// members skipped, duplicates, missing members and wrong types refused with fixed texts, and the
// array form of a record read by position.
//
// Both formats are first turned into a `Value` tree that keeps every member in document order,
// duplicates included (nlohmann's own objects would silently keep the last duplicate), so that one
// set of readers serves both; JSON is read by the one JSON reader (`util/json_reader.hpp`). The
// browser's replies are parsed here too and then kept as free-form JSON (`to_json`).

namespace korvane::config::reading {

/// A place in a text: line and column counted from 1 (columns in Unicode scalar values).
struct SourcePoint {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

/// The region of a value in its text; `end` lies just past the value.
struct SourceSpan {
    SourcePoint begin;
    SourcePoint end;
};

struct Member;

/// One parsed value of a TOML or JSON document.
struct Value {
    enum class Type : std::uint8_t {
        Null,  // JSON only
        Boolean,
        Integer,   // fits a signed 64-bit integer
        Unsigned,  // JSON integers above the signed range
        Float,
        String,
        DateTime,  // TOML dates and times, kept as their text
        Array,
        Object,
    };

    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    /// The text of a String or DateTime.
    std::string text;
    std::vector<Value> elements;
    /// Object members in document order, duplicates included.
    std::vector<Member> members;
    /// Where the value stands in its text; TOML only.
    std::optional<SourceSpan> span;

    [[nodiscard]] bool is_null() const { return type == Type::Null; }
    [[nodiscard]] bool is_object() const { return type == Type::Object; }
    [[nodiscard]] bool is_array() const { return type == Type::Array; }
    [[nodiscard]] bool is_string() const { return type == Type::String; }
};

struct Member {
    std::string name;
    Value value;
};

/// A reading failure: the message ("missing field `kind`", "invalid type: ...") and, when known,
/// where the offending value stands. `sensitive` marks a failure inside a secret, whose source
/// text must not be quoted back.
struct ReadError {
    std::string message;
    std::optional<SourceSpan> span;
    bool sensitive = false;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

/// "invalid type: {found}, expected {expected}", the value described as `string "abc"`,
/// "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence" or
/// "datetime".
ReadError invalid_type(const Value& found, std::string_view expected);
/// As `invalid_type`, naming only the value's kind ("string", "integer", ...), for values that
/// may be secrets; marked sensitive.
ReadError invalid_type_sensitive(const Value& found, std::string_view expected);
/// "missing field `{name}`".
ReadError missing_field(std::string_view name, std::optional<SourceSpan> span = {});
/// "duplicate field `{name}`".
ReadError duplicate_field(std::string_view name, std::optional<SourceSpan> span = {});
/// "unknown variant `{found}`, expected one of `a`, `b`" (or "expected `a`" for one variant).
ReadError unknown_variant(std::string_view found, std::span<const std::string_view> variants,
                          std::optional<SourceSpan> span = {});

/// A string value ("a string"). Null is refused.
ReadResult<std::string> read_string(const Value& value);
/// Null is absent; anything else must be a string.
ReadResult<std::optional<std::string>> read_optional_string(const Value& value);
/// A boolean ("a boolean").
ReadResult<bool> read_bool(const Value& value);
/// An integer that fits a signed 64-bit value ("i64"); a larger one is an invalid value.
ReadResult<std::int64_t> read_i64(const Value& value);
/// A non-negative integer ("u64").
ReadResult<std::uint64_t> read_u64(const Value& value);

/// One member of a record, in declaration order.
struct FieldRule {
    std::string_view name;
    /// A required member that is missing from the object form is refused.
    bool required = true;
};

/// The shape of a record: its name in error texts ("struct ProfileConfig"), its fields in
/// declaration order, and how many leading positions its array form must have (the rest may be
/// left out; by default every one is needed).
struct RecordShape {
    std::string_view expecting;
    std::span<const FieldRule> fields;
    std::optional<std::size_t> array_minimum;
};

/// Called with the index of a field in the shape and the value found for it.
using FieldReader = std::function<ReadResult<void>(std::size_t index, const Value& value)>;

/// Reads a record given as an object (members by exact name, any order, unknown ones skipped,
/// a second occurrence refused, missing required fields refused in declaration order) or as an
/// array of its field values in declaration order ("invalid length {n}, expected {expecting} with
/// {k} elements" when too short, "... {k} elements in sequence" when too long). Any other value
/// is "invalid type: {}, expected {expecting}". Errors of `read_field` pass through.
ReadResult<void> read_record(const Value& value, const RecordShape& shape,
                             const FieldReader& read_field);

/// The array form alone, over the elements that hold the fields (a tagged record passes the
/// elements after its tag). `whole` locates errors.
ReadResult<void> read_record_elements(std::span<const Value> elements, const RecordShape& shape,
                                      const FieldReader& read_field,
                                      std::optional<SourceSpan> whole = {});

/// Parses one JSON value that fills the whole text (surrounding whitespace allowed). Objects keep
/// every member in order, duplicates included. A syntax error's message never echoes the text
/// (it may be a secret): "parse error at line {}, column {}: {what was wrong}".
ReadResult<Value> parse_json(std::string_view text);

/// The value as a nlohmann JSON value, for payloads kept as free-form JSON. Of duplicate members
/// the last one wins; a TOML date or time becomes its text.
nlohmann::json to_json(const Value& value);

}  // namespace korvane::config::reading
