#include "output/csv_writer.hpp"

#include <cstddef>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "field/field.hpp"
#include "format/csv.hpp"
#include "format/json_text.hpp"
#include "output/held_csv.hpp"
#include "output/writers.hpp"
#include "util/text.hpp"

// CSV: a header row, the union of the rows' member names in byte order, and one row per record.

namespace korvane::output {
namespace {

using nlohmann::json;

constexpr std::size_t kCsvBuffer = 8192;

std::string compact(const json& value) { return format::json_text(value); }

// The rows are the elements of a "result" array (nothing at all is written for an empty one),
// else the "result" member, else the value itself.
void write_document(const json& value, CsvWriter& writer) {
    std::vector<const json*> rows;
    if (const json* list = result_array(value)) {
        if (list->empty()) return;
        for (const json& row : *list) rows.push_back(&row);
    } else if (value.is_object() && value.contains("result")) {
        rows.push_back(&*value.find("result"));
    } else {
        rows.push_back(&value);
    }
    std::set<std::string> names;
    for (const json* row : rows) {
        if (!row->is_object()) continue;
        for (const auto& [name, member] : row->items()) names.insert(name);
    }
    std::vector<std::string> headers(names.begin(), names.end());
    writer.write_record(headers);
    for (const json* row : rows) write_csv_records(writer, headers, *row);
    writer.flush();
}

// Rows go under the header of the rows held so far where they fit it (as nearly every page
// does), else under their own, which widens the list's header.
class CsvList final : public HeldList {
  public:
    explicit CsvList(bool terminal) : terminal_(terminal) {}

    void add(std::span<const json> records) override {
        const std::vector<std::string>* header = held_header();
        auto page = page_text(records, PageFormat::Csv, header, buffer_, terminal_);
        if (page.unknown_column) {
            header = nullptr;
            page = page_text(records, PageFormat::Csv, nullptr, buffer_, terminal_);
        }
        keep(page, header);
    }

    // On a terminal controls are shown as spaces, which only the decoded path does.
    [[nodiscard]] bool reads_raw_pages() const override { return !terminal_; }

    std::optional<PageText> add_body(RawPageReader& reader, std::string_view body) override {
        const std::vector<std::string>* header = held_header();
        auto page = reader.read(body, PageFormat::Csv, header, held_.room());
        if (page && page->unknown_column) {
            header = nullptr;
            page = reader.read(body, PageFormat::Csv, nullptr, held_.room());
        }
        if (page)
            held_.add_written(page->text.size(), header ? *header : page->header, page->count);
        return page;
    }

    [[nodiscard]] std::uint64_t count() const override { return held_.count(); }
    [[nodiscard]] std::uint64_t held_bytes() const override { return held_.size(); }

    [[nodiscard]] Result<void> print(const Printer& printer) const override {
        console::Streams& io = printer.io;
        return held_.write([&io](std::string_view piece) { io.write_stdout(piece); }, terminal_);
    }

  private:
    [[nodiscard]] const std::vector<std::string>* held_header() const {
        return held_.count() > 0 ? &held_.header() : nullptr;
    }

    void keep(const PageText& page, const std::vector<std::string>* header) {
        held_.add(page.text, header ? *header : page.header, page.count);
    }

    bool terminal_;
    HeldCsv held_;
    std::string buffer_;
};

class CsvFormat final : public MachineWriter {
  public:
    void document(const json& value, const Sink& sink, bool terminal) const override {
        CsvWriter writer(sink, terminal);
        write_document(value, writer);
    }

    [[nodiscard]] std::unique_ptr<HeldList> list(bool terminal,
                                                 std::optional<std::vector<std::string>>,
                                                 std::string_view) const override {
        return std::make_unique<CsvList>(terminal);
    }

    // A watch is a stream, which a header over every row cannot be.
    [[nodiscard]] bool streams() const override { return false; }
};

const CsvFormat kWriter;

}  // namespace

const Writer& csv_writer() { return kWriter; }

CsvWriter::CsvWriter(Sink sink, bool terminal) : sink_(std::move(sink)), terminal_(terminal) {
    buffer_.reserve(kCsvBuffer);
}

void CsvWriter::write_record(std::span<const std::string> fields) {
    if (fields.empty() || (fields.size() == 1 && fields.front().empty())) {
        buffer_ += "\"\"";
    } else {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) buffer_ += ',';
            // The field itself unless it has to be made safe: a copy of a huge field is costly.
            std::string storage;
            format::append_csv_field(buffer_, terminal_
                                                  ? util::terminal_safe_view(fields[i], storage)
                                                  : std::string_view(fields[i]));
        }
    }
    buffer_ += '\n';
    if (buffer_.size() >= kCsvBuffer) flush();
}

void CsvWriter::flush() {
    if (buffer_.empty()) return;
    // Cleared first: if the sink throws, the writer holds nothing that could be written twice.
    std::string chunk = std::exchange(buffer_, {});
    buffer_.reserve(kCsvBuffer);
    sink_(chunk);
}

std::string csv_cell(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "";
        case json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::object:
            if (auto text = field::text(value, field::Prefer::Display)) return std::string(*text);
            return compact(value);
        default:
            return compact(value);
    }
}

void write_csv_records(CsvWriter& writer, std::span<const std::string> headers, const json& row) {
    std::vector<std::string> fields;
    fields.reserve(headers.size());
    for (const std::string& name : headers) {
        auto it = row.is_object() ? row.find(name) : row.end();
        fields.push_back(row.is_object() && it != row.end() ? csv_cell(*it) : std::string());
    }
    writer.write_record(fields);
}

}  // namespace korvane::output
