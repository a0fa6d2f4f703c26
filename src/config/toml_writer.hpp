#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvane::config {

/// A small TOML writer that keeps keys in the order they are given (toml++'s own writer sorts
/// them). Keys that are not bare are quoted; strings are basic strings with every control
/// character escaped. Callers write all top-level keys before the first table.
class TomlWriter {
  public:
    /// Starts the table `[a.b.c]` with the given key path.
    void table(std::span<const std::string_view> path);
    void string(std::string_view key, std::string_view value);
    void boolean(std::string_view key, bool value);
    void integer(std::string_view key, std::int64_t value);

    /// The document, or the writer's description of the first text it could not write (a key or
    /// a string that is not valid UTF-8).
    [[nodiscard]] std::expected<std::string, std::string> finish() &&;

  private:
    void key(std::string_view key);

    std::string out_;
    std::string error_;
};

}  // namespace korvane::config
