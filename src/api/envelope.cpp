#include "api/envelope.hpp"

#include <fmt/format.h>

#include "util/cli_error.hpp"
#include "util/json_reader.hpp"

namespace korvane::api {

namespace {

using nlohmann::json;

// Only the envelope, its payload and the entries of a payload list are records whose repeated
// members matter; deeper objects are plain JSON values.
constexpr std::size_t kTrackedDepth = 3;

// A record's numbers are passed on with the digits the platform sent, which a double may not
// hold; an attachment's members are all texts, and a number among them is an error either way.
constexpr auto kRecordNumbers = util::LongNumbers::AsWrittenInAnyRange;

std::expected<util::JsonDocument, std::string> parse_json_document(
    std::string_view text, util::LongNumbers numbers = util::LongNumbers::AsDouble) {
    auto doc = util::read_json_document(
        text,
        {.errors = util::JsonErrorText::AsReported, .byte_order_mark = util::ByteOrderMark::Refuse},
        kTrackedDepth, numbers);
    if (doc) return std::move(*doc);
    // The platform never sends a byte-order mark; a body that starts with one is not one JSON
    // document.
    if (doc.error().kind == util::JsonReadError::Kind::ByteOrderMark)
        return std::unexpected("expected value at line 1 column 1");
    return std::unexpected(std::move(doc.error().message));
}

struct Payload {
    json* value;
    std::string pointer;
};

std::expected<Payload, std::string> envelope_payload(util::JsonDocument& doc) {
    json& top = doc.value;
    if (top.is_object()) {
        for (const auto& name : doc.duplicates_at("")) {
            if (name == "result") return std::unexpected("duplicate field `result`");
        }
        auto found = top.find("result");
        if (found == top.end()) return std::unexpected("missing field `result`");
        return Payload{&*found, "/result"};
    }
    if (top.is_array()) {
        if (top.size() != 1) {
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct Envelope with 1 element", top.size()));
        }
        return Payload{&top[0], "/0"};
    }
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct Envelope", describe_json_kind(top)));
}

}  // namespace

std::expected<json, std::string> Envelope::from_value(std::string_view body) {
    auto doc = TRY(parse_json_document(body, kRecordNumbers));
    auto payload = TRY(envelope_payload(doc));
    return std::move(*payload.value);
}

std::expected<json, std::string> Envelope::from_record(std::string_view body) {
    auto value = TRY(from_value(body));
    if (!value.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a map", describe_json_kind(value)));
    }
    return value;
}

std::expected<std::vector<json>, std::string> Envelope::from_value_list(std::string_view body) {
    auto doc = TRY(parse_json_document(body, kRecordNumbers));
    auto payload = TRY(envelope_payload(doc));
    if (!payload.value->is_array()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence",
                                           describe_json_kind(*payload.value)));
    }
    std::vector<json> rows;
    rows.reserve(payload.value->size());
    for (auto& row : *payload.value) rows.push_back(std::move(row));
    return rows;
}

std::expected<AttachmentMetadata, std::string> Envelope::from_attachment(std::string_view body) {
    auto doc = TRY(parse_json_document(body));
    auto payload = TRY(envelope_payload(doc));
    return AttachmentMetadata::from_json(*payload.value, doc.duplicates_at(payload.pointer));
}

std::expected<std::vector<AttachmentMetadata>, std::string> Envelope::from_attachment_list(
    std::string_view body) {
    auto doc = TRY(parse_json_document(body));
    auto payload = TRY(envelope_payload(doc));
    if (!payload.value->is_array()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence",
                                           describe_json_kind(*payload.value)));
    }
    std::vector<AttachmentMetadata> list;
    list.reserve(payload.value->size());
    for (std::size_t i = 0; i < payload.value->size(); ++i) {
        auto meta = TRY(AttachmentMetadata::from_json(
            (*payload.value)[i], doc.duplicates_at(fmt::format("{}/{}", payload.pointer, i))));
        list.push_back(std::move(meta));
    }
    return list;
}

}  // namespace korvane::api
