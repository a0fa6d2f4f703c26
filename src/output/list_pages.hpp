#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/cell_value.hpp"
#include "output/text_room.hpp"

// The text of one page of a record list in the machine formats that can be written page by
// page, made in two ways that give the same bytes: from decoded records, and straight from the
// bytes of a Table API page (members and values copied through, no JSON value built). The raw
// reader lives in a module of its own together with the JSON scanner it needs (and the shared
// C++ runtime the scanner brings), so that nothing but a list pays for loading them.

namespace korvane::output {

/// The formats whose list text is made page by page.
enum class PageFormat : std::uint8_t {
    /// Each record as it stands in the pretty list envelope `{"count": n, "result": [...]}`
    /// (four spaces deep), records joined by ",\n", nothing before the first or after the last.
    Json,
    /// One compact line per record.
    JsonLines,
    /// One CSV row per record (`write_csv_records`), under a header.
    Csv,
    /// Each record as it stands under `result:` in the YAML list envelope
    /// (`format::to_yaml_list_item`), one after another.
    Yaml,
};

/// One page's text.
struct PageText {
    /// Valid until the buffer, room or reader that made it is used again.
    std::string_view text;
    std::uint64_t count = 0;
    /// Csv without a given header: the page's member names in byte order, which the rows were
    /// written under.
    std::vector<std::string> header;
    /// Csv: the first member name (by record, then by name) that the given header lacks; `text`
    /// is then empty.
    std::optional<std::string> unknown_column;
    /// Set by the raw reader only: the sys_id of the page's first and of its last record, as
    /// `field::record_sys_id` reads it from the decoded record (none where it finds none).
    std::optional<std::string> first_sys_id;
    std::optional<std::string> last_sys_id;
};

/// The page text of decoded records, made in `buffer`. For Csv the rows go under `csv_header`
/// when given, else under the page's own member names (the union over its records that are
/// objects; other records give empty fields). `terminal`: Csv fields are written as they are
/// shown on a terminal (controls as spaces) instead of byte for byte.
PageText page_text(std::span<const nlohmann::json> records, PageFormat format,
                   const std::vector<std::string>* csv_header, std::string& buffer,
                   bool terminal = false);

/// One page's records as the cells of a human table (see `RawPageReader::read_cells`).
struct PageCells {
    std::uint64_t count = 0;
    /// The members of every record, record after record; valid until the reader is used again.
    std::span<const NamedCell> members;
    /// Where each record's members start in `members`, and after them where the last one's end.
    std::span<const std::size_t> starts;
    /// The sys_id of the page's first and of its last record, as `field::record_sys_id` reads it
    /// from the decoded record (none where it finds none).
    std::optional<std::string> first_sys_id;
    std::optional<std::string> last_sys_id;

    /// The members of record `r`, as `RecordListTable::add_cells` takes them.
    [[nodiscard]] std::span<const NamedCell> record(std::size_t r) const {
        return members.subspan(starts[r], starts[r + 1] - starts[r]);
    }
};

/// The bytes that must be readable after the end of a body handed to the raw reader.
inline constexpr std::size_t kRawPadding = 64;

/// Reads page bodies one after another, keeping its buffers between them.
class RawPageReader {
  public:
    virtual ~RawPageReader() = default;

    /// The page text of a body `{"result": [...]}`: byte for byte what `page_text` gives for the
    /// records the body decodes to, with the first and last records' sys_id. None for whatever the
    /// reader leaves to the decoder: another envelope (other members, the array form), a number
    /// that is not an integer of at most 18 digits, nesting deeper than 32 levels, for Csv a record
    /// that is not an object, and every text that is not JSON; the caller then decodes the body,
    /// which gives the same text or the decoding error. Yaml declines nothing more: every string
    /// and name the reader takes is written by the rule `format::to_yaml` writes it by. `body` must
    /// be followed by `kRawPadding` readable bytes (a string's spare capacity).
    virtual std::optional<PageText> read(std::string_view body, PageFormat format,
                                         const std::vector<std::string>* csv_header) = 0;
    /// The same, with the page's text written in `room` instead of the reader's own: `text` views
    /// it there, where the room's owner takes it in (or not, where the reader declines the body
    /// or Csv names an unknown column).
    virtual std::optional<PageText> read(std::string_view body, PageFormat format,
                                         const std::vector<std::string>* csv_header,
                                         TextRoom& room) = 0;

    /// The human table's cells of a body `{"result": [...]}` whose records are all objects: each
    /// record's members in byte order of their names, the last of a repeated name kept, and
    /// each member's value as `cell_value` describes the decoded one (the same kind and text), with
    /// the first and last records' sys_id. None where `read` declines the body, and for a record
    /// that is not an object; the caller then decodes the body. `body` as for `read`.
    virtual std::optional<PageCells> read_cells(std::string_view body) = 0;
};

/// The page reader module's reader, or none when the module cannot be loaded (every page is then
/// decoded).
std::unique_ptr<RawPageReader> make_raw_page_reader();

}  // namespace korvane::output

/// The page reader module's entry point behind `make_raw_page_reader` (output/pages/reader.cpp).
extern "C" __attribute__((visibility("default"))) std::unique_ptr<korvane::output::RawPageReader>
korvane_make_raw_page_reader();
