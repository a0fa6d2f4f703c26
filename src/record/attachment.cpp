/*
 * Settles what an attachment is called, which content type it is sent with, where a download lands
 * and how its size is shown. Local paths are split into components as text, without touching the
 * disk; only the choice of a download target asks the file system, to see whether the output is a
 * directory. Upload and download names both pass the same file name check before they are
 * returned, but only a download name first loses its directory part.
 */
#include "record/attachment.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <system_error>
#include <vector>

#include "record/media_types.hpp"
#include "util/text.hpp"

namespace korvane::record {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// The path's components the way a path is read as a sequence of names: empty pieces and "."
// after the start carry no name. `leading` is "/" for an absolute path, "." for one that
// starts with "./" or is ".", else empty.
struct Components {
    std::string_view leading;
    std::vector<std::string_view> names;
};

// The views point into `path`, which must outlive them. "./a//b/" gives the leading "." and the
// names "a" and "b"; ".." is kept as a name, since it is not resolved here.
Components components(std::string_view path) {
    Components out;
    if (path.starts_with('/')) {
        out.leading = "/";
    } else if (path == "." || path.starts_with("./")) {
        out.leading = ".";
    }
    std::size_t start = 0;
    // Equality is let in for the empty piece after a final slash; the next start is then one past
    // the size and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") out.names.push_back(piece);
        start = end + 1;
    }
    return out;
}

// The last component when it names a file or directory ("" and ".." do not).
std::optional<std::string_view> last_name(std::string_view path) {
    Components parts = components(path);
    if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
    return parts.names.back();
}

Result<void> invalid_name(std::string_view name) {
    return fail(CliError::invalid_input(fmt::format("invalid attachment file name '{}'", name)));
}

Result<void> validate_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return invalid_name(name);
    // Declared outside the branch because `text` may view it until the loop ends.
    std::string lossy;
    std::string_view text = name;
    if (!util::is_valid_utf8(text)) {
        lossy = util::utf8_lossy(text);
        text = lossy;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::next_char(text, pos);
        if (c == U'/' || c == U'\\' || util::is_control(c)) return invalid_name(name);
    }
    return {};
}

}  // namespace

// Anything that is not a plain decimal number comes back unchanged, so an unexpected size is still
// shown. "+512" gives "512 B" and "1536" gives "1.5 KiB".
std::string human_size(std::string_view size) {
    std::string_view digits = size;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::string(size);
    std::uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    // Only digits are left by now, so this catches numbers too large for 64 bits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::string(size);
    if (bytes < 1024) return fmt::format("{} B", bytes);

    constexpr std::array<std::string_view, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so 2048 TiB prints as "2048.0 TiB".
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// A given type that is not blank wins, else the extension of the path's last name decides, with
// the octet stream type as the fallback.
Result<std::string> upload_content_type(const std::filesystem::path& path,
                                        std::optional<std::string_view> given) {
    if (given) {
        const std::string_view type = util::trim(*given);
        if (!type.empty()) {
            // Unsigned, so that bytes from 0x80 up do not compare as negative and count as control
            // characters.
            for (unsigned char c : type) {
                if ((c < 0x20 && c != '\t') || c == 0x7F)
                    return fail(CliError::invalid_input(
                        fmt::format("invalid HTTP content type '{}'", type)));
            }
            return std::string(type);
        }
    }
    const std::optional<std::string_view> name = last_name(path.native());
    if (!name) return std::string(kOctetStream);
    const auto dot = name->rfind('.');
    // A dot in first place starts a hidden file's name, not an extension: ".profile" has none,
    // while "a.tar.gz" has "gz".
    if (dot == std::string_view::npos || dot == 0) return std::string(kOctetStream);
    const std::string_view extension = name->substr(dot + 1);
    if (!util::is_valid_utf8(extension)) return std::string(kOctetStream);
    return std::string(media_type_for_extension(extension).value_or(kOctetStream));
}

// A given name is refused if it holds a separator, not shortened: "docs/a.txt" fails as a name,
// but as a path it yields "a.txt".
Result<std::string> attachment_name(const std::filesystem::path& path,
                                    std::optional<std::string_view> given) {
    std::string candidate;
    if (given && !util::trim(*given).empty()) {
        candidate = util::trim(*given);
    } else {
        const std::optional<std::string_view> name = last_name(path.native());
        if (!name || !util::is_valid_utf8(*name))
            return fail(CliError::invalid_input(
                "could not derive an attachment name; provide --name explicitly"));
        candidate = *name;
    }
    TRY(validate_file_name(candidate));
    return candidate;
}

Result<std::filesystem::path> download_target(const std::optional<std::filesystem::path>& output,
                                              std::string_view file_name) {
    // Worked out first, so an unusable file name fails even when the output path names the file
    // itself.
    auto safe = TRY(safe_file_name(file_name));
    if (!output) return std::filesystem::path(safe);
    const Components parts = components(output->native());
    // Only a bare "-" is passed on before the directory check; "./-" has a leading "." and is
    // treated as an ordinary path.
    if (parts.leading.empty() && parts.names.size() == 1 && parts.names.front() == "-")
        return *output;
    std::error_code ec;
    // With the error code a failed lookup does not throw; it counts as no directory, and the path
    // is taken as the file's own.
    if (std::filesystem::is_directory(*output, ec)) return *output / safe;
    return *output;
}

// Keeps what follows the last slash or backslash, so "docs\a.txt" becomes "a.txt", and "docs/"
// leaves nothing and is refused.
Result<std::string> safe_file_name(std::string_view name) {
    const auto separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    std::string lossy;
    if (!util::is_valid_utf8(name)) {
        lossy = util::utf8_lossy(name);
        name = lossy;
    }
    // Trimmed before the check, so that " .. " is refused as "..".
    const std::string_view trimmed = util::trim(name);
    TRY(validate_file_name(trimmed));
    return std::string(trimmed);
}

}  // namespace korvane::record
