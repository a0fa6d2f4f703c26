#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/transport.hpp"
#include "output/held_text.hpp"
#include "output/list_pages.hpp"
#include "output/settings.hpp"
#include "output/streams.hpp"
#include "record/table.hpp"
#include "util/cli_error.hpp"

namespace korvane::commands {

/// A record list printed while its pages arrive, byte for byte as `emit_record_list` prints the
/// whole list, holding only what the format needs:
/// - JSON lines and CSV are written page by page, CSV under the header that the first page with
///   records gives (its member names), so a long `--all` read holds one page at a time;
/// - the JSON and YAML envelopes begin with the count, so they keep each page as its final text
///   and print once the list is complete;
/// - the human table keeps the cell texts of its columns.
/// Table API pages in JSON, JSON lines and CSV are written straight from the body's bytes where
/// the network module can (see `output::RawPageReader`); everything else is decoded.
class RecordListOutput {
  public:
    /// `columns`: the human table's columns (else the record table's defaults); `empty_text` is
    /// printed, with a line feed, instead of a human table of no records.
    RecordListOutput(output::Streams& io, const output::OutputSettings& out,
                     std::optional<std::vector<std::string>> columns, std::string_view empty_text);
    ~RecordListOutput();
    RecordListOutput(const RecordListOutput&) = delete;
    RecordListOutput& operator=(const RecordListOutput&) = delete;

    /// Adds records after those of earlier pages (and writes them, for JSON lines and CSV).
    /// Unexpected "CSV output cannot add the field `{name}`: ..." when a record has a member that
    /// the CSV header already written lacks. A failed stdout write does not return.
    Result<void> add_page(std::span<const nlohmann::json> records);

    /// Adds the records of a Table API page response (a `PageHandler`): written from the body
    /// for JSON, JSON lines and CSV where the raw reader takes the body, else decoded with
    /// `api::client::read_record_list`. Returns the number of records; errors are the decoding
    /// error and those of `add_page`.
    Result<std::uint64_t> add_record_page(api::Response& response, const api::ApiClient& client);

    /// Runs a paged read, handing it the wait options to use for its requests: when stdout is a
    /// pipe, they abandon a request as soon as the pipe's reader goes away, and the run then
    /// ends as a broken pipe does (exit 0, nothing more requested). Otherwise the read's result.
    Result<void> read(const std::function<Result<void>(const util::Wait&)>& pages);

    [[nodiscard]] std::uint64_t count() const { return count_; }

    /// Prints what is still held: the JSON or YAML envelope, or the human table (or the empty
    /// text). A failed stdout write does not return; the error is that of reading the held text
    /// back (see `output::HeldText`).
    [[nodiscard]] Result<void> finish() &&;

  private:
    Result<void> add_page_text(const output::PageText& page);
    void write_csv_header(const std::vector<std::string>& header);
    void keep_page_text(std::string_view text, std::uint64_t records);

    output::Streams& io_;
    output::OutputSettings out_;
    std::string empty_text_;
    std::uint64_t count_ = 0;
    /// JSON and YAML: the records as they stand in the envelope.
    output::HeldText held_;
    /// CSV: the header once written.
    std::optional<std::vector<std::string>> csv_header_;
    std::optional<record::RecordListTable> table_;
    std::string buffer_;
    std::unique_ptr<output::RawPageReader> raw_;
    bool raw_loaded_ = false;
};

}  // namespace korvane::commands
