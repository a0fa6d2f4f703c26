// CSV pages: one row per record (`write_csv_records`), under the header given or the page's own.

#include "format/csv.hpp"

#include <algorithm>
#include <optional>

#include "format/json_text.hpp"
#include "output/pages/writers.hpp"

namespace korvane::output::pages {

std::optional<PageText> CsvWriter::write_page(od::parser& parser, std::string_view body,
                                              const std::vector<std::string>* csv_header,
                                              PageOut& out, RecordIds& ids) {
    body_ = PaddedBody(body);
    json_.start_page(body_);
    members_.clear();
    rows_.clear();
    names_.clear();
    cells_.clear();
    const auto count = for_each_record(parser, body, ids, [&](od::value& record, std::uint64_t) {
        rows_.push_back(members_.size());
        return read_record(
            record, body_, members_, names_, ids,
            [this](od::value& value, Scalar kind, std::string_view token, CsvMember& member,
                   Pick& pick) { return read_cell(value, kind, token, member, pick); });
    });
    if (!count) return std::nullopt;
    order_rows();
    PageText page;
    page.count = *count;
    std::vector<std::string> own;
    if (csv_header == nullptr) own = page_header();
    page.unknown_column = write_records(csv_header != nullptr ? *csv_header : own, out);
    if (csv_header == nullptr && !page.unknown_column) page.header = std::move(own);
    return page;
}

// A member's cell text as the cell rule gives it: strings decoded, null empty, an object its
// display value or value string, else compact JSON; `pick` is filled from an object's members.
bool CsvWriter::read_cell(od::value& value, Scalar kind, std::string_view token, CsvMember& member,
                          Pick& pick) {
    switch (kind) {
        case Scalar::Refused:
            return false;
        case Scalar::FromToken:
            if (token.front() == '"') {
                const std::string_view raw = inner(token);
                if (raw.find('\\') == std::string_view::npos) {
                    member.value = Piece::of_body(raw, body_);
                    return true;
                }
                const std::size_t begin = cells_.size();
                if (!append_unescaped(cells_, raw)) return false;
                member.value = Piece::made(cells_, begin);
            } else {
                member.value = Piece::of_body(token == "null" ? token.substr(0, 0) : token, body_);
            }
            return true;
        case Scalar::Container:
            break;
    }
    cell_json_.clear();
    if (!json_.write_compact(value, token, cell_json_, &pick)) return false;
    const std::size_t begin = cells_.size();
    if (auto text = pick.display_first()) {
        // A string token of the body, which outlives the JSON writer's buffers.
        const std::string_view raw = inner(*text);
        if (!has_backslash_padded(raw, body_)) {
            member.value = Piece::of_body(raw, body_);
            return true;
        }
        if (!append_unescaped(cells_, raw)) return false;
    } else {
        // A container's cell is its JSON text, escaped as the printer escapes it.
        format::escape_del_and_c1(cell_json_);
        cells_ += cell_json_;
    }
    member.value = Piece::made(cells_, begin);
    return true;
}

void CsvWriter::write_field(PageOut& out, std::string_view field) {
    if (!format::csv_needs_quotes(field)) {
        out.append(field);
        return;
    }
    quoted_.clear();
    format::append_quoted_csv_field(quoted_, field);
    out.append(quoted_);
}

// Each record's members in name order, the last of a repeated name kept; and whether its names
// are those of the record before it, as in nearly every page.
void CsvWriter::order_rows() {
    rows_.push_back(members_.size());
    repoint_members(members_, names_, cells_);
    written_.clear();
    written_rows_.clear();
    same_names_.clear();
    for (std::size_t r = 0; r + 1 < rows_.size(); ++r) {
        const std::size_t first = rows_[r];
        order_.arrange(static_cast<std::uint32_t>(rows_[r + 1] - first),
                       [&](std::uint32_t i) { return members_[first + i].name.view(); });
        const std::size_t begin = written_.size();
        for (std::uint32_t i : order_.indices()) {
            written_.push_back(static_cast<std::uint32_t>(first + i));
        }
        bool same = r > 0;
        if (same) {
            const std::size_t previous = written_rows_[r - 1];
            same = begin - previous == written_.size() - begin;
            for (std::size_t k = 0; same && previous + k < begin; ++k) {
                same = name_at(previous + k) == name_at(begin + k);
            }
        }
        written_rows_.push_back(begin);
        same_names_.push_back(same);
    }
    written_rows_.push_back(written_.size());
}

// The union of the names, from each record whose names differ from the one's before.
std::vector<std::string> CsvWriter::page_header() const {
    std::vector<std::string_view> names;
    for (std::size_t r = 0; r + 1 < written_rows_.size(); ++r) {
        if (same_names_[r]) continue;
        for (std::size_t w = written_rows_[r]; w < written_rows_[r + 1]; ++w) {
            names.push_back(name_at(w));
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return {names.begin(), names.end()};
}

std::optional<std::string> CsvWriter::write_records(const std::vector<std::string>& header,
                                                    PageOut& out) {
    // Whether the record's names are the header's own: its fields then go one to one.
    auto has_header_names = [&](std::size_t r) {
        const std::size_t begin = written_rows_[r], end = written_rows_[r + 1];
        if (end - begin != header.size()) return false;
        for (std::size_t w = begin; w < end; ++w) {
            if (name_at(w) != header[w - begin]) return false;
        }
        return true;
    };
    const std::size_t start = out.size();
    bool header_names = false;
    for (std::size_t r = 0; r + 1 < written_rows_.size(); ++r) {
        const std::size_t begin = written_rows_[r], end = written_rows_[r + 1];
        if (!same_names_[r]) header_names = has_header_names(r);
        const std::size_t row_start = out.size();
        bool any_text = false;
        if (header_names) {
            for (std::size_t w = begin; w < end; ++w) {
                if (w > begin) out.append(',');
                const std::string_view field = members_[written_[w]].value.view();
                write_field(out, field);
                any_text = any_text || !field.empty();
            }
        } else {
            std::size_t h = 0;
            for (std::size_t w = begin; w < end; ++w) {
                const CsvMember& member = members_[written_[w]];
                const std::string_view name = member.name.view();
                while (h < header.size() && header[h] < name) {
                    if (h > 0) out.append(',');
                    ++h;
                }
                if (h == header.size() || header[h] != name) {
                    out.truncate(start);
                    return std::string(name);
                }
                if (h > 0) out.append(',');
                const std::string_view field = member.value.view();
                write_field(out, field);
                any_text = any_text || !field.empty();
                ++h;
            }
            for (; h < header.size(); ++h) {
                if (h > 0) out.append(',');
            }
        }
        // A row that would be an empty line (no fields, or one empty field) is written "".
        if (header.size() <= 1 && !any_text) {
            out.truncate(row_start);
            out.append(std::string_view("\"\""));
        }
        out.append('\n');
    }
    return std::nullopt;
}

}  // namespace korvane::output::pages
