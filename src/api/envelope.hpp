#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/attachment_metadata.hpp"

namespace korvane::api {

/// A JSON text read strictly: one document, only JSON whitespace around it, no byte-order mark.
/// Objects keep the last value of a repeated member, and the repetition is recorded, so that
/// record readers can refuse a field given twice.
struct JsonDocument {
    nlohmann::json value;
    /// (JSON pointer of the object, member name) for each repeated member of an object in the
    /// top three levels (the envelope, its payload, and the entries of a payload list).
    std::vector<std::pair<std::string, std::string>> duplicates;

    /// The repeated member names of the object at `pointer` ("" for the top level).
    [[nodiscard]] std::vector<std::string> duplicates_at(std::string_view pointer) const;
};

/// The `{"result": ...}` wrapper of every Table API and Attachment API body. An object must have
/// exactly one `result` member (others are ignored); an array of exactly one element stands for
/// that member. Every reader returns the payload or the decoding error's text.
struct Envelope {
    /// Any JSON value, null included.
    static std::expected<nlohmann::json, std::string> from_value(std::string_view body);
    /// An array of JSON values.
    static std::expected<std::vector<nlohmann::json>, std::string> from_value_list(
        std::string_view body);
    static std::expected<AttachmentMetadata, std::string> from_attachment(std::string_view body);
    static std::expected<std::vector<AttachmentMetadata>, std::string> from_attachment_list(
        std::string_view body);
};

}  // namespace korvane::api
