#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "metadata/table_metadata.hpp"
#include "util/cli_error.hpp"

// The YAML document that `incidents edit` hands to the user's editor, and reading it back.

namespace korvane::incident {

/// The fields the edit document offers, in the order of its comment lines.
inline constexpr std::array<std::string_view, 12> kEditableFields = {
    "short_description", "description", "state",       "impact",
    "urgency",           "category",    "subcategory", "assigned_to",
    "assignment_group",  "caller_id",   "close_code",  "close_notes"};

/// The two lines that open every edit document.
inline constexpr std::string_view kEditDocumentHeader =
    "# Edit values below. Saving applies only changed fields.\n"
    "# Lines beginning with # are ignored.\n";

/// The edit document of an incident: the header, one "# {field}: {text}" line per editable field
/// that has a display text (or, with metadata, a configured label for its raw value), in the
/// fixed field order, then the YAML mapping of each present editable field to its comparable
/// value, keys in ascending order. Comment texts are made terminal-safe and kept on one line, so
/// that nothing from the instance can add a line of its own to the document.
/// `metadata` may be null (nothing cached).
/// Errors: Unexpected "incident response is not an object"; Unexpected "failed to encode
/// editable incident: {}".
Result<std::string> editable_document(const nlohmann::json& record,
                                      const metadata::TableMetadata* metadata);

/// The edits of a saved document: a JSON object of editable field -> value. A key with nothing
/// behind it (null) becomes "", so that clearing a field is a change; other values are kept as
/// read (text, number, boolean, list or mapping). A document of only comments gives {}.
/// Errors: InvalidInput "invalid edited YAML: {}" for unreadable YAML, more than one document,
/// a document that is not a mapping, duplicate or non-text keys, or aliases that nest or expand
/// without bound; InvalidInput "field '{}' is not editable in this workflow; use `incidents
/// update --field` for custom fields" naming the first such key in name order.
Result<nlohmann::json> parse_edited_document(std::string_view text);

}  // namespace korvane::incident
