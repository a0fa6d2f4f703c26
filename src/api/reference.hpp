#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/url.hpp"
#include "util/cli_error.hpp"

// How users name a record or an attachment: by sys_id, by record number, or by a link copied
// from the browser, which must belong to the client's own instance.

namespace korvane::api {

/// A lower-cased sys_id when the reference is one, or a same-instance form URL
/// "{instance}/{table}.do?sys_id=..."; none when it is neither a sys_id nor starts with
/// "http://" or "https://" (it is then a record number). InvalidInput "record URL must point to
/// a Korvane form ending in .do", "record URL points to table '{}', not '{}'", "record URL has no
/// sys_id query parameter", the sys_id rule's error, and those of `same_instance_url`.
/// `table` has already passed the table-name rule.
Result<std::optional<std::string>> parse_record_reference(std::string_view instance_url,
                                                          std::string_view table,
                                                          std::string_view reference);

/// The parsed URL when scheme, host and port (an absent port meaning the default) equal the
/// instance's. Unexpected "invalid configured instance URL: {}" when the instance does not
/// parse; InvalidInput "invalid Korvane URL: {}" when the text does not, and
/// "URL belongs to a different instance; expected {origin}" on a difference.
Result<Url> same_instance_url(std::string_view instance_url, std::string_view url_text);

/// InvalidInput "record URL has no sys_id query parameter".
CliError missing_sys_id_parameter();

/// A lower-cased sys_id when the reference is one, else the sys_id that follows the first path
/// segment "attachment" of a same-instance URL. InvalidInput "attachment must be a sys_id or
/// same-instance Attachment API URL", the sys_id rule's error, and those of
/// `same_instance_url`.
Result<std::string> parse_attachment_reference(std::string_view instance_url,
                                               std::string_view reference);

}  // namespace korvane::api
