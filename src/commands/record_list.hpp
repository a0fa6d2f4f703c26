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
#include "api/pages.hpp"
#include "api/transport.hpp"
#include "output/held_csv.hpp"
#include "output/held_text.hpp"
#include "output/list_pages.hpp"
#include "output/settings.hpp"
#include "output/streams.hpp"
#include "output/table.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

namespace korvane::commands {

/// The most bytes a list holds before it is printed: well above what a real instance's lists
/// print (a million incidents are about 0.3 GB of JSON with the default fields, 0.9 GB with
/// every field), and below a workstation's memory, so that an instance that never stops sending
/// new pages ends the read with an error rather than the program's memory.
inline constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{4} << 30;

/// A record list gathered page by page and printed once its last page has arrived, byte for
/// byte as `emit_record_list` prints the whole list: a page that fails ends the command with
/// nothing on stdout. It holds only what the format prints, never the decoded values:
/// - JSON, JSON lines and YAML keep each page as its final text (in a `output::HeldText`);
/// - CSV keeps each page's rows as written under that page's header (`output::HeldCsv`), since
///   the list's header is the union of the member names of all its records;
/// - the human table keeps the cell texts of its columns.
/// Table API pages in JSON, JSON lines and CSV, and the human table's cells, are read straight
/// from the body's bytes where the page reader module can (see `output::RawPageReader`);
/// everything else is decoded.
class RecordListOutput {
  public:
    /// `columns`: the human table's columns (else the record table's defaults); `empty_text` is
    /// printed, with a line feed, instead of a human table of no records. `max_held`: the most
    /// bytes the list may hold. The human table is as wide as `output::table_width(env, io)`
    /// says when it is printed.
    RecordListOutput(output::Streams& io, const util::Environment& env,
                     const output::OutputSettings& out,
                     std::optional<std::vector<std::string>> columns, std::string_view empty_text,
                     std::uint64_t max_held = kMaxHeldBytes);
    ~RecordListOutput();
    RecordListOutput(const RecordListOutput&) = delete;
    RecordListOutput& operator=(const RecordListOutput&) = delete;

    /// Adds records after those of earlier pages. Unexpected "the list is too large to hold
    /// until its last page: its {n} records so far take more than {limit}; narrow the query, or
    /// read the list in parts with --limit and --offset" once it holds more than `max_held`
    /// bytes (the printed text, or for the human table its cells). When stdout is a pipe whose
    /// reader has gone away, the run ends as a broken pipe does (it does not return), so that no
    /// further page is asked for.
    Result<void> add_page(std::span<const nlohmann::json> records);

    /// Adds the records of a Table API page response (a `PageHandler`): read from the body for
    /// JSON, JSON lines, CSV and the human table where the raw reader takes the body, else decoded
    /// with `api::client::read_record_list`. Returns what the page held; errors are the decoding
    /// error and those of `add_page`.
    Result<api::PageSummary> add_record_page(api::Response& response, const api::ApiClient& client);

    /// Runs a paged read, handing it the wait options to use for its requests: when stdout is a
    /// pipe, they abandon a request as soon as the pipe's reader goes away, and the run then
    /// ends as a broken pipe does (exit 0, nothing more requested). Otherwise the read's result.
    Result<void> read(const std::function<Result<void>(const util::Wait&)>& pages);

    [[nodiscard]] std::uint64_t count() const { return count_; }

    /// Prints the list: the envelope, the JSON lines, the CSV header and rows, or the human table
    /// (or the empty text). A failed stdout write does not return; the error is that of reading
    /// the held text back (see `output::HeldText`, `output::HeldCsv`).
    [[nodiscard]] Result<void> finish() &&;

  private:
    std::optional<output::PageText> read_raw(api::Response& response);
    std::optional<output::PageCells> read_raw_cells(api::Response& response);
    /// The page reader module's reader, loaded on first use; none when it cannot be loaded.
    output::RawPageReader* raw_reader();
    void add_page_text(const output::PageText& page, const std::vector<std::string>* csv_header);
    Result<void> after_page();
    [[nodiscard]] std::uint64_t held_bytes() const;
    [[nodiscard]] const std::vector<std::string>* csv_header() const;

    output::Streams& io_;
    const util::Environment& env_;
    output::OutputSettings out_;
    std::string empty_text_;
    std::uint64_t max_held_;
    std::uint64_t count_ = 0;
    /// JSON, JSON lines and YAML: the records as they stand in the output.
    output::HeldText held_;
    output::HeldCsv csv_;
    std::optional<output::RecordListTable> table_;
    std::string buffer_;
    std::unique_ptr<output::RawPageReader> raw_;
    bool raw_loaded_ = false;
};

}  // namespace korvane::commands
