#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "console/settings.hpp"
#include "console/streams.hpp"

namespace korvane::output {

/// Writes the value on stdout as one document of `settings.format` (see each format's writer):
/// pretty JSON (two-space indent, members in name order, final line feed, controls escaped as
/// `json_text` does) for Human and Json; one compact line per element of a "result" array, else
/// one compact line, for JsonLines; the YAML document for Yaml; for Csv a header row and one
/// record per row (`write_csv_records`), the rows being the elements of a "result" array (nothing
/// at all is written for an empty one), else the "result" member, else the value itself, and the
/// header the union of the rows' member names in byte order; shown harmlessly when stdout is a
/// terminal. A failed write does not return (stdout writer).
void render_value(console::Streams& io, const console::OutputSettings& settings,
                  const nlohmann::json& value);

/// The exact bytes `render_value` writes, for callers and tests that need them in memory;
/// `terminal` stands for stdout being a terminal.
std::string render_to_string(const console::OutputSettings& settings, const nlohmann::json& value,
                             bool terminal = false);

}  // namespace korvane::output
