// JSON and JSON lines pages, and the compact JSON of a CSV or table cell's container.

#include <optional>

#include "format/json_text.hpp"
#include "output/pages/writers.hpp"

namespace korvane::output::pages {
namespace {

// The indent in front of a pretty record. It must stay as wide as the 4 that `write_page` passes
// on as `indent`, since `write_level` and `write_array` indent only the lines after an opening
// brace or bracket, never that first line itself.
constexpr std::string_view kIndent4 = "    ";

// Appends the members of `level` in its order, the object's braces around them; `indent` < 0
// writes compact JSON.
template <class Out>
void write_level(Out& out, const Level& level, int indent) {
    const std::vector<Member>& members = level.members;
    const std::vector<std::uint32_t>& order = level.order.indices();
    // An empty object is `{}` in pretty output too, with no line break between the braces.
    if (order.empty()) {
        out.append(std::string_view("{}"));
        return;
    }
    const bool pretty = indent >= 0;
    // Members stand two columns deeper than the object's own line: with `indent` 4 they start at
    // column 6 and the closing brace returns to column 4.
    const std::size_t inner = pretty ? static_cast<std::size_t>(indent) + 2 : 0;
    // Per member at most ",\n", the indent, the quotes, ": " and the text.
    std::size_t text = 2 + (pretty ? inner + 1 : 0);
    // The sum has to be an upper bound, because the lambda below writes through a raw pointer
    // without checking for space. The 6 covers the pretty form's comma, newline, two quotes, colon
    // and space; the compact form needs only 4 of them.
    for (std::uint32_t i : order) {
        text += members[i].printed.size() + members[i].value.size() + inner + 6;
    }
    fill_room(out, padded_room(text), [&](char* at, const char* room_end) {
        *at++ = '{';
        bool first = true;
        for (std::uint32_t i : order) {
            const Member& member = members[i];
            if (!first) *at++ = ',';
            first = false;
            if (pretty) {
                *at++ = '\n';
                at = indent_padded(at, room_end, inner);
            }
            *at++ = '"';
            at = put_padded(at, room_end, member.printed.view());
            if (pretty) {
                std::memcpy(at, "\": ", 3);
                at += 3;
            } else {
                std::memcpy(at, "\":", 2);
                at += 2;
            }
            at = put_padded(at, room_end, member.value.view());
        }
        if (pretty) {
            *at++ = '\n';
            at = indent_padded(at, room_end, inner - 2);
        }
        *at++ = '}';
        return at;
    });
}

}  // namespace

// Compact pages end each record with a newline; pretty ones put `,\n` between records and leave
// out the enclosing brackets and the last newline. When a record fails, the result is empty and
// `out` may already hold the records before it.
std::optional<std::uint64_t> JsonWriter::write_page(od::parser& parser, std::string_view body,
                                                    bool pretty, PageOut& out, RecordIds& ids) {
    start_page(PaddedBody(body));
    // Text already in `out` belongs to earlier output, so the escaping pass at the end rewrites
    // only from here on.
    const std::size_t start = out.size();
    const auto count = for_each_record(parser, body, ids, [&](od::value& record, std::uint64_t at) {
        if (!pretty) {
            if (!write_record(record, out, -1, ids)) return false;
            out.append('\n');
            return true;
        }
        if (at > 0) out.append(",\n");
        out.append(kIndent4);
        return write_record(record, out, 4, ids);
    });
    if (!count) return std::nullopt;
    // Values are copied through unchanged, so the printer's escapes of DEL and C1 come last.
    if (auto escaped = format::escaped_del_and_c1(out.text().substr(start))) {
        out.truncate(start);
        out.append(*escaped);
    }
    return count;
}

// An object record is read into level 0 and written from there straight into `out`. Only this call
// hands `ids` to `read_object`, so a sys_id inside a nested object is not taken for the record's.
bool JsonWriter::write_record(od::value& record, PageOut& out, int indent, RecordIds& ids) {
    std::string_view token;
    const Scalar kind = read_token(record, token);
    od::object object;
    if (kind == Scalar::Container && token.front() == '{') {
        if (record.get_object().get(object) != simdjson::SUCCESS) return false;
        if (!read_object(object, indent, 0, nullptr, &ids)) return false;
        write_level(out, levels_[0], indent);
        return true;
    }
    // A record that is no object is rare: it is written apart, then copied.
    scratch_.clear();
    switch (kind) {
        case Scalar::Refused:
            return false;
        case Scalar::FromToken:
            if (!append_scalar(scratch_, token)) return false;
            break;
        case Scalar::Container:
            if (!write_container(record, token, scratch_, indent, 0, nullptr)) return false;
            break;
    }
    out.append(scratch_);
    return true;
}

// Depth 1 is the depth a record's member has on a JSON page, so a cell's container meets the
// nesting limit at the same point there as here. The indent of -1 is passed down unchanged, which
// keeps nested values compact.
bool JsonWriter::write_compact(od::value& value, std::string_view token, std::string& out,
                               Pick* pick) {
    return write_container(value, token, out, -1, 1, pick);
}

bool JsonWriter::write_value(od::value& value, std::string& out, int indent, std::size_t depth) {
    std::string_view token;
    switch (read_token(value, token)) {
        case Scalar::Refused:
            return false;
        case Scalar::FromToken:
            return append_scalar(out, token);
        case Scalar::Container:
            break;
    }
    return write_container(value, token, out, indent, depth, nullptr);
}

// `pick`: filled from the value's members when it is an object.
bool JsonWriter::write_container(od::value& value, std::string_view token, std::string& out,
                                 int indent, std::size_t depth, Pick* pick) {
    // The depth also picks the object's entry in `levels_`, so it is checked before use. Arrays
    // take a depth of their own although they use no level: in `[[{}]]` starting at 1, the object
    // is at 3.
    if (depth >= kMaxDepth) return false;
    if (token.front() == '{') {
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        if (!read_object(object, indent, depth, pick, nullptr)) return false;
        write_level(out, levels_[depth], indent);
        return true;
    }
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    return write_array(array, out, indent, depth);
}

// Reads an object's members into its level, in the order they are written: by their names' bytes,
// the last of a repeated name kept, as the decoded value holds them. `ids`: the record's, where
// the object is one.
bool JsonWriter::read_object(od::object object, int indent, std::size_t depth, Pick* pick,
                             RecordIds* ids) {
    // Nested containers are read at `depth + 1` or deeper, so they leave this half-read level
    // alone. Sibling objects share one level, which is why each one's finished text goes into the
    // parent's `text` before the next is read.
    Level& level = levels_[depth];
    level.text.clear();
    level.names.clear();
    level.members.clear();
    const int inner = indent < 0 ? -1 : indent + 2;
    const bool read = walk_members(
        object, [&](std::string_view raw, Scalar kind, std::string_view token, od::value& value) {
            // Both pieces start as views of the body. Names and strings without a backslash,
            // numbers and literals stay so and are never copied into the level's buffers.
            Member& member = level.members.emplace_back(Piece::of_body(raw, body_),
                                                        Piece::of_body(token, body_));
            // The decoded name is looked at before the printed one is made after it.
            std::string_view name = raw;
            const bool escaped = has_backslash_padded(raw, body_);
            const std::size_t name_begin = level.names.size();
            if (escaped) {
                if (!append_unescaped(level.names, raw)) return false;
                name = std::string_view(level.names).substr(name_begin);
            }
            if (pick != nullptr) pick->note(name, kind, token);
            // This is settled before `append_reescaped` runs, as `name` may point into
            // `level.names`, whose growth can move the text.
            const bool record_id = ids != nullptr && is_sys_id(name);
            if (escaped) {
                member.name = Piece::made(level.names, name_begin);
                const std::size_t printed = level.names.size();
                if (!append_reescaped(level.names, raw)) return false;
                member.printed = Piece::made(level.names, printed);
            }
            if (kind == Scalar::FromToken) {
                if (token.front() == '"' && has_backslash_padded(token, body_)) {
                    const std::size_t begin = level.text.size();
                    if (!append_scalar(level.text, token)) return false;
                    member.value = Piece::made(level.text, begin);
                }
                if (record_id) ids->take(kind, token, Pick{});
                return true;
            }
            const std::size_t begin = level.text.size();
            Pick id_pick;
            // `id_pick` is filled only while the nested object is read, so `ids` takes the value
            // after this call. For an array it stays empty.
            if (!write_container(value, token, level.text, inner, depth + 1,
                                 record_id ? &id_pick : nullptr)) {
                return false;
            }
            member.value = Piece::made(level.text, begin);
            if (record_id) ids->take(kind, token, id_pick);
            return true;
        });
    if (!read) return false;
    std::vector<Member>& members = level.members;
    // Pieces were made while the buffers could still grow, so they are pointed at the final text
    // before `arrange` or `write_level` views them.
    repoint_members(members, level.names, level.text);
    level.order.arrange(static_cast<std::uint32_t>(members.size()),
                        [&members](std::uint32_t i) { return members[i].name.view(); });
    return true;
}

// Entries keep the body's order, so they go straight to `out` without a level. On failure the part
// written so far stays in `out`.
bool JsonWriter::write_array(od::array array, std::string& out, int indent, std::size_t depth) {
    const int inner = indent < 0 ? -1 : indent + 2;
    bool empty = true;
    for (auto entry : array) {
        if (entry.error() != simdjson::SUCCESS) return false;
        od::value& value = entry.value_unsafe();
        // The opening bracket waits for the first entry, so that an empty array comes out as `[]`
        // in both forms.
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

}  // namespace korvane::output::pages
