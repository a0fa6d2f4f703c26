#include "api/envelope.hpp"

#include <fmt/format.h>

#include "util/cli_error.hpp"
#include "util/json_depth.hpp"

namespace korvane::api {

namespace {

using nlohmann::json;

// Only the envelope, its payload and the entries of a payload list are records whose repeated
// members matter; deeper objects are plain JSON values.
constexpr std::size_t kTrackedDepth = 3;

std::string pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Builds the DOM like nlohmann's own parser and notes repeated members on the way.
class StrictBuilder {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(number_integer_t v) { return add(v); }
    bool number_unsigned(number_unsigned_t v) { return add(v); }
    bool number_float(number_float_t v, const string_t&) { return add(v); }
    bool string(string_t& v) { return add(std::move(v)); }
    bool binary(binary_t& v) { return add(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool key(string_t& k) {
        Frame& frame = frames_.back();
        // The object under construction holds every key read so far, so a key it already has
        // is a repeat; no separate key set is needed.
        if (frame.tracked && frame.value->contains(k))
            doc_.duplicates.emplace_back(frame.pointer, k);
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

    JsonDocument take() { return std::move(doc_); }
    const std::string& error() const { return error_; }

  private:
    struct Frame {
        json* value;
        std::string pointer;
        bool tracked;
    };

    // Places a value in its parent and returns where it landed.
    json* place(json&& v) {
        if (frames_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        Frame& parent = frames_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(v));
            return &parent.value->back();
        }
        json& slot = (*parent.value)[key_];
        slot = std::move(v);
        return &slot;
    }

    bool add(json&& v) {
        place(std::move(v));
        return true;
    }

    // Only containers need their JSON pointer (to name where a repeated member was found), so it
    // is built here rather than for every value.
    bool open(json&& container) {
        if (frames_.size() >= util::kMaxNesting) {
            error_ = util::nesting_error();
            return false;
        }
        std::string pointer;
        if (!frames_.empty()) {
            const Frame& parent = frames_.back();
            if (parent.tracked) {
                pointer = parent.value->is_array()
                              ? fmt::format("{}/{}", parent.pointer, parent.value->size())
                              : parent.pointer + "/" + pointer_token(key_);
            }
        }
        json* where = place(std::move(container));
        const bool tracked = frames_.size() < kTrackedDepth;
        frames_.push_back(Frame{where, std::move(pointer), tracked});
        return true;
    }

    JsonDocument doc_;
    std::vector<Frame> frames_;
    std::string key_;
    std::string error_;
};

struct Payload {
    json* value;
    std::string pointer;
};

std::expected<Payload, std::string> envelope_payload(JsonDocument& doc) {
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

std::vector<std::string> JsonDocument::duplicates_at(std::string_view pointer) const {
    std::vector<std::string> names;
    for (const auto& [where, name] : duplicates) {
        if (where == pointer) names.push_back(name);
    }
    return names;
}

static std::expected<JsonDocument, std::string> parse_json_document(std::string_view text) {
    // nlohmann's reader skips a byte-order mark; the platform never sends one, and a body that
    // starts with it is not one JSON document.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected("expected value at line 1 column 1");
    }
    StrictBuilder builder;
    const bool ok = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                                    /*ignore_comments=*/false);
    if (!ok) return std::unexpected(builder.error().empty() ? "invalid JSON" : builder.error());
    return builder.take();
}

std::expected<json, std::string> Envelope::from_value(std::string_view body) {
    auto doc = TRY(parse_json_document(body));
    auto payload = TRY(envelope_payload(doc));
    return std::move(*payload.value);
}

std::expected<std::vector<json>, std::string> Envelope::from_value_list(std::string_view body) {
    auto doc = TRY(parse_json_document(body));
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
