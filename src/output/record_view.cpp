/*
 * Turns the fields of JSON records into short texts for people, and ranks and labels field names.
 * Lookups go through `member`, which gives null for an absent field, and each caller chooses its
 * own answer for that. `percent_text` builds on `field_text`, which checks the name for secrets
 * before it asks `display_text` for the value. `kEmptyValue` doubles as the mark for "nothing to
 * show", so callers compare against it.
 */
#include "output/record_view.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "field/field.hpp"
#include "output/cell_text.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

// The pointer borrows from `record`, so it is good only while the record lives and is not changed.
const json* member(const json& record, std::string_view name) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
}

constexpr std::array<std::string_view, 4> kTitleKeys = {"number", "name", "short_description",
                                                        "sys_id"};

// The words of well-formed text joined by single spaces: each run of Unicode white space becomes
// one space, and none is left at either end. One pass, writing each byte once.
std::string collapse_white_space(std::string_view text) {
    // The input's size is always enough: each space written stands for at least one byte of white
    // space already passed. For example, "  a \t b " (8 bytes) becomes "a b" (3 bytes), and
    // `resize` cuts off the rest.
    std::string out(text.size(), '\0');
    char* const begin = out.data();
    char* end = begin;
    bool gap = false;
    std::size_t pos = 0;
    const auto visible_ascii = [](unsigned char byte) { return byte > ' ' && byte < 0x80; };
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto byte = static_cast<unsigned char>(text[pos]);
        bool blank = false;
        if (visible_ascii(byte)) {
            while (pos < text.size() && visible_ascii(static_cast<unsigned char>(text[pos]))) ++pos;
        } else if (byte < 0x80) {
            // The ASCII white space: TAB to CR, and the space.
            blank = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
            ++pos;
        } else {
            // `next_char` moves `pos` past the whole character, so `start` to `pos` covers all its
            // bytes for the copy below.
            blank = util::is_unicode_whitespace(util::next_char(text, pos));
        }
        if (blank) {
            gap = true;
            continue;
        }
        // The space is written only when more text follows, which drops trailing white space; the
        // test against `begin` drops leading white space.
        if (gap && end != begin) *end++ = ' ';
        gap = false;
        std::memcpy(end, text.data() + start, pos - start);
        end += pos - start;
    }
    out.resize(static_cast<std::size_t>(end - begin));
    return out;
}

}  // namespace

std::string display_text(const json& value) {
    // A value without a display member stands for itself, so plain values and reference objects
    // share the path below.
    const json* taken = field::member(value, field::Prefer::Display, field::Members::Any);
    if (taken == nullptr) taken = &value;
    std::string made;
    std::string_view raw;
    if (taken->is_null()) return std::string(kEmptyValue);
    if (taken->is_boolean()) return taken->get<bool>() ? "Yes" : "No";
    if (taken->is_string()) {
        const auto& s = taken->get_ref<const std::string&>();
        // Most field values are already their own display text, and the terminal UI asks for
        // hundreds a frame.
        if (util::is_collapsed_printable_ascii(s)) return s;
        // Blank text is caught here, since collapsing it would leave an empty string instead of
        // the mark.
        if (util::is_blank(s)) return std::string(kEmptyValue);
        raw = s;
    } else {
        made = compact_json(*taken);
        raw = made;
    }
    // A value can be huge: it is copied once, into the result, unless it has to be made safe.
    std::string storage;
    return collapse_white_space(util::terminal_safe_view(raw, storage));
}

std::string field_text(const json& record, std::string_view name) {
    const json* value = member(record, name);
    if (value == nullptr) return std::string(kEmptyValue);
    // Absence is tested first: a missing secret field reads as empty, while one that is present is
    // redacted even when its value is null.
    if (is_sensitive_key(name)) return std::string(kRedacted);
    return display_text(*value);
}

std::optional<std::string> raw_field_text(const json& record, std::string_view name) {
    const json* value = member(record, name);
    if (value == nullptr) return std::nullopt;
    if (const json* raw = field::member(*value, field::Prefer::Value, field::Members::Any))
        value = raw;
    // Tested after the step into a reference object, so that a null found inside it also gives
    // none.
    if (value->is_null()) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    return compact_json(*value);
}

std::string percent_text(const json& record, std::string_view name) {
    std::string text = field_text(record, name);
    // "45" becomes "45%", while "45%" and the empty mark stay as they are.
    if (text == kEmptyValue || text.ends_with('%')) return text;
    text.push_back('%');
    return text;
}

bool field_is_true(const json& record, std::string_view name) {
    const json* value = member(record, name);
    if (value == nullptr) return false;
    if (value->is_object()) {
        value = field::member(*value, field::Prefer::ValueOnly, field::Members::Any);
        // An object without a `value` is false, whatever its display text says.
        if (value == nullptr) return false;
    }
    if (value->is_boolean()) return value->get<bool>();
    // This must come before the signed test, which also accepts unsigned numbers:
    // 9223372036854775808 read as signed would turn negative and count as false.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() > 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() > 0;
    if (value->is_string()) {
        const std::string lower = util::ascii_lower(value->get_ref<const std::string&>());
        return lower == "1" || lower == "yes" || lower == "true";
    }
    // Null, arrays and floating-point numbers end here, so 1.0 is false.
    return false;
}

std::string record_title(const json& record) {
    for (std::string_view key : kTitleKeys) {
        if (const json* value = member(record, key)) {
            std::string text = display_text(*value);
            // A blank or null field does not end the search: with an empty `number`, the title
            // comes from `name`.
            if (text != kEmptyValue) return text;
        }
    }
    return "SELECTED RECORD";
}

std::pair<int, std::string_view> column_rank(std::string_view name) {
    // Names not listed below keep 7, which puts them after `description` (5) and before the two
    // timestamps (8). Equal ranks sort by name, so `state` comes before `status`. The returned
    // view shares the characters of the argument, which must outlive it.
    int rank = 7;
    if (name == "number") {
        rank = 0;
    } else if (name == "name" || name == "short_description") {
        rank = 1;
    } else if (name == "priority") {
        rank = 2;
    } else if (name == "state" || name == "status") {
        rank = 3;
    } else if (name == "assigned_to" || name == "assignment_group") {
        rank = 4;
    } else if (name == "description") {
        rank = 5;
    } else if (name == "sys_updated_on" || name == "sys_created_on") {
        rank = 8;
    } else if (name == "sys_id") {
        rank = 10;
    }
    return {rank, name};
}

std::string column_header(std::string_view name, HeaderLabels labels) {
    if (name == "sys_id") return "SYS ID";
    if (name == "assigned_to") return "ASSIGNEE";
    if (name == "sys_updated_on") return "UPDATED";
    if (name == "sys_created_on") return "CREATED";
    if (name == "short_description") return "DESCRIPTION";
    if (labels == HeaderLabels::PrintedTable) {
        if (name == "file_name") return "FILE";
        if (name == "content_type") return "TYPE";
        if (name == "sys_created_by") return "CREATED BY";
    }
    // The general rule: `due_date` becomes "DUE DATE", and with the Workspace labels `file_name`
    // becomes "FILE NAME".
    std::string spaced(name);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return util::terminal_safe(util::unicode_upper(spaced));
}

}  // namespace korvane::output
