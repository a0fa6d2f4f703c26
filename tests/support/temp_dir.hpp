#pragma once

#include <filesystem>
#include <string>

namespace korvane::testing {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

/// Reads a whole file as bytes; throws on failure.
std::string read_file(const std::filesystem::path& path);
/// Writes a whole file as bytes; throws on failure.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace korvane::testing
