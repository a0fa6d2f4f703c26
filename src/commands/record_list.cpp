#include "commands/record_list.hpp"

#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "api/http_client.hpp"
#include "api/table_api.hpp"
#include "output/render.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;
using output::OutputFormat;

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
    return fmt::format("{} bytes", bytes);
}

CliError too_large(std::uint64_t records, std::uint64_t limit) {
    return CliError::unexpected(fmt::format(
        "the list is too large to hold until its last page: its {} records so far take more than "
        "{}; narrow the query, or read the list in parts with --limit and --offset",
        records, size_text(limit)));
}

// The formats whose pages are held as page texts (the others keep values or their own text).
std::optional<output::PageFormat> page_format(OutputFormat format) {
    switch (format) {
        case OutputFormat::Json:
            return output::PageFormat::Json;
        case OutputFormat::JsonLines:
            return output::PageFormat::JsonLines;
        case OutputFormat::Csv:
            return output::PageFormat::Csv;
        case OutputFormat::Yaml:
            return output::PageFormat::Yaml;
        default:
            return std::nullopt;
    }
}

}  // namespace

RecordListOutput::RecordListOutput(output::Streams& io, const util::Environment& env,
                                   const output::OutputSettings& out,
                                   std::optional<std::vector<std::string>> columns,
                                   std::string_view empty_text, std::uint64_t max_held)
    : io_(io), env_(env), out_(out), empty_text_(empty_text), max_held_(max_held) {
    if (!out_.machine) table_.emplace(std::move(columns));
}

RecordListOutput::~RecordListOutput() = default;

// CSV rows go under the header of the rows held so far where they fit it (as nearly every page
// does), else under their own, which widens the list's header.
const std::vector<std::string>* RecordListOutput::csv_header() const {
    return csv_.count() > 0 ? &csv_.header() : nullptr;
}

std::uint64_t RecordListOutput::held_bytes() const {
    switch (out_.format) {
        case OutputFormat::Human:
            return table_->held_bytes();
        case OutputFormat::Csv:
            return csv_.size();
        default:
            return held_.size();
    }
}

Result<void> RecordListOutput::after_page() {
    // Nothing is written before the last page, so no failed write would tell that the reader
    // has gone: ask, rather than read every remaining page for no one.
    io_.stop_if_stdout_closed();
    if (held_bytes() > max_held_) return fail(too_large(count_, max_held_));
    return {};
}

Result<void> RecordListOutput::add_page(std::span<const json> records) {
    if (auto format = page_format(out_.format)) {
        const bool terminal = io_.stdout_is_terminal();
        const std::vector<std::string>* header = csv_header();
        auto page = output::page_text(records, *format, header, buffer_, terminal);
        if (page.unknown_column) {
            header = nullptr;
            page = output::page_text(records, *format, nullptr, buffer_, terminal);
        }
        add_page_text(page, header);
    } else if (out_.format == OutputFormat::Human) {
        for (const json& record : records) table_->add(record);
        count_ += records.size();
    }
    return after_page();
}

void RecordListOutput::add_page_text(const output::PageText& page,
                                     const std::vector<std::string>* csv_header) {
    switch (out_.format) {
        case OutputFormat::Json:
            if (page.count > 0 && count_ > 0) held_.append(",\n");
            held_.append(page.text);
            break;
        case OutputFormat::Csv:
            csv_.add(page.text, csv_header ? *csv_header : page.header, page.count);
            break;
        default:
            held_.append(page.text);
            break;
    }
    count_ += page.count;
}

std::optional<output::PageText> RecordListOutput::read_raw(api::Response& response) {
    // CSV on a terminal shows controls as spaces, which only the decoded path does.
    const bool csv_on_terminal = out_.format == OutputFormat::Csv && io_.stdout_is_terminal();
    const auto format = page_format(out_.format);
    if (!format || !response.is_success() || csv_on_terminal) return std::nullopt;
    if (!raw_loaded_) {
        raw_ = output::make_raw_page_reader();
        raw_loaded_ = true;
    }
    if (!raw_) return std::nullopt;
    response.body.reserve(response.body.size() + output::kRawPadding);
    return raw_->read(response.body, *format, csv_header());
}

Result<api::PageSummary> RecordListOutput::add_record_page(api::Response& response,
                                                           const api::ApiClient& client) {
    if (auto page = read_raw(response)) {
        const std::vector<std::string>* header = csv_header();
        if (page->unknown_column) {
            header = nullptr;
            page = raw_->read(response.body, output::PageFormat::Csv, nullptr);
        }
        if (page) {
            add_page_text(*page, header);
            TRY(after_page());
            return api::PageSummary{page->count, std::move(page->first_sys_id),
                                    std::move(page->last_sys_id)};
        }
    }
    auto records = TRY(api::client::read_record_list(response, client));
    TRY(add_page(records));
    return api::client::record_page_summary(records);
}

namespace {

// Stops the requests of a list as soon as the reader of its piped stdout has gone: the pipe's
// writing end then polls as an error (and at no other time), and nothing is read from it. The
// stop is the broken pipe itself, which the list turns into the end a failed write gives.
class ReaderGone final : public util::StopSource {
  public:
    explicit ReaderGone(int fd) : fd_(fd) {}
    [[nodiscard]] int fd() const override { return fd_; }
    std::optional<util::Stop> check() override { return util::Stop::by_signal(SIGPIPE); }

  private:
    int fd_;
};

}  // namespace

Result<void> RecordListOutput::read(const std::function<Result<void>(const util::Wait&)>& pages) {
    util::Wait wait;
    std::optional<ReaderGone> reader_gone;
    if (auto fd = io_.stdout_pipe()) {
        reader_gone.emplace(*fd);
        wait.stops.push_back(&*reader_gone);
    }
    auto result = pages(wait);
    if (!result && result.error().stop() == util::Stop::by_signal(SIGPIPE)) {
        io_.stop_if_stdout_closed();
    }
    return result;
}

Result<void> RecordListOutput::finish() && {
    auto print = [this](std::string_view piece) { io_.write_stdout(piece); };
    switch (out_.format) {
        case OutputFormat::Human:
            table_->print(io_, env_, out_.colour, empty_text_);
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
            return held_.for_each_piece(print);
        case OutputFormat::Csv:
            return csv_.write(print, io_.stdout_is_terminal());
    }
    return {};
}

}  // namespace korvane::commands
