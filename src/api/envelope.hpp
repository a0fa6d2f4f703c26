#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/attachment_metadata.hpp"

namespace korvane::api {

/// The `{"result": ...}` wrapper of every Table API and Attachment API body. An object must have
/// exactly one `result` member (others are ignored); an array of exactly one element stands for
/// that member. Every reader returns the payload or the decoding error's text.
struct Envelope {
    /// Any JSON value, null included.
    static std::expected<nlohmann::json, std::string> from_value(std::string_view body);
    /// One record: a JSON object, nothing else (the answer to a create or an update).
    static std::expected<nlohmann::json, std::string> from_record(std::string_view body);
    /// An array of JSON values.
    static std::expected<std::vector<nlohmann::json>, std::string> from_value_list(
        std::string_view body);
    static std::expected<AttachmentMetadata, std::string> from_attachment(std::string_view body);
    static std::expected<std::vector<AttachmentMetadata>, std::string> from_attachment_list(
        std::string_view body);
};

}  // namespace korvane::api
