#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/held_text.hpp"
#include "output/text_room.hpp"
#include "util/cli_error.hpp"

// The rows of a CSV list held until its last page. The header is the union of the member names
// of every row, which only the last page settles, so rows cannot be written under it as they
// come. They are kept instead as the text they were written under their page's header (no
// decoded value is kept), and written at the end: copied through where that header is the
// list's, with their fields moved to the list's columns where a later page brought new names.

namespace korvane::output {

class HeldCsv {
  public:
    HeldCsv() = default;
    HeldCsv(HeldCsv&&) noexcept = default;
    HeldCsv& operator=(HeldCsv&&) noexcept = default;
    HeldCsv(const HeldCsv&) = delete;
    HeldCsv& operator=(const HeldCsv&) = delete;

    /// Adds `count` rows after those held: `rows` as `CsvWriter` writes them (each ended by a line
    /// feed, the empty row as `""`) under `header`, member names in byte order.
    void add(std::string_view rows, std::span<const std::string> header, std::uint64_t count);
    /// Room for rows to be written straight after those held (see `HeldText::room`).
    [[nodiscard]] TextRoom& room() { return text_; }
    /// The same as `add` for rows of `size` bytes written in `room()`.
    void add_written(std::size_t size, std::span<const std::string> header, std::uint64_t count);

    /// The union of the headers of the rows held, in byte order.
    [[nodiscard]] const std::vector<std::string>& header() const { return header_; }
    [[nodiscard]] std::uint64_t count() const { return count_; }
    /// The bytes held.
    [[nodiscard]] std::uint64_t size() const { return text_.size(); }

    /// Hands the whole CSV text to `sink`: the header record and every row under it, or nothing
    /// when no row is held. `terminal`: the header's names as a terminal shows them (see
    /// `CsvWriter`). Errors are those of `HeldText::for_each_piece`, and Unexpected "held CSV
    /// rows do not match their header" should a row not have its header's fields.
    Result<void> write(const std::function<void(std::string_view)>& sink, bool terminal) const;

  private:
    /// Rows next to each other in `text_` that were written under the same header.
    struct Run {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t header = 0;
    };

    void note_rows(std::uint64_t begin, std::span<const std::string> header, std::uint64_t count);

    HeldText text_;
    /// The headers rows were written under, each once.
    std::vector<std::vector<std::string>> headers_;
    std::vector<Run> runs_;
    std::vector<std::string> header_;
    std::uint64_t count_ = 0;
};

}  // namespace korvane::output
