// The human table's cells of a page, as `cell_value` describes each decoded member.

#include <optional>

#include "format/utf8.hpp"
#include "output/pages/writers.hpp"

namespace korvane::output::pages {
namespace {

// Appends the compact JSON that `format::compact_dump` writes of a value, given the text that the
// JSON writer made of it: the dump leaves DEL and the C1 controls as they are, where the writer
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

}  // namespace

std::optional<PageCells> CellReader::read_page(od::parser& parser, std::string_view body,
                                               RecordIds& ids) {
    body_ = PaddedBody(body);
    json_.start_page(body_);
    members_.clear();
    written_.clear();
    record_starts_.clear();
    names_.clear();
    texts_.clear();
    const auto count = for_each_record(parser, body, ids, [&](od::value& record, std::uint64_t) {
        const std::size_t first = members_.size();
        if (!read_record(
                record, body_, members_, names_, ids,
                [this](od::value& value, Scalar kind, std::string_view token, CellMember& member,
                       Pick& pick) { return read_cell(value, kind, token, member, pick); })) {
            return false;
        }
        order_record(first);
        return true;
    });
    if (!count) return std::nullopt;
    record_starts_.push_back(written_.size());
    repoint_members(members_, names_, texts_);
    cells_.clear();
    cells_.reserve(written_.size());
    for (std::uint32_t index : written_) {
        const CellMember& member = members_[index];
        cells_.push_back(
            NamedCell{member.name.view(), CellValue{member.kind, member.value.view()}});
    }
    PageCells cells;
    cells.count = *count;
    cells.members = cells_;
    cells.starts = record_starts_;
    cells.first_sys_id = ids.first();
    cells.last_sys_id = ids.last();
    return cells;
}

// Notes the members of the record read last, from `first` on, in name order.
void CellReader::order_record(std::size_t first) {
    // The buffer of made names still grows: they are compared where they stand in it now.
    const std::string_view names = names_;
    order_.arrange(static_cast<std::uint32_t>(members_.size() - first),
                   [&](std::uint32_t i) { return members_[first + i].name.view_in(names); });
    record_starts_.push_back(written_.size());
    for (std::uint32_t i : order_.indices()) {
        written_.push_back(static_cast<std::uint32_t>(first + i));
    }
}

// A string's raw text as a cell's text: viewed in the body, or decoded into the page's texts.
bool CellReader::take_text(std::string_view raw, CellMember& member) {
    member.kind = CellValue::Kind::Text;
    if (has_backslash_padded(raw, body_)) return make_text(raw, member);
    member.value = Piece::of_body(raw, body_);
    return true;
}

// The rare escaped text is made out of line, so that the common case stays small.
[[gnu::noinline]] bool CellReader::make_text(std::string_view raw, CellMember& member) {
    const std::size_t begin = texts_.size();
    if (!append_unescaped(texts_, raw)) return false;
    member.value = Piece::made(texts_, begin);
    return true;
}

// Fills in a member's cell as `cell_value` gives it of the decoded value; `pick` is filled from
// the members of an object.
bool CellReader::read_cell(od::value& value, Scalar kind, std::string_view token,
                           CellMember& member, Pick& pick) {
    switch (kind) {
        case Scalar::Refused:
            return false;
        case Scalar::FromToken:
            switch (token.front()) {
                case '"':
                    return take_text(inner(token), member);
                case 't':
                    member.kind = CellValue::Kind::True;
                    member.value = Piece::none();
                    return true;
                case 'f':
                    member.kind = CellValue::Kind::False;
                    member.value = Piece::none();
                    return true;
                case 'n':
                    member.kind = CellValue::Kind::Null;
                    member.value = Piece::none();
                    return true;
                default:
                    member.kind = CellValue::Kind::Json;
                    member.value = Piece::of_body(token, body_);
                    return true;
            }
        case Scalar::Container:
            break;
    }
    json_text_.clear();
    if (!json_.write_compact(value, token, json_text_, &pick)) return false;
    // A string token of the body, which outlives the JSON writer's buffers.
    if (auto text = pick.display_first()) return take_text(inner(*text), member);
    member.kind = CellValue::Kind::Json;
    const std::size_t begin = texts_.size();
    append_dumped(texts_, json_text_);
    member.value = Piece::made(texts_, begin);
    return true;
}

}  // namespace korvane::output::pages
