/*
 * Decides whether incident field values differ and turns the differences into change lists or
 * patches. Values from a record are reduced by `comparable_value` and then judged by
 * `strict_equal`. `field_changes` does this for two reads of a record, while `changed_fields`
 * filters a user's edits against the current one. Edits are not reduced, so they have to be in the
 * reduced form already.
 */
#include "incident/values.hpp"

#include <cstdint>

#include "field/field.hpp"
#include "format/json_number.hpp"

namespace korvane::incident {

using nlohmann::json;

json comparable_value(const json& value) {
    if (const json* raw = field::member(value, field::Prefer::Value, field::Members::Any))
        return *raw;
    return value;
}

namespace {

bool integers_equal(const json& a, const json& b) {
    // nlohmann keeps non-negative parsed integers as unsigned and negative ones as signed, so the
    // two kinds must meet by value rather than by storage.
    const bool a_unsigned = a.is_number_unsigned();
    const bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
    const json& u = a_unsigned ? a : b;
    const json& s = a_unsigned ? b : a;
    const auto signed_value = s.get<std::int64_t>();
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and equal that
    // unsigned value.
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

}  // namespace

bool strict_equal(const json& a, const json& b) {
    // Integers are settled before the type test below, where a signed 5 and an unsigned 5 have
    // different types and would count as different.
    if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
    // A number kept as written may come back written otherwise: the edit document gives a float
    // the point and signed exponent YAML wants.
    if (auto x = format::written_number_text(a)) {
        auto y = format::written_number_text(b);
        return y && format::same_number(*x, *y);
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // With equal sizes, finding each key of `a` in `b` also proves that `b` has no extra key.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            // Recursing keeps the strict rules inside nested values; the library's own == takes 1
            // and 1.0 as equal.
            if (other == b.end() || !strict_equal(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!strict_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

void to_json(json& out, const FieldChange& change) {
    out = json{{"after", change.after}, {"before", change.before}, {"field", change.field}};
}

std::optional<FieldChange> field_change(const json& previous, std::string_view field,
                                        const json& current_value) {
    // A missing field and a null one look the same from here on, so a field that first appears as
    // null is no change, while one that first appears as "" is.
    json before = nullptr;
    if (previous.is_object()) {
        if (auto it = previous.find(field); it != previous.end()) before = comparable_value(*it);
    }
    json after = comparable_value(current_value);
    if (strict_equal(before, after)) return std::nullopt;
    return FieldChange{std::string(field), std::move(before), std::move(after)};
}

std::vector<FieldChange> field_changes(const json& previous, const json& current) {
    std::vector<FieldChange> changes;
    if (!current.is_object()) return changes;
    for (auto it = current.begin(); it != current.end(); ++it) {
        if (auto change = field_change(previous, it.key(), it.value()))
            changes.push_back(std::move(*change));
    }
    return changes;
}

bool keep_changed_field(const json& current_record, std::string_view field, const json& edited) {
    if (!current_record.is_object()) return true;
    auto it = current_record.find(field);
    if (it == current_record.end()) return true;
    return !strict_equal(comparable_value(*it), edited);
}

json changed_fields(const json& edits, const json& current_record) {
    json patch = json::object();
    if (!edits.is_object()) return patch;
    for (auto it = edits.begin(); it != edits.end(); ++it) {
        // With edits {"priority": "1", "state": "2"} and a record whose priority is "3" and state
        // "2", the patch is {"priority": "1"}.
        if (keep_changed_field(current_record, it.key(), it.value())) patch[it.key()] = it.value();
    }
    return patch;
}

}  // namespace korvane::incident
