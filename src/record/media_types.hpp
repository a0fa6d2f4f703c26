#pragma once

#include <optional>
#include <string_view>

namespace korvane::record {

/// The media type of a file name extension (without its dot, ASCII case ignored), or none when
/// the table does not know it.
std::optional<std::string_view> media_type_for_extension(std::string_view extension);

}  // namespace korvane::record
