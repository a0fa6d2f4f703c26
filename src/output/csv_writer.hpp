#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

// The rows of the CSV format: a value's cell, and the writer that quotes and buffers records.

namespace korvane::output {

/// The CSV text of one value: empty for null, "true"/"false", a number's JSON text, a string
/// unchanged, an array as compact JSON, an object as its "display_value" text, else its "value"
/// text, else compact JSON.
std::string csv_cell(const nlohmann::json& value);

/// A CSV writer: ',' between fields, a field quoted only when it holds ',', '"', CR or LF, with
/// inner quotes doubled, each record ended by LF. A record that would be empty (no fields, or one
/// empty field) is written `""` so that it is not a blank line. Output collects in an 8192-byte
/// buffer that goes to the sink when it fills and on `flush`; call `flush` before dropping the
/// writer (the destructor does not, because a sink may throw).
///
/// For a `terminal`, every control character of a field becomes a space (as everywhere the
/// platform's text meets a terminal), so that a record cannot drive the user's terminal; piped,
/// the fields are written byte for byte.
class CsvWriter {
  public:
    using Sink = std::function<void(std::string_view)>;

    explicit CsvWriter(Sink sink, bool terminal = false);

    void write_record(std::span<const std::string> fields);
    void flush();

  private:
    Sink sink_;
    bool terminal_;
    std::string buffer_;
};

/// Writes one record for `row`: per header name, `csv_cell` of the row's member of that name,
/// or an empty field when the row is not an object or has no such member.
void write_csv_records(CsvWriter& writer, std::span<const std::string> headers,
                       const nlohmann::json& row);

}  // namespace korvane::output
