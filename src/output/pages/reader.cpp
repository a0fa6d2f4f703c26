// The raw page reader: one walk over a page's records (scan.hpp) and a writer per format
// (writers.hpp). It is linked into the page reader module, never into the program itself.

#include <memory>
#include <optional>

#include "output/list_pages.hpp"
#include "output/pages/writers.hpp"
#include "output/text_room.hpp"

namespace korvane::output::pages {
namespace {

// The page text of `count` records, or none.
std::optional<PageText> counted(std::optional<std::uint64_t> count) {
    if (!count) return std::nullopt;
    PageText page;
    page.count = *count;
    return page;
}

// One instance serves page after page: the parser, the id tokens and the writers are members
// shared by `read` and `read_cells`, so a call overwrites the state the previous one left and two
// calls must not overlap.
class SimdPageReader final : public RawPageReader {
  public:
    std::optional<PageText> read(std::string_view body, PageFormat format,
                                 const std::vector<std::string>* csv_header) override {
        return read(body, format, csv_header, own_room_);
    }
    std::optional<PageText> read(std::string_view body, PageFormat format,
                                 const std::vector<std::string>* csv_header,
                                 TextRoom& room) override;
    std::optional<PageCells> read_cells(std::string_view body) override {
        return cells_.read_page(parser_, body, ids_);
    }

  private:
    od::parser parser_;
    StringRoom own_room_;
    RecordIds ids_;
    JsonWriter json_;
    // Must stay declared after `json_`: members are initialised in declaration order, and this
    // writer and `cells_` are both constructed from it.
    CsvWriter csv_{json_};
    YamlWriter yaml_;
    CellReader cells_{json_};
};

std::optional<PageText> SimdPageReader::read(std::string_view body, PageFormat format,
                                             const std::vector<std::string>* csv_header,
                                             TextRoom& room) {
    PageOut out(room);
    // Stays none when the writer declines or `format` matches no case.
    std::optional<PageText> page;
    switch (format) {
        case PageFormat::Json:
            page = counted(json_.write_page(parser_, body, true, out, ids_));
            break;
        case PageFormat::JsonLines:
            page = counted(json_.write_page(parser_, body, false, out, ids_));
            break;
        case PageFormat::Csv:
            // The CSV writer yields a `PageText` itself, so its result does not pass through
            // `counted`.
            page = csv_.write_page(parser_, body, csv_header, out, ids_);
            break;
        case PageFormat::Yaml:
            page = counted(yaml_.write_page(parser_, body, out, ids_));
            break;
    }
    // A writer may decline midway; leaving here means neither its partial output nor its ids are
    // handed on.
    if (!page) return std::nullopt;
    page->text = out.text();
    // `ids_` holds views into `body`, decoded here into strings of their own while `body` is still
    // alive. With one record both ids are equal; with `"result": []` both are none.
    page->first_sys_id = ids_.first();
    page->last_sys_id = ids_.last();
    return page;
}

}  // namespace
}  // namespace korvane::output::pages

std::unique_ptr<korvane::output::RawPageReader> korvane_make_raw_page_reader() {
    return std::make_unique<korvane::output::pages::SimdPageReader>();
}
