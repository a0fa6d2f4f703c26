/*
 * Chooses the writer for an output format and supplies what the machine formats have in common.
 * Records and watch events are first shaped as JSON values, then given to the format's own
 * document or text routine. Lists are kept as finished text: decoded records and raw page bodies
 * both end up in the same held text, with one shared record count.
 */
#include "output/writer.hpp"

#include <cstdlib>
#include <utility>

#include "format/json_text.hpp"
#include "output/writers.hpp"

namespace korvane::output {

using nlohmann::json;

const Writer& writer_for(console::OutputFormat format) {
    switch (format) {
        case console::OutputFormat::Human:
            return human_writer();
        case console::OutputFormat::Json:
            return json_writer();
        case console::OutputFormat::JsonLines:
            return json_lines_writer();
        case console::OutputFormat::Yaml:
            return yaml_writer();
        case console::OutputFormat::Csv:
            return csv_writer();
    }
    std::abort();
}

// The pointer leads into `value`, so it is good only while that value lives unchanged.
const json* result_array(const json& value) {
    if (!value.is_object()) return nullptr;
    auto it = value.find("result");
    if (it == value.end() || !it->is_array()) return nullptr;
    return &*it;
}

json watch_event_document(const WatchEvent& event) {
    return json{{"changes", event.changes},
                {"event", event.record ? "snapshot" : "change"},
                {"incident", event.incident},
                {"poll", event.poll},
                {"record", event.record ? *event.record : json(nullptr)}};
}

void MachineWriter::record(const Printer& printer, json record) const {
    json envelope = json::object();
    envelope["result"] = std::move(record);
    console::Streams& io = printer.io;
    document(
        envelope, [&io](std::string_view bytes) { io.write_stdout(bytes); },
        io.stdout_is_terminal());
}

std::string MachineWriter::watch_event(const console::OutputSettings& /*settings*/,
                                       const WatchEvent& event, std::size_t /*width*/) const {
    return format::json_text(watch_event_document(event)) + "\n";
}

// The count grows even when a page prints no text, while the separator goes only between two
// texts.
void PageTextList::add(std::span<const json> records) {
    const PageText page = page_text(records, format_, nullptr, buffer_);
    if (!page.text.empty()) {
        if (held_.size() > 0) held_.append(separator());
        held_.append(page.text);
    }
    count_ += page.count;
}

// The reader writes directly behind the held text, so the separator has to be in place before the
// read. With 100 bytes held and a one-byte separator, the page starts at byte 101.
std::optional<PageText> PageTextList::add_body(RawPageReader& reader, std::string_view body) {
    const std::uint64_t held = held_.size();
    if (held > 0) held_.append(separator());
    auto page = reader.read(body, format_, nullptr, held_);
    if (page && !page->text.empty()) {
        held_.keep_written(page->text.size());
    } else {
        // Also takes the separator back when the page was empty or left to the decoder.
        held_.truncate(held);
    }
    if (page) count_ += page->count;
    return page;
}

}  // namespace korvane::output
