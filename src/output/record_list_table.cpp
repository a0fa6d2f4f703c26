#include "output/record_list_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "output/cell_text.hpp"
#include "output/record_list_columns.hpp"
#include "output/table.hpp"
#include "output/table_layout.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

// Whether two member names are the same. Names are short: those of up to sixteen bytes are
// compared in words, without a call.
bool same_name(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    auto word = [](std::string_view text, std::size_t at, auto bytes) {
        decltype(bytes) value;
        std::memcpy(&value, text.data() + at, sizeof value);
        return value;
    };
    if (size >= 8 && size <= 16) {
        return word(a, 0, std::uint64_t{}) == word(b, 0, std::uint64_t{}) &&
               word(a, size - 8, std::uint64_t{}) == word(b, size - 8, std::uint64_t{});
    }
    if (size >= 4 && size < 8) {
        return word(a, 0, std::uint32_t{}) == word(b, 0, std::uint32_t{}) &&
               word(a, size - 4, std::uint32_t{}) == word(b, size - 4, std::uint32_t{});
    }
    return a == b;
}

// The room for terminal-safe copies kept from one record to the next.
constexpr std::size_t kKeptCopy = 4 << 10;
// Texts are measured whole as they are kept: the table's width is not known yet.
constexpr std::size_t kWholeText = std::numeric_limits<std::size_t>::max();
// The slot of a kept column that the table does not show.
constexpr std::size_t kNotShown = std::numeric_limits<std::size_t>::max();

}  // namespace

std::string render_record_list(std::span<const json> records,
                               const std::optional<std::vector<std::string>>& requested,
                               bool colour, std::string_view empty_text, std::size_t width) {
    RecordListTable table(requested);
    for (const json& record : records) table.add(record);
    return table.render(colour, empty_text, width);
}

RecordListTable::RecordListTable(std::optional<std::vector<std::string>> requested) {
    static_assert(kWhole == kPrintedListColumns.size());
    // `add` keeps only the cells that can still show, which holds while no other name joins a
    // preferred one.
    static_assert(!kPrintedList.fill_up);
    if (requested && !requested->empty()) requested_ = std::move(requested);
}

std::uint32_t RecordListTable::column_of(std::string_view name) {
    if (auto place = printed_list_place(name)) return *place;
    if (auto it = name_places_.find(name); it != name_places_.end()) return it->second;
    const auto place = kOthers + static_cast<std::uint32_t>(name_places_.size());
    name_places_.emplace(std::string(name), place);
    return place;
}

void RecordListTable::keep() {
    // The texts are kept as the table shows them, terminal-safe, and each column is measured as
    // they come, so that the table is laid out without reading its rows again.
    std::size_t raw = 0, size = 0;
    bool copied = false;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        auto& [column, text, plain] = pending_[k];
        raw += text.size();
        plain = util::is_printable_ascii(text);
        if (column >= measured_.size()) measured_.resize(column + 1);
        if (plain) {
            measured_[column].add_plain(text, kWholeText);
        } else {
            if (safe_.size() < pending_.size()) safe_.resize(pending_.size());
            text = util::terminal_safe_view(text, safe_[k]);
            copied = copied || text.data() == safe_[k].data();
            measured_[column].add(text, kWholeText);
        }
        size += text.size();
    }
    char* room = texts_.take(size);
    rows_.push_back(HeldRow{room, cells_.size()});
    std::size_t pieces = 0;
    for (auto [column, text, is_plain] : pending_) {
        if (!text.empty()) std::memcpy(room, text.data(), text.size());
        room += text.size();
        const std::uint32_t plain = is_plain ? HeldCell::kPlain : 0;
        do {
            const std::size_t piece = std::min<std::size_t>(text.size(), HeldCell::kPlain - 1);
            cells_.push_back(HeldCell{column, static_cast<std::uint32_t>(piece) | plain});
            text.remove_prefix(piece);
            ++pieces;
        } while (!text.empty());
    }
    // A long cell's copy is not kept for the rows after it.
    if (copied) {
        for (std::string& copy : safe_) {
            if (copy.capacity() > kKeptCopy) std::string().swap(copy);
        }
    }
    held_bytes_ += sizeof(HeldRow) + pieces * sizeof(HeldCell) + raw;
}

void RecordListTable::add(const json& record) {
    if (record.is_object()) {
        members_.clear();
        made_.resize(std::max(made_.size(), record.size()));
        for (const auto& [key, value] : record.items())
            members_.push_back({key, cell_value(value, made_[members_.size()])});
        add_cells(members_);
        return;
    }
    pending_.clear();
    if (requested_) {
        for (std::size_t i = 0; i < requested_->size(); ++i)
            pending_.emplace_back(static_cast<std::uint32_t>(i), kEmptyValue);
    } else if (present_.empty()) {
        made_.resize(std::max<std::size_t>(made_.size(), 1));
        pending_.emplace_back(kWhole, cell_view(record, made_[0]));
    }
    keep();
}

void RecordListTable::add_cells(std::span<const NamedCell> members) {
    pending_.clear();
    if (requested_) {
        const std::vector<std::string>& columns = *requested_;
        found_at_.resize(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string_view column = columns[i];
            std::size_t& at = found_at_[i];
            bool found = at < members.size() && same_name(members[at].name, column);
            if (!found) {
                const auto it =
                    std::lower_bound(members.begin(), members.end(), column,
                                     [](const NamedCell& member, std::string_view name) {
                                         return member.name < name;
                                     });
                at = static_cast<std::size_t>(it - members.begin());
                found = at < members.size() && members[at].name == column;
            }
            pending_.emplace_back(static_cast<std::uint32_t>(i),
                                  found ? cell_text(members[at].value) : kEmptyValue);
        }
        keep();
        return;
    }
    for (const NamedCell& member : members) {
        if (present_.contains(member.name)) continue;
        present_.emplace(member.name);
        if (auto place = printed_list_place(member.name)) preferred_present_ |= 1u << *place;
    }
    if (present_.empty()) {
        // An object without members, shown whole.
        pending_.emplace_back(kWhole, "{}");
        keep();
        return;
    }
    // The default columns are the first six preferred names present, else the first member names
    // in byte order, and names are only ever added: once a preferred name is present no other
    // name shows, nor a preferred name with six present before it; a name outside the first few
    // now never gets back in, and a name that gets in later is one this record does not have. So
    // these cells are enough.
    auto last_candidate = present_.begin();
    std::advance(last_candidate, std::min(kMaxDefaultColumns, present_.size()) - 1);
    for (const NamedCell& member : members) {
        bool shown = false;
        if (preferred_present_ != 0) {
            const auto place = printed_list_place(member.name);
            shown = place && static_cast<std::size_t>(std::popcount(
                                 preferred_present_ & ((1u << *place) - 1))) < kMaxDefaultColumns;
        } else {
            shown = member.name <= *last_candidate;
        }
        if (shown) pending_.emplace_back(column_of(member.name), cell_text(member.value));
    }
    keep();
}

void RecordListTable::read_row(std::size_t row, std::span<const std::size_t> slots,
                               std::span<std::string_view> out,
                               std::span<std::size_t> widths) const {
    std::fill(out.begin(), out.end(), kEmptyValue);
    std::fill(widths.begin(), widths.end(), std::size_t{1});
    const HeldRow& held = rows_[row];
    const std::size_t end = row + 1 < rows_.size() ? rows_[row + 1].first_cell : cells_.size();
    const char* text = held.text;
    std::uint32_t previous = std::numeric_limits<std::uint32_t>::max();
    for (auto it = cells_.begin() + static_cast<std::ptrdiff_t>(held.first_cell),
              last = cells_.begin() + static_cast<std::ptrdiff_t>(end);
         it != last; ++it) {
        const std::size_t size = it->size();
        const std::size_t slot = it->column < slots.size() ? slots[it->column] : kNotShown;
        if (slot != kNotShown) {
            // The next piece of the same column is the rest of its text, which follows it.
            out[slot] = previous == it->column
                            ? std::string_view(out[slot].data(), out[slot].size() + size)
                            : std::string_view(text, size);
            widths[slot] = it->plain() ? out[slot].size() : kUnknownWidth;
        }
        previous = it->column;
        text += size;
    }
}

std::string RecordListTable::render(bool colour, std::string_view empty_text,
                                    std::size_t width) const {
    return collect_table([&](const Sink& sink) { write(colour, empty_text, width, sink); });
}

void RecordListTable::write(bool colour, std::string_view empty_text, std::size_t width,
                            const Sink& sink) const {
    if (rows_.empty()) {
        sink(std::string(empty_text) + "\n");
        return;
    }
    std::vector<std::string> columns =
        requested_ ? *requested_ : choose_columns(kPrintedList, present_);
    // The table column that each kept column shows in.
    std::vector<std::size_t> slots;
    if (requested_) {
        slots.resize(columns.size());
        std::iota(slots.begin(), slots.end(), std::size_t{0});
    } else if (columns.empty()) {
        // No record has a member to show as a column: show each record whole rather than a
        // table without columns.
        columns = {"VALUE"};
        slots.assign(kWhole + 1, kNotShown);
        slots[kWhole] = 0;
    } else {
        slots.assign(kOthers + name_places_.size(), kNotShown);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (auto place = printed_list_place(columns[i])) {
                slots[*place] = i;
            } else if (auto it = name_places_.find(columns[i]); it != name_places_.end()) {
                slots[it->second] = i;
            }
        }
    }
    std::vector<ColumnExtent> measured(columns.size());
    for (std::size_t column = 0; column < std::min(slots.size(), measured_.size()); ++column) {
        const std::size_t slot = slots[column];
        if (slot != kNotShown) measured[slot].add(measured_[column]);
    }
    const RowReader read = [&](std::size_t row, std::span<std::string_view> cells,
                               std::span<std::size_t> widths) {
        read_row(row, slots, cells, widths);
    };
    write_safe_table(columns, std::move(measured), rows_.size(), read, colour, width, true, sink);
}

void RecordListTable::print(console::Streams& io, const util::Environment& env, bool colour,
                            std::string_view empty_text) const {
    write(colour, empty_text, rows_.empty() ? kFallbackTableWidth : table_width(env, io),
          stdout_sink(io));
}

void print_record_list(console::Streams& io, const util::Environment& env,
                       std::span<const json> records,
                       const std::optional<std::vector<std::string>>& requested, bool colour,
                       std::string_view empty_text) {
    RecordListTable table(requested);
    for (const json& record : records) table.add(record);
    table.print(io, env, colour, empty_text);
}

void print_records(console::Streams& io, const util::Environment& env,
                   std::span<const json> records,
                   const std::optional<std::vector<std::string>>& requested, bool colour) {
    print_record_list(io, env, records, requested, colour, "No records found.");
}

}  // namespace korvane::output
