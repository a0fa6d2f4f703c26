#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/cli_error.hpp"

// The rules between local files and the Attachment API: size display, the content type and name
// of an upload, the target of a download, and which file names are acceptable at all.

namespace korvane::record {

/// "{n} B" below 1024, else "{:.1} {unit}" in KiB, MiB, GiB or TiB (1024 TiB and more stay in
/// TiB). A text that is not an unsigned 64-bit decimal number (a leading "+" allowed) is
/// returned unchanged.
std::string human_size(std::string_view size);

/// The content type of an upload: the given one trimmed, when it is not blank; else the type of
/// the file's extension, else "application/octet-stream".
/// InvalidInput "invalid HTTP content type '{}'" when the given type holds a control character
/// other than tab.
Result<std::string> upload_content_type(const std::filesystem::path& path,
                                        std::optional<std::string_view> given);

/// The name to upload under: the given one trimmed, when it is not blank; else the path's last
/// component. InvalidInput "could not derive an attachment name; provide --name explicitly" when
/// the path has no usable last component; InvalidInput "invalid attachment file name '{}'" for
/// "", ".", "..", and names holding NUL, "/", "\" or a control character (U+0000-U+001F,
/// U+007F-U+009F).
Result<std::string> attachment_name(const std::filesystem::path& path,
                                    std::optional<std::string_view> given);

/// Where a download goes: the attachment's safe name in the current directory, "-" (standard
/// output) unchanged, inside an existing directory, or the given path itself. The platform's
/// name is made safe first, even when a path is given (errors of `safe_file_name`).
Result<std::filesystem::path> download_target(const std::optional<std::filesystem::path>& output,
                                              std::string_view file_name);

/// The part of a platform file name after its last "/" or "\", trimmed, and refused as
/// `attachment_name` refuses a name.
Result<std::string> safe_file_name(std::string_view name);

}  // namespace korvane::record
