#pragma once

#include <optional>
#include <string_view>

namespace korvane::record {

/// The media type of a file name extension (without its dot, ASCII case ignored), or none when
/// the table does not know it.
std::optional<std::string_view> media_type_for_extension(std::string_view extension);

/// True for a media type as an upload's Content-Type needs one: a type and a subtype (HTTP tokens)
/// joined by "/", then optional "; name=value" parameters whose values are tokens or quoted
/// strings.
bool is_media_type(std::string_view text);

}  // namespace korvane::record
