// YAML pages: each record as `format::to_yaml_list_item` writes its decoded value. Strings and
// names are written by `format::append_yaml_string` itself; where its form for a string without
// escapes is plain or quoted without escapes, that text already stands in the body (the raw text,
// or the token with its quotes) and is viewed there rather than copied. Every string and name the
// reader takes is written by that rule, so YAML declines nothing that JSON takes.

#include "format/yaml.hpp"

#include <optional>

#include "output/pages/writers.hpp"

namespace korvane::output::pages {
namespace {

// The name `raw` (as it stands in the body), the `place`th of an object at `level`: its form, and
// its printed text where that stands in the body. `places`: the places remembered. `seen` is
// cleared where the name is not the one seen last in its place.
const YamlName& yaml_name(YamlLevel& level, std::size_t place, std::size_t& places,
                          std::string_view raw, bool& seen, const PaddedBody& body) {
    if (place < places && same_padded_text(level.seen[place].raw, raw, body)) {
        return level.seen[place];
    }
    seen = false;
    YamlName name{raw, format::yaml_string_form(raw), {}};
    if (name.form == format::YamlString::Plain) {
        name.printed = raw;
    } else if (name.form == format::YamlString::Quoted) {
        // The name's quotes stand around it in the body.
        name.printed = std::string_view(raw.data() - 1, raw.size() + 2);
    }
    // Places come in order, so a new one is the next.
    if (place < places) return level.seen[place] = name;
    ++places;
    return level.seen.emplace_back(name);
}

// Where a scalar's YAML text is.
enum class YamlText : std::uint8_t { InBody, Appended, Refused };

// The YAML text of a scalar token: a view of the body where the text stands there (`view`), else
// appended to `out` (`decoded` is scratch space). Refused where the decoder refuses the string.
// Made part of each caller, so that the view stays in registers: read back from memory as a
// whole just after it was written in halves, it stalled the copy of every value.
[[gnu::always_inline]] inline YamlText yaml_scalar(std::string_view token, std::string& out,
                                                   std::string& decoded, std::string_view& view,
                                                   const PaddedBody& body) {
    if (token.front() != '"') {
        // null, true, false and the integers that are taken print as their tokens.
        view = token;
        return YamlText::InBody;
    }
    const std::string_view raw = inner(token);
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
    if (!has_backslash_padded(raw, body)) {
        format::append_yaml_string(out, raw);
        return YamlText::Appended;
    }
    decoded.clear();
    if (!append_unescaped(decoded, raw)) return YamlText::Refused;
    format::append_yaml_string(out, decoded);
    return YamlText::Appended;
}

// Appends the members of `level` in its order as lines at `width` spaces, the first one
// continuing the current line when `inline_first`: all of it copied into `room` bytes made once.
template <class Out>
void write_level(Out& out, const YamlLevel& level, std::size_t room, std::size_t width,
                 bool inline_first) {
    const std::vector<Member>& members = level.members;
    fill_room(out, room, [&](char* at, const char* room_end) {
        bool first = true;
        for (std::uint32_t i : level.order.indices()) {
            const Member& member = members[i];
            if (!first || !inline_first) at = indent_padded(at, room_end, width);
            first = false;
            const std::string_view printed = member.printed.view();
            if (printed.size() > format::kYamlMaxSimpleKey) {
                std::memcpy(at, "? ", 2);
                at = put_padded(at + 2, room_end, printed);
                *at++ = '\n';
                at = indent_padded(at, room_end, width);
            } else {
                at = put_padded(at, room_end, printed);
            }
            if (member.block) {
                std::memcpy(at, ":\n", 2);
                at = put_padded(at + 2, room_end, member.value.view());
            } else {
                std::memcpy(at, ": ", 2);
                at = put_padded(at + 2, room_end, member.value.view());
                *at++ = '\n';
            }
        }
        return at;
    });
}

}  // namespace

std::optional<std::uint64_t> YamlWriter::write_page(od::parser& parser, std::string_view body,
                                                    PageOut& out, RecordIds& ids) {
    body_ = PaddedBody(body);
    // The names seen are views of the body before.
    for (YamlLevel& level : levels_) level.seen.clear();
    return for_each_record(parser, body, ids, [&](od::value& record, std::uint64_t) {
        return write_record(record, out, ids);
    });
}

// A record after "  - ": an object's lines at four spaces, the first on the dash's line.
bool YamlWriter::write_record(od::value& record, PageOut& out, RecordIds& ids) {
    out.append(std::string_view("  - "));
    std::string_view token;
    const Scalar kind = read_token(record, token);
    if (kind == Scalar::Container && token.front() == '{') {
        od::object object;
        if (record.get_object().get(object) != simdjson::SUCCESS) return false;
        const auto room = read_object(object, 4, 0, nullptr, &ids);
        if (!room) return false;
        if (*room == 0) {
            out.append(std::string_view("{}\n"));
        } else {
            write_level(out, levels_[0], *room, 4, true);
        }
        return true;
    }
    // A record that is no object is rare: it is written apart, then copied.
    scratch_.clear();
    if (!write_item(record, kind, token, scratch_, 4, 0)) return false;
    out.append(scratch_);
    return true;
}

// Appends what follows "- " for an element of a sequence, or for a record after "  - ": a
// scalar and a line feed, an empty container as "{}" or "[]", else its lines at `width`.
bool YamlWriter::write_item(od::value& value, Scalar kind, std::string_view token, std::string& out,
                            std::size_t width, std::size_t depth) {
    switch (kind) {
        case Scalar::Refused:
            return false;
        case Scalar::FromToken: {
            std::string_view view;
            switch (yaml_scalar(token, out, decoded_, view, body_)) {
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
    if (!write_container(value, token, out, width, true, depth, block, nullptr)) return false;
    if (!block) out += token.front() == '{' ? "{}\n" : "[]\n";
    return true;
}

// Appends a container's lines, or nothing where it has no members or elements (`block` false):
// it is then written as a scalar.
bool YamlWriter::write_container(od::value& value, std::string_view token, std::string& out,
                                 std::size_t width, bool inline_first, std::size_t depth,
                                 bool& block, Pick* pick) {
    if (depth >= kMaxDepth) return false;
    if (token.front() == '{') {
        od::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        const auto room = read_object(object, width, depth, pick, nullptr);
        if (!room) return false;
        block = *room > 0;
        if (block) write_level(out, levels_[depth], *room, width, inline_first);
        return true;
    }
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    return write_array(array, out, width, inline_first, depth, block);
}

// Reads an object's members into its level, in byte order of their names, the last of a
// repeated name kept, as for JSON. The room its lines take at `width`, none where the object is
// refused, 0 where it has no members. `ids`: the record's, where the object is one.
std::optional<std::size_t> YamlWriter::read_object(od::object object, std::size_t width,
                                                   std::size_t depth, Pick* pick, RecordIds* ids) {
    YamlLevel& level = levels_[depth];
    level.text.clear();
    level.names.clear();
    level.members.clear();
    // Whether every name is the one seen last in its place.
    bool names_seen = true;
    // The members so far, and the places remembered (counted here: sizes of vectors of these
    // members take a division each).
    std::size_t place = 0;
    std::size_t places = level.seen.size();
    // The bytes of the names and values that are views of the body.
    std::size_t viewed = 0;
    const bool read = walk_members(
        object, [&](std::string_view raw, Scalar kind, std::string_view token, od::value& value) {
            Member& member = level.members.emplace_back(Piece::of_body(raw, body_));
            std::string_view name = raw;
            // As for string values, a name of the first two forms has no escapes.
            const YamlName& seen = yaml_name(level, place, places, raw, names_seen, body_);
            ++place;
            if (seen.form != format::YamlString::Escaped) {
                member.printed = Piece::of_body(seen.printed, body_);
                viewed += seen.printed.size();
            } else if (!has_backslash_padded(raw, body_)) {
                const std::size_t begin = level.names.size();
                format::append_yaml_string(level.names, raw);
                member.printed = Piece::made(level.names, begin);
            } else {
                decoded_.clear();
                if (!append_unescaped(decoded_, raw)) return false;
                name = decoded_;
                std::size_t begin = level.names.size();
                level.names += decoded_;
                member.name = Piece::made(level.names, begin);
                begin = level.names.size();
                format::append_yaml_string(level.names, decoded_);
                member.printed = Piece::made(level.names, begin);
            }
            // `name` is looked at before `decoded_` is used again.
            if (pick != nullptr) pick->note(name, kind, token);
            const bool record_id = ids != nullptr && is_sys_id(name);
            if (kind == Scalar::FromToken) {
                if (record_id) ids->take(kind, token, Pick{});
                const std::size_t begin = level.text.size();
                std::string_view view;
                switch (yaml_scalar(token, level.text, decoded_, view, body_)) {
                    case YamlText::Refused:
                        return false;
                    case YamlText::InBody:
                        member.value = Piece::of_body(view, body_);
                        viewed += view.size();
                        break;
                    case YamlText::Appended:
                        member.value = Piece::made(level.text, begin);
                        break;
                }
                return true;
            }
            const std::size_t begin = level.text.size();
            Pick id_pick;
            if (!write_container(value, token, level.text, width + 2, false, depth + 1,
                                 member.block, record_id ? &id_pick : nullptr)) {
                return false;
            }
            if (!member.block) level.text += token.front() == '{' ? "{}" : "[]";
            member.value = Piece::made(level.text, begin);
            if (record_id) ids->take(kind, token, id_pick);
            return true;
        });
    if (!read) return std::nullopt;
    if (place == 0) return 0;
    // Per member at most two indents (the explicit form of a long name), "? ", ": " and two line
    // feeds, besides the name and the value's text.
    const std::size_t room =
        padded_room(place * (2 * width + 6) + viewed + level.names.size() + level.text.size());
    std::vector<Member>& members = level.members;
    repoint_members(members, level.names, level.text);
    // The names of the object the order was made for, in the same places: the same order.
    if (!names_seen || members.size() != level.ordered) {
        level.order.arrange(static_cast<std::uint32_t>(members.size()),
                            [&members](std::uint32_t i) { return members[i].name.view(); });
        level.ordered = members.size();
    }
    return room;
}

bool YamlWriter::write_array(od::array array, std::string& out, std::size_t width,
                             bool inline_first, std::size_t depth, bool& block) {
    block = false;
    for (auto entry : array) {
        if (entry.error() != simdjson::SUCCESS) return false;
        if (block || !inline_first) out.append(width, ' ');
        block = true;
        out.append("- ", 2);
        od::value& value = entry.value_unsafe();
        std::string_view token;
        const Scalar kind = read_token(value, token);
        if (!write_item(value, kind, token, out, width + 2, depth + 1)) return false;
    }
    return true;
}

}  // namespace korvane::output::pages
