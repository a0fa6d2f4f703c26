#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/yaml.hpp"
#include "output/cell_value.hpp"
#include "output/list_pages.hpp"
#include "output/pages/scan.hpp"
#include "output/text_room.hpp"

// The raw page reader's formats, one writer each (json.cpp, csv.cpp, yaml.cpp and, for the human
// table, cells.cpp), over the walk of scan.hpp; reader.cpp picks one for a page.

namespace korvane::output::pages {

// The text of the page being written, in the room that the caller lends (a list's held text, or
// the reader's own), so that the page is written where it is kept.
class PageOut {
  public:
    explicit PageOut(TextRoom& room) : room_(&room) {}

    [[nodiscard]] std::size_t size() const { return size_; }
    /// Valid until the room is used again.
    [[nodiscard]] std::string_view text() const { return {data_, size_}; }

    void append(std::string_view text) {
        char* at = make(text.size());
        std::memcpy(at, text.data(), text.size());
        size_ += text.size();
    }
    void append(char c) {
        *make(1) = c;
        ++size_;
    }
    /// Drops what was written after the first `size` bytes.
    void truncate(std::size_t size) {
        assert(size <= size_);
        size_ = size;
    }

    /// As `fill_room` for a string.
    template <class Fill>
    void fill_room(std::size_t room, Fill fill) {
        char* start = make(room);
        const char* end = fill(start, start + room);
        assert(end <= start + room);
        size_ = static_cast<std::size_t>(end - data_);
    }

  private:
    // Where `more` bytes go. Room is asked for by the first write, an empty one too (so that
    // nothing is ever copied to or from no room at all), and a page that writes nothing asks for
    // none.
    char* make(std::size_t more) {
        if (capacity_ - size_ <= more) grow(more);
        return data_ + size_;
    }
    void grow(std::size_t more) {
        const std::span<char> room = room_->room(size_, more + 1);
        data_ = room.data();
        capacity_ = room.size();
    }

    TextRoom* room_;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

template <class Fill>
void fill_room(PageOut& out, std::size_t room, Fill fill) {
    out.fill_room(room, fill);
}

// One member of an object being written: its name as it sorts, its name as it is printed, and
// its value's text as it is printed. Members are made for every value of every record, so they
// stay small and are made in place.
struct Member {
    /// A name printed as it stands, and a value printed as its token.
    Member(Piece raw_name, Piece token) : name(raw_name), printed(raw_name), value(token) {}
    /// The printed name and the value are set as they are read.
    explicit Member(Piece raw_name) : name(raw_name) {}

    Piece name;
    Piece printed;
    Piece value;
    /// YAML: the value is a container with members or elements, whose lines follow the name's.
    bool block = false;
};

// The scratch space of one nesting level, kept between records.
struct Level {
    std::string text;
    std::string names;
    std::vector<Member> members;
    MemberOrder order;
};

// JSON and JSON lines: each record as the printer writes the decoded value, members in byte
// order of their names, the last of a repeated name kept. The compact JSON of a container is
// also the text of a CSV or table cell.
class JsonWriter {
  public:
    JsonWriter() : levels_(kMaxDepth + 1) {}

    /// A page's records after `out`'s text: pretty at four spaces, joined by ",\n", or one compact
    /// line each. The count, or none where the reader declines the body.
    std::optional<std::uint64_t> write_page(od::parser& parser, std::string_view body, bool pretty,
                                            PageOut& out, RecordIds& ids);

    /// Appends a container's compact JSON (the value at `token`, below a record); `pick` is
    /// filled from an object's members.
    bool write_compact(od::value& value, std::string_view token, std::string& out, Pick* pick);

    /// The page's body, for the values read from it below a record.
    void start_page(const PaddedBody& body) { body_ = body; }

  private:
    bool write_record(od::value& record, PageOut& out, int indent, RecordIds& ids);
    bool write_value(od::value& value, std::string& out, int indent, std::size_t depth);
    bool write_container(od::value& value, std::string_view token, std::string& out, int indent,
                         std::size_t depth, Pick* pick);
    bool read_object(od::object object, int indent, std::size_t depth, Pick* pick, RecordIds* ids);
    bool write_array(od::array array, std::string& out, int indent, std::size_t depth);

    std::vector<Level> levels_;
    PaddedBody body_;
    // A record that is no object, written before it is copied.
    std::string scratch_;
};

// Reads a record's members into `members` for a CSV row or the table's cells: each member's name
// (one with an escape made in `names`) and its cell, which `read_cell(value, kind, token, member,
// pick)` fills in (`pick` from an object's members). The record's sys_id goes to `ids`. False
// for a record that is not an object (left to the decoder) and where a member is refused.
template <class CellMember, class ReadCell>
bool read_record(od::value& record, const PaddedBody& body, std::vector<CellMember>& members,
                 std::string& names, RecordIds& ids, ReadCell read_cell) {
    od::object object;
    if (!record_object(record, object)) return false;
    return walk_members(
        object, [&](std::string_view raw, Scalar kind, std::string_view token, od::value& value) {
            CellMember& member = members.emplace_back(Piece::of_body(raw, body));
            std::string_view name;
            if (!take_name(raw, body, names, member.name, name)) return false;
            Pick pick;
            if (!read_cell(value, kind, token, member, pick)) return false;
            if (is_sys_id(name)) ids.take(kind, token, pick);
            return true;
        });
}

// One member of a CSV row: its name, and its cell's text.
struct CsvMember {
    explicit CsvMember(Piece raw_name) : name(raw_name) {}

    Piece name;
    Piece value;
};

// CSV: one row per record under the header given (or the page's own), each record's members in
// byte order of their names, the last of a repeated name kept.
class CsvWriter {
  public:
    explicit CsvWriter(JsonWriter& json) : json_(json) {}

    /// A page's rows after `out`'s text: its count, header and unknown column as `PageText` has
    /// them (`text` left empty), or none where the reader declines the body.
    std::optional<PageText> write_page(od::parser& parser, std::string_view body,
                                       const std::vector<std::string>* csv_header, PageOut& out,
                                       RecordIds& ids);

  private:
    // Made part of the walk's visitor, which runs for every member of every record: called out
    // of line, it costs more than the cell it reads.
    [[gnu::always_inline]] inline bool read_cell(od::value& value, Scalar kind,
                                                 std::string_view token, CsvMember& member,
                                                 Pick& pick);
    // The three steps from the records read to their rows: each record's members put in the
    // order they are written, the page's own header where none is given, and the rows under the
    // header (the first name it lacks, where nothing is written).
    void order_rows();
    [[nodiscard]] std::vector<std::string> page_header() const;
    std::optional<std::string> write_records(const std::vector<std::string>& header, PageOut& out);
    void write_field(PageOut& out, std::string_view field);
    /// The name of the `w`th member written.
    [[nodiscard]] std::string_view name_at(std::size_t w) const {
        return members_[written_[w]].name.view();
    }

    JsonWriter& json_;
    PaddedBody body_;
    // A cell's container as JSON.
    std::string cell_json_;
    // Every member of the page's records, where each record's members start, and the buffers
    // their made names and cells are in.
    std::vector<CsvMember> members_;
    std::vector<std::size_t> rows_;
    std::string names_;
    std::string cells_;
    // Each record's members in the order they are written (indices into `members_`, replaced
    // ones left out), where each record's start, and whether a record has the names of the one
    // before it.
    MemberOrder order_;
    std::vector<std::uint32_t> written_;
    std::vector<std::size_t> written_rows_;
    std::vector<bool> same_names_;
    // A field that needs quotes, as it is written.
    std::string quoted_;
};

// A name as it stands in the body, its form, and for the first two forms its printed text in the
// body.
struct YamlName {
    std::string_view raw;
    format::YamlString form;
    std::string_view printed;
};

// The scratch space of one nesting level of YAML, kept between records.
struct YamlLevel : Level {
    /// The names of the object written last at this level (in the page being read), by place:
    /// the objects of a page nearly always have the names of the one before them, whose forms
    /// and order are then known.
    std::vector<YamlName> seen;
    /// The number of members of the object that `order` was made for.
    std::size_t ordered = 0;
};

// YAML: each record as `format::to_yaml_list_item` writes its decoded value.
class YamlWriter {
  public:
    YamlWriter() : levels_(kMaxDepth + 1) {}

    /// A page's records after `out`'s text, each as it stands under `result:` in the list
    /// envelope. The count, or none where the reader declines the body.
    std::optional<std::uint64_t> write_page(od::parser& parser, std::string_view body, PageOut& out,
                                            RecordIds& ids);

  private:
    bool write_record(od::value& record, PageOut& out, RecordIds& ids);
    bool write_item(od::value& value, Scalar kind, std::string_view token, std::string& out,
                    std::size_t width, std::size_t depth);
    bool write_container(od::value& value, std::string_view token, std::string& out,
                         std::size_t width, bool inline_first, std::size_t depth, bool& block,
                         Pick* pick);
    std::optional<std::size_t> read_object(od::object object, std::size_t width, std::size_t depth,
                                           Pick* pick, RecordIds* ids);
    bool write_array(od::array array, std::string& out, std::size_t width, bool inline_first,
                     std::size_t depth, bool& block);

    std::vector<YamlLevel> levels_;
    PaddedBody body_;
    // The decoded text of a string or name with escapes.
    std::string decoded_;
    // A record that is no object, written before it is copied.
    std::string scratch_;
};

// One member of a record whose table cell is being read: its name, and its cell's kind and text.
struct CellMember {
    explicit CellMember(Piece raw_name) : name(raw_name) {}

    Piece name;
    Piece value;
    CellValue::Kind kind = CellValue::Kind::Null;
};

// The human table's cells: each record's members in byte order of their names, the last of a
// repeated name kept, each value as `cell_value` describes the decoded one.
class CellReader {
  public:
    explicit CellReader(JsonWriter& json) : json_(json) {}

    /// A page's cells, or none where the reader declines the body.
    std::optional<PageCells> read_page(od::parser& parser, std::string_view body, RecordIds& ids);

  private:
    void order_record(std::size_t first);
    // Made part of the walk's visitor, as for CSV.
    [[gnu::always_inline]] inline bool read_cell(od::value& value, Scalar kind,
                                                 std::string_view token, CellMember& member,
                                                 Pick& pick);
    [[gnu::always_inline]] inline bool take_text(std::string_view raw, CellMember& member);
    bool make_text(std::string_view raw, CellMember& member);

    JsonWriter& json_;
    PaddedBody body_;
    std::vector<CellMember> members_;
    // Each record's members in name order (indices into `members_`, replaced ones left out), and
    // where each record's start.
    std::vector<std::uint32_t> written_;
    std::vector<std::size_t> record_starts_;
    MemberOrder order_;
    std::string names_;
    std::string texts_;
    // A container's JSON as the writer makes it.
    std::string json_text_;
    std::vector<NamedCell> cells_;
};

}  // namespace korvane::output::pages
