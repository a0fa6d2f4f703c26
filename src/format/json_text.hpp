#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// JSON text as the program writes it, whether from a decoded value or copied from a body: one
// escaping rule for every string, so that both ways give the same bytes.

namespace korvane::format {

/// Appends the inside of the JSON string for `text` (no quotes): the short escapes for quote,
/// backslash, BS, FF, LF, CR and TAB; "\u00xx" in lower-case hexadecimal for the other C0
/// controls, DEL and the C1 controls (U+0080 to U+009F), so that no control character reaches a
/// terminal raw; each invalid UTF-8 sequence as U+FFFD (maximal subparts); everything else, '/'
/// and every other non-ASCII character included, unchanged.
void append_json_escaped(std::string& out, std::string_view text);

/// `append_json_escaped` between quotes.
void append_json_string(std::string& out, std::string_view text);

/// The JSON text of a value for output: `indent` < 0 compact (`{"a":1,"b":[true]}`), else pretty
/// with `indent` spaces per level, `": "` after a name, members in the value's order (byte order
/// of their names for `nlohmann::json`), "{}" and "[]" for empty containers, strings as
/// `append_json_string` writes them, numbers as nlohmann prints them (a written number as its
/// text). It reads back to the same value, with invalid UTF-8 replaced.
std::string json_text(const nlohmann::json& value, int indent = -1);

/// Escapes DEL and the C1 controls (as `append_json_escaped` does) in JSON text that is valid
/// UTF-8 and has nothing but ASCII outside its strings (a DEL byte or a C2 80..9F sequence is
/// then always a control inside a string, where the escape means the same): for text whose
/// strings were copied through unescaped.
void escape_del_and_c1(std::string& text);
/// The same for text that is kept elsewhere: the escaped text, or none where nothing is escaped.
std::optional<std::string> escaped_del_and_c1(std::string_view text);

}  // namespace korvane::format
