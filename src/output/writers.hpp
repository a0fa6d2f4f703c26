#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/held_text.hpp"
#include "output/list_pages.hpp"
#include "output/writer.hpp"

// What the writers of the formats share; only output/'s writer files include this.

namespace korvane::output {

const Writer& json_writer();
const Writer& json_lines_writer();
const Writer& yaml_writer();
const Writer& csv_writer();
const Writer& human_writer();

/// The "result" member of an object when it is an array, else none.
const nlohmann::json* result_array(const nlohmann::json& value);

/// The machine formats' watch event: {"changes", "event" ("snapshot" with the record, else
/// "change"), "incident", "poll", "record" (null for a change)}.
nlohmann::json watch_event_document(const WatchEvent& event);

/// What the machine formats have in common: a record is the document {"result": record}, and a
/// watch event one compact JSON line (`watch_event_document`).
class MachineWriter : public Writer {
  public:
    void record(const Printer& printer, nlohmann::json record) const override;
    [[nodiscard]] std::string watch_event(const console::OutputSettings& settings,
                                          const WatchEvent& event,
                                          std::size_t width) const override;

  protected:
    MachineWriter() = default;
    ~MachineWriter() = default;
};

/// A list held as the text its pages print in a `PageFormat`, one page after another; a page read
/// from its body is written straight after the pages held.
class PageTextList : public HeldList {
  public:
    explicit PageTextList(PageFormat format) : format_(format) {}

    void add(std::span<const nlohmann::json> records) override;
    [[nodiscard]] bool reads_raw_pages() const override { return true; }
    std::optional<PageText> add_body(RawPageReader& reader, std::string_view body) override;
    [[nodiscard]] std::uint64_t count() const override { return count_; }
    [[nodiscard]] std::uint64_t held_bytes() const override { return held_.size(); }

  protected:
    /// What stands between the texts of two pages (by default nothing).
    [[nodiscard]] virtual std::string_view separator() const { return {}; }

    HeldText held_;

  private:
    PageFormat format_;
    std::uint64_t count_ = 0;
    std::string buffer_;
};

}  // namespace korvane::output
