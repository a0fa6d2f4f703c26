#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/envelope.hpp"
#include "field/field.hpp"
#include "output/cell_text.hpp"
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

/// A cell value as a test shows it.
inline std::string describe(const output::CellValue& value) {
    static constexpr const char* kKinds[] = {"null", "true", "false", "text", "json"};
    return std::string(kKinds[static_cast<int>(value.kind)]) + " \"" + std::string(value.text) +
           "\"";
}

/// Reads `body` with `reader`'s table cells and through the decoder and checks that whatever the
/// reader takes are the decoded records' members with their `output::cell_value`, and their
/// sys_ids.
inline PageComparison compare_cells(output::RawPageReader& reader, std::string_view body) {
    const std::string input = padded_body(body);
    auto raw = reader.read_cells(input);
    auto records = api::Envelope::from_value_list(body);
    PageComparison outcome{raw.has_value(), records.has_value(), std::nullopt};
    if (!records) {
        if (raw) outcome.fault = "cells taken, but the decoder says: " + records.error();
        return outcome;
    }
    if (!raw) return outcome;
    if (raw->count != records->size() || raw->starts.size() != records->size() + 1) {
        outcome.fault = "record count differs";
        return outcome;
    }
    for (std::size_t r = 0; r < records->size(); ++r) {
        const nlohmann::json& record = (*records)[r];
        if (!record.is_object()) {
            outcome.fault = "cells taken of a record that is not an object";
            return outcome;
        }
        const std::span<const output::NamedCell> cells = raw->record(r);
        std::vector<std::string> storage(record.size());
        std::size_t i = 0;
        for (const auto& [name, value] : record.items()) {
            const output::CellValue expected = output::cell_value(value, storage[i]);
            if (i >= cells.size()) {
                outcome.fault = "record " + std::to_string(r) + ": member \"" + name + "\" missing";
                return outcome;
            }
            if (cells[i].name != name || !(cells[i].value == expected)) {
                outcome.fault = "record " + std::to_string(r) + ", member " + std::to_string(i) +
                                ": raw \"" + std::string(cells[i].name) + "\" " +
                                describe(cells[i].value) + ", decoded \"" + name + "\" " +
                                describe(expected);
                return outcome;
            }
            ++i;
        }
        if (i != cells.size()) {
            outcome.fault = "record " + std::to_string(r) + ": more members than decoded";
            return outcome;
        }
    }
    if (!records->empty() && (raw->first_sys_id != field::record_sys_id(records->front()) ||
                              raw->last_sys_id != field::record_sys_id(records->back()))) {
        outcome.fault = "first or last sys_id differs";
    } else if (records->empty() && (raw->first_sys_id || raw->last_sys_id)) {
        outcome.fault = "a sys_id for an empty page";
    }
    return outcome;
}

}  // namespace korvane::testing
