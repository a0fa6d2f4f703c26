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

#include "console/settings.hpp"
#include "console/streams.hpp"
#include "output/list_pages.hpp"
#include "output/writer.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"
#include "util/wait.hpp"

namespace korvane::output {

/// The most bytes a list holds before it is printed: well above what a real instance's lists
/// print (a million incidents are about 0.3 GB of JSON with the default fields, 0.9 GB with
/// every field), and below a workstation's memory, so that an instance that never stops sending
/// new pages ends the read with an error rather than the program's memory.
inline constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{4} << 30;

/// A record list gathered page by page and printed once its last page has arrived, byte for
/// byte as the whole list at once: a page that fails ends the command with nothing on stdout.
/// It holds only what its format's writer prints (see `HeldList`), never the decoded values.
class RecordList {
  public:
    /// `columns`: the human table's columns (else the record table's defaults); `empty_text` is
    /// printed, with a line feed, instead of a human table of no records. `max_held`: the most
    /// bytes the list may hold. The human table is as wide as `output::table_width(env, io)`
    /// says when it is printed.
    RecordList(console::Streams& io, const util::Environment& env,
               const console::OutputSettings& out, std::optional<std::vector<std::string>> columns,
               std::string_view empty_text, std::uint64_t max_held = kMaxHeldBytes);
    ~RecordList();
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    /// Adds records after those of earlier pages. Unexpected "the list is too large to hold
    /// until its last page: its {n} records so far take more than {limit}; narrow the query, or
    /// read the list in parts with --limit and --offset" once it holds more than `max_held`
    /// bytes (the printed text, or for the human table its cells). When stdout is a pipe whose
    /// reader has gone away, the run ends as a broken pipe does (it does not return), so that no
    /// further page is asked for.
    Result<void> add_page(std::span<const nlohmann::json> records);

    /// Adds the records of a successful Table API page body straight from its bytes, where the
    /// format's list and the page reader module can; none when the body is left to the decoder
    /// (then nothing is added). The errors are those of `add_page`.
    Result<std::optional<PageText>> add_body(std::string& body);

    /// Runs a paged read, handing it the wait options to use for its requests: when stdout is a
    /// pipe, they abandon a request as soon as the pipe's reader goes away, and the run then
    /// ends as a broken pipe does (exit 0, nothing more requested). Otherwise the read's result.
    Result<void> read(const std::function<Result<void>(const util::Wait&)>& pages);

    [[nodiscard]] std::uint64_t count() const { return held_->count(); }

    /// Prints the list: the envelope, the JSON lines, the CSV header and rows, or the human table
    /// (or the empty text). A failed stdout write does not return; the error is that of reading
    /// the held text back (see `output::HeldText`, `output::HeldCsv`).
    [[nodiscard]] Result<void> finish() &&;

  private:
    Result<void> after_page();

    console::Streams& io_;
    const util::Environment& env_;
    console::OutputSettings out_;
    std::uint64_t max_held_;
    std::unique_ptr<HeldList> held_;
    std::unique_ptr<RawPageReader> raw_;
    bool raw_loaded_ = false;
};

}  // namespace korvane::output
