#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "console/streams.hpp"
#include "util/environment.hpp"

// One record as a human table: its fields as FIELD / VALUE rows (see `table.hpp`).

namespace korvane::output {

/// What `print_record` writes: an object as a FIELD / VALUE table, any other value as its cell
/// text; with a final line feed.
std::string render_record(const nlohmann::json& record, bool colour, std::size_t width);

/// Prints one record (see `render_record`), `table_width(env, io)` wide.
void print_record(console::Streams& io, const util::Environment& env, const nlohmann::json& record,
                  bool colour);

}  // namespace korvane::output
