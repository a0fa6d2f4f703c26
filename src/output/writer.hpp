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

#include "console/settings.hpp"
#include "console/streams.hpp"
#include "output/list_pages.hpp"
#include "output/sink.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// One writer per output format: everything a format prints (a document, a record, a list held
// from pages, a watch event) is written by that format's writer, and `writer_for` is the one
// place that picks it. A new format is a new writer and a case there.

namespace korvane::output {

/// Where and how a run prints.
struct Printer {
    console::Streams& io;
    const util::Environment& env;
    const console::OutputSettings& settings;
};

/// One event of an incident watch: the first (with the record) or a change.
struct WatchEvent {
    std::string_view incident;
    std::uint64_t poll = 0;
    /// The array of {field, before, after} objects, empty for the first event.
    const nlohmann::json& changes;
    /// The record, for the first event only.
    const nlohmann::json* record = nullptr;
};

/// A record list held page by page, printed once its last page has arrived. It holds only what
/// its format prints, never the decoded records.
class HeldList {
  public:
    virtual ~HeldList() = default;

    /// Adds decoded records after those held.
    virtual void add(std::span<const nlohmann::json> records) = 0;

    /// Whether pages can be read straight from their bodies (see `add_body`).
    [[nodiscard]] virtual bool reads_raw_pages() const { return false; }
    /// Adds the records of a Table API page body read by `reader` (see `RawPageReader::read`,
    /// whose padding rule holds for `body`), or none when the reader leaves the body to the
    /// decoder; nothing is added then.
    virtual std::optional<PageText> add_body(RawPageReader& reader, std::string_view body) {
        (void)reader;
        (void)body;
        return std::nullopt;
    }

    [[nodiscard]] virtual std::uint64_t count() const = 0;
    /// About the memory held: the printed text, or for the human table its cells.
    [[nodiscard]] virtual std::uint64_t held_bytes() const = 0;

    /// Prints the list. A failed stdout write does not return; the error is that of reading the
    /// held text back.
    [[nodiscard]] virtual Result<void> print(const Printer& printer) const = 0;
};

/// What one output format prints.
class Writer {
  public:
    /// One value as a whole document, handed to `sink` complete (so a failed write never
    /// leaves half a document behind a whole one); `terminal`: stdout is a terminal.
    virtual void document(const nlohmann::json& value, const Sink& sink, bool terminal) const = 0;

    /// Prints one record: the machine formats the document {"result": record}, the human table
    /// the FIELD / VALUE table of an object (the cell text of any other value). A failed stdout
    /// write does not return.
    virtual void record(const Printer& printer, nlohmann::json record) const = 0;

    /// An empty list to hold pages in, to be printed where `terminal` says whether stdout is a
    /// terminal. `columns`: the human table's columns (else the record table's defaults);
    /// `empty_text`: what the human table prints, with a line feed, for no records.
    [[nodiscard]] virtual std::unique_ptr<HeldList> list(
        bool terminal, std::optional<std::vector<std::string>> columns,
        std::string_view empty_text) const = 0;

    /// Whether the format can print a watch's events one by one as they happen.
    [[nodiscard]] virtual bool streams() const { return true; }
    /// The text of one watch event; `width` is the human table's.
    [[nodiscard]] virtual std::string watch_event(const console::OutputSettings& settings,
                                                  const WatchEvent& event,
                                                  std::size_t width) const = 0;

  protected:
    Writer() = default;
    ~Writer() = default;
};

/// The writer of a format.
const Writer& writer_for(console::OutputFormat format);

}  // namespace korvane::output
