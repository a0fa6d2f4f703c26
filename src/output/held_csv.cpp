#include "output/held_csv.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "output/csv_writer.hpp"

namespace korvane::output {
namespace {

constexpr std::size_t kFlushBytes = 64 * 1024;

// The rows of one header rewritten under a wider one. Rows come in pieces that may end anywhere;
// the part of a row that a piece ends in waits for the next.
class ColumnMover {
  public:
    ColumnMover(std::span<const std::string> from, std::span<const std::string> to,
                const std::function<void(std::string_view)>& sink)
        : from_size_(from.size()), to_size_(to.size()), sink_(sink) {
        for (const std::string& name : from) {
            column_.push_back(static_cast<std::size_t>(
                std::lower_bound(to.begin(), to.end(), name) - to.begin()));
        }
    }

    Result<void> feed(std::string_view piece) {
        pending_ += piece;
        std::size_t at = 0;
        while (true) {
            const std::optional<std::size_t> end = read_row(at);
            if (broken_) return fail(mismatch());
            if (!end) break;
            TRY(write_row());
            at = *end;
        }
        pending_.erase(0, at);
        if (out_.size() >= kFlushBytes) flush();
        return {};
    }

    Result<void> finish() {
        if (!pending_.empty()) return fail(mismatch());
        flush();
        return {};
    }

  private:
    static CliError mismatch() {
        return CliError::unexpected("held CSV rows do not match their header");
    }

    // Splits the row at `at` into `fields_` (each as written, quotes included) and returns where
    // the next row begins; none while the row is not complete in `pending_`, or when it is no
    // CSV row (`broken_`). A quoted field ends at a quote that is not doubled, which the byte
    // after it tells.
    std::optional<std::size_t> read_row(std::size_t at) {
        const std::string_view text = pending_;
        fields_.clear();
        while (true) {
            std::size_t end = at;
            if (at < text.size() && text[at] == '"') {
                end = at + 1;
                while (true) {
                    end = text.find('"', end);
                    if (end == std::string_view::npos || end + 1 >= text.size()) {
                        return std::nullopt;
                    }
                    if (text[end + 1] != '"') break;
                    end += 2;
                }
                ++end;
            } else {
                end = text.find_first_of(",\n", at);
                if (end == std::string_view::npos) return std::nullopt;
            }
            fields_.push_back(text.substr(at, end - at));
            if (end >= text.size()) return std::nullopt;
            if (text[end] == '\n') return end + 1;
            if (text[end] != ',') {
                broken_ = true;
                return std::nullopt;
            }
            at = end + 1;
        }
    }

    // A field is quoted only when it holds a special character, so `""` is an empty field: the
    // whole of a row whose text would be empty.
    static bool is_empty(std::string_view field) { return field.empty() || field == "\"\""; }

    Result<void> write_row() {
        // A row under no names at all is the empty row.
        const std::size_t fields = std::max<std::size_t>(from_size_, 1);
        if (fields_.size() != fields) return fail(mismatch());
        cells_.assign(to_size_, std::string_view());
        for (std::size_t i = 0; i < from_size_; ++i) {
            if (!is_empty(fields_[i])) cells_[column_[i]] = fields_[i];
        }
        const bool blank = std::all_of(cells_.begin(), cells_.end(),
                                       [](std::string_view cell) { return cell.empty(); });
        if (to_size_ <= 1 && blank) {
            out_ += "\"\"";
        } else {
            for (std::size_t c = 0; c < to_size_; ++c) {
                if (c > 0) out_ += ',';
                out_ += cells_[c];
            }
        }
        out_ += '\n';
        return {};
    }

    void flush() {
        if (out_.empty()) return;
        sink_(out_);
        out_.clear();
    }

    std::size_t from_size_;
    std::size_t to_size_;
    const std::function<void(std::string_view)>& sink_;
    /// The column in the wider header of each of the narrower one's names.
    std::vector<std::size_t> column_;
    std::string pending_;
    std::vector<std::string_view> fields_;
    std::vector<std::string_view> cells_;
    std::string out_;
    bool broken_ = false;
};

}  // namespace

void HeldCsv::add(std::string_view rows, std::span<const std::string> header, std::uint64_t count) {
    if (count == 0) return;
    const std::uint64_t begin = text_.size();
    text_.append(rows);
    note_rows(begin, header, count);
}

void HeldCsv::add_written(std::size_t size, std::span<const std::string> header,
                          std::uint64_t count) {
    if (count == 0) return;
    const std::uint64_t begin = text_.size();
    text_.keep_written(size);
    note_rows(begin, header, count);
}

void HeldCsv::note_rows(std::uint64_t begin, std::span<const std::string> header,
                        std::uint64_t count) {
    auto same = [&](const std::vector<std::string>& known) {
        return std::equal(known.begin(), known.end(), header.begin(), header.end());
    };
    // Most pages have the header of the page before.
    std::size_t index = runs_.empty() ? 0 : runs_.back().header;
    if (runs_.empty() || !same(headers_[index])) {
        index = static_cast<std::size_t>(std::find_if(headers_.begin(), headers_.end(), same) -
                                         headers_.begin());
        if (index == headers_.size()) {
            headers_.emplace_back(header.begin(), header.end());
            std::vector<std::string> names;
            std::set_union(header_.begin(), header_.end(), header.begin(), header.end(),
                           std::back_inserter(names));
            header_ = std::move(names);
        }
    }
    if (!runs_.empty() && runs_.back().header == index) {
        runs_.back().end = text_.size();
    } else {
        runs_.push_back({begin, text_.size(), index});
    }
    count_ += count;
}

Result<void> HeldCsv::write(const std::function<void(std::string_view)>& sink,
                            bool terminal) const {
    if (count_ == 0) return {};
    CsvWriter writer(sink, terminal);
    writer.write_record(header_);
    writer.flush();
    for (const Run& run : runs_) {
        const std::vector<std::string>& header = headers_[run.header];
        if (header == header_) {
            TRY(text_.for_each_piece(run.begin, run.end, sink));
            continue;
        }
        ColumnMover mover(header, header_, sink);
        Result<void> moved;
        TRY(text_.for_each_piece(run.begin, run.end, [&](std::string_view piece) {
            if (moved) moved = mover.feed(piece);
        }));
        TRY(std::move(moved));
        TRY(mover.finish());
    }
    return {};
}

}  // namespace korvane::output
