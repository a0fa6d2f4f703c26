#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/settings.hpp"
#include "output/streams.hpp"
#include "record/fields.hpp"

// The two envelopes every record-printing command uses, {"result": record} and
// {"count": n, "result": [records]}, and small helpers on record objects.

namespace korvane::commands {

/// Prints one record: machine formats render {"result": record}; human output is the
/// FIELD / VALUE table of an object, or the cell text of any other value. A failed stdout write
/// does not return (stdout writer).
void emit_record(output::Streams& io, const output::OutputSettings& out, nlohmann::json record);

/// Prints a record list: machine formats render {"count": n, "result": [records]} (JSON lines:
/// one line per record, so no count); human output is the table with the `columns` given (else
/// the record table's default columns), or `empty_text` and a line feed when there are none.
void emit_record_list(output::Streams& io, const output::OutputSettings& out,
                      std::vector<nlohmann::json> records,
                      const std::optional<std::vector<std::string>>& columns,
                      std::string_view empty_text);

/// A record list gathered page by page and printed once it is complete, exactly as
/// `emit_record_list` prints it. JSON and JSON lines keep each page as its final text instead of
/// as values: a long `--all` read then holds about the size of what it prints, where the value
/// tree of the same records is five times larger. The other formats keep the values.
class RecordListOutput {
  public:
    RecordListOutput(output::Streams& io, const output::OutputSettings& out) : io_(io), out_(out) {}

    /// Adds the records, in order, after those of earlier pages.
    void add_page(std::vector<nlohmann::json> records);
    [[nodiscard]] std::uint64_t count() const { return count_; }

    /// Prints the list (see `emit_record_list`). A failed stdout write does not return.
    void emit(const std::optional<std::vector<std::string>>& columns,
              std::string_view empty_text) &&;

  private:
    [[nodiscard]] bool keeps_text() const;

    output::Streams& io_;
    output::OutputSettings out_;
    std::uint64_t count_ = 0;
    std::vector<std::string> pages_;
    std::vector<nlohmann::json> records_;
};

// Kept below the commands so that sign-in reads identities with the same rule.
using record::field_display_text;

/// Replaces every null member of an object with the string "n/a"; other values, and values that
/// are not objects, stay as they are.
void nulls_to_not_available(nlohmann::json& object);

/// Sets `key` to `text` when a text is given (replacing a member of that name); otherwise leaves
/// the object alone.
void insert_optional_text(nlohmann::json& object, std::string_view key,
                          std::optional<std::string> text);

}  // namespace korvane::commands
