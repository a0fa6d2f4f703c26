#include "output/record_list.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <utility>

namespace korvane::output {
namespace {

using nlohmann::json;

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

RecordList::RecordList(console::Streams& io, const util::Environment& env,
                       const console::OutputSettings& out,
                       std::optional<std::vector<std::string>> columns, std::string_view empty_text,
                       std::uint64_t max_held)
    : io_(io),
      env_(env),
      out_(out),
      max_held_(max_held),
      held_(writer_for(out.format).list(io.stdout_is_terminal(), std::move(columns), empty_text)) {}

RecordList::~RecordList() = default;

Result<void> RecordList::after_page() {
    // Nothing is written before the last page, so no failed write would tell that the reader
    // has gone: ask, rather than read every remaining page for no one.
    io_.stop_if_stdout_closed();
    if (held_->held_bytes() > max_held_) return fail(too_large(held_->count(), max_held_));
    return {};
}

Result<void> RecordList::add_page(std::span<const json> records) {
    held_->add(records);
    return after_page();
}

Result<std::optional<PageText>> RecordList::add_body(std::string& body) {
    if (!held_->reads_raw_pages()) return std::optional<PageText>();
    if (!raw_loaded_) {
        raw_ = make_raw_page_reader();
        raw_loaded_ = true;
    }
    if (!raw_) return std::optional<PageText>();
    body.reserve(body.size() + kRawPadding);
    auto page = held_->add_body(*raw_, body);
    if (page) TRY(after_page());
    return page;
}

Result<void> RecordList::read(const std::function<Result<void>(const util::Wait&)>& pages) {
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

Result<void> RecordList::finish() && { return held_->print(Printer{io_, env_, out_}); }

}  // namespace korvane::output
