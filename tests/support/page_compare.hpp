#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/envelope.hpp"
#include "field/field.hpp"
#include "output/list_pages.hpp"

// Header only: the unit tests and the fuzz target (which builds no test support library) both
// compare the two ways of making a page's text through this one copy.

namespace korvane::testing {

/// What happened to one body read both ways.
struct PageComparison {
    bool raw_taken = false;
    bool decoded = false;
    /// Set when the raw reader broke its promise: it took a body the decoder refuses, or wrote
    /// anything other than what the decoded records render as, or read other sys_ids from them.
    std::optional<std::string> fault;
};

/// `body` with `output::kRawPadding` bytes of spare capacity behind it, as the raw reader needs.
inline std::string padded_body(std::string_view body) {
    std::string out;
    out.reserve(body.size() + output::kRawPadding);
    out = body;
    return out;
}

/// Reads `body` with `reader` and through the decoder and checks that whatever the reader takes
/// comes out exactly as the decoded records render.
inline PageComparison compare_page(output::RawPageReader& reader, std::string_view body,
                                   output::PageFormat format,
                                   const std::vector<std::string>* header) {
    const std::string input = padded_body(body);
    auto raw = reader.read(input, format, header);
    auto records = api::Envelope::from_value_list(body);
    PageComparison outcome{raw.has_value(), records.has_value(), std::nullopt};
    if (!records) {
        if (raw) outcome.fault = "taken, but the decoder says: " + records.error();
        return outcome;
    }
    if (!raw) return outcome;
    std::string buffer;
    const output::PageText expected = output::page_text(*records, format, header, buffer);
    if (raw->text != expected.text) {
        outcome.fault = "text differs: raw \"" + std::string(raw->text) + "\", decoded \"" +
                        std::string(expected.text) + "\"";
    } else if (raw->count != expected.count) {
        outcome.fault = "record count differs";
    } else if (raw->header != expected.header) {
        outcome.fault = "CSV header differs";
    } else if (raw->unknown_column != expected.unknown_column) {
        outcome.fault = "unknown column differs";
    } else if (!records->empty() && (raw->first_sys_id != field::record_sys_id(records->front()) ||
                                     raw->last_sys_id != field::record_sys_id(records->back()))) {
        outcome.fault = "first or last sys_id differs";
    } else if (records->empty() && (raw->first_sys_id || raw->last_sys_id)) {
        outcome.fault = "a sys_id for an empty page";
    }
    return outcome;
}

}  // namespace korvane::testing
