#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korvane::util {

/// The whole file as UTF-8 text. The error is the system's error text ("... (os error N)"), or
/// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace korvane::util
