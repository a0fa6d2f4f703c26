#include "commands/record_list.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "api/http_client.hpp"
#include "api/table_api.hpp"
#include "output/render.hpp"
#include "output/yaml.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;
using output::OutputFormat;

CliError unknown_column(std::string_view name) {
    return CliError::unexpected(fmt::format(
        "CSV output cannot add the field `{}`: it first appears on a later page, after the "
        "header was written; name the fields with --fields, or choose another output format",
        name));
}

// The formats whose pages are written as page texts (the others keep values or their own text).
std::optional<output::PageFormat> page_format(OutputFormat format) {
    switch (format) {
        case OutputFormat::Json:
            return output::PageFormat::Json;
        case OutputFormat::JsonLines:
            return output::PageFormat::JsonLines;
        case OutputFormat::Csv:
            return output::PageFormat::Csv;
        default:
            return std::nullopt;
    }
}

}  // namespace

RecordListOutput::RecordListOutput(output::Streams& io, const output::OutputSettings& out,
                                   std::optional<std::vector<std::string>> columns,
                                   std::string_view empty_text)
    : io_(io), out_(out), empty_text_(empty_text) {
    if (!out_.machine) table_.emplace(std::move(columns));
}

RecordListOutput::~RecordListOutput() = default;

void RecordListOutput::keep_page_text(std::string_view text, std::uint64_t records) {
    if (records == 0) return;
    if (out_.format == OutputFormat::Json && count_ > 0) held_.append(",\n");
    held_.append(text);
}

void RecordListOutput::write_csv_header(const std::vector<std::string>& header) {
    csv_header_ = header;
    std::string text;
    output::CsvWriter writer([&text](std::string_view bytes) { text += bytes; },
                             io_.stdout_is_terminal());
    writer.write_record(header);
    writer.flush();
    io_.write_stdout(text);
}

Result<void> RecordListOutput::add_page(std::span<const json> records) {
    if (auto format = page_format(out_.format)) {
        return add_page_text(output::page_text(records, *format,
                                               csv_header_ ? &*csv_header_ : nullptr, buffer_,
                                               io_.stdout_is_terminal()));
    }
    if (out_.format == OutputFormat::Human) {
        for (const json& record : records) table_->add(record);
    } else {
        std::string text;
        for (const json& record : records) {
            // A record can be huge: the first is taken as it is, not copied.
            if (text.empty()) {
                text = output::to_yaml_list_item(record);
            } else {
                text += output::to_yaml_list_item(record);
            }
        }
        keep_page_text(text, records.size());
    }
    count_ += records.size();
    return {};
}

Result<void> RecordListOutput::add_page_text(const output::PageText& page) {
    if (page.unknown_column) return fail(unknown_column(*page.unknown_column));
    switch (out_.format) {
        case OutputFormat::Json:
            keep_page_text(page.text, page.count);
            break;
        case OutputFormat::Csv:
            if (page.count == 0) break;
            if (!csv_header_) write_csv_header(page.header);
            [[fallthrough]];
        default:
            // Each page reaches the reader as soon as it is written.
            io_.write_stdout(page.text);
            io_.flush_stdout();
            break;
    }
    count_ += page.count;
    return {};
}

Result<std::uint64_t> RecordListOutput::add_record_page(api::Response& response,
                                                        const api::ApiClient& client) {
    // CSV on a terminal shows controls as spaces, which only the decoded path does.
    const bool csv_on_terminal = out_.format == OutputFormat::Csv && io_.stdout_is_terminal();
    if (auto format = page_format(out_.format);
        format && response.is_success() && !csv_on_terminal) {
        if (!raw_loaded_) {
            raw_ = output::make_raw_page_reader();
            raw_loaded_ = true;
        }
        if (raw_) {
            response.body.reserve(response.body.size() + output::kRawPadding);
            auto page = raw_->read(response.body, *format, csv_header_ ? &*csv_header_ : nullptr);
            if (page) {
                TRY(add_page_text(*page));
                return page->count;
            }
        }
    }
    auto records = TRY(api::client::read_record_list(response, client));
    TRY(add_page(records));
    return records.size();
}

Result<void> RecordListOutput::read(
    const std::function<Result<void>(const api::WaitOptions&)>& pages) {
    api::WaitOptions wait;
    if (auto fd = io_.stdout_pipe()) {
        wait.extra_fds = {*fd};
        // The pipe wakes the wait only when its reader has gone; nothing is read from it.
        wait.on_wake = [](std::span<const int> ready) {
            return ready.empty() ? api::Wake::GoOn : api::Wake::Abandon;
        };
        wait.poll_interval = std::chrono::seconds(1);
    }
    auto result = pages(wait);
    if (!result && api::is_cancelled(result.error())) io_.stop_if_stdout_closed();
    return result;
}

Result<void> RecordListOutput::finish() && {
    auto print = [this](std::string_view piece) { io_.write_stdout(piece); };
    switch (out_.format) {
        case OutputFormat::Human:
            table_->print(io_, out_.colour, empty_text_);
            return {};
        case OutputFormat::Json:
            if (count_ == 0) {
                io_.write_stdout("{\n  \"count\": 0,\n  \"result\": []\n}\n");
                return {};
            }
            io_.print_stdout("{{\n  \"count\": {},\n  \"result\": [\n", count_);
            TRY(held_.for_each_piece(print));
            io_.write_stdout("\n  ]\n}\n");
            return {};
        case OutputFormat::Yaml:
            if (count_ == 0) {
                io_.write_stdout("count: 0\nresult: []\n");
                return {};
            }
            io_.print_stdout("count: {}\nresult:\n", count_);
            return held_.for_each_piece(print);
        case OutputFormat::JsonLines:
        case OutputFormat::Csv:
            return {};
    }
    return {};
}

}  // namespace korvane::commands
