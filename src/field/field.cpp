/*
 * Picks the wanted member out of a JSON field and hands back pointers and views into the caller's
 * document, which must outlive them unchanged. `record_sys_id` builds on `text`, and `text` on
 * `member`.
 */
#include "field/field.hpp"

namespace korvane::field {

using nlohmann::json;

namespace {

const json* find(const json& object, const char* name, Members members) {
    auto it = object.find(name);
    if (it == object.end()) return nullptr;
    if (members == Members::Strings && !it->is_string()) return nullptr;
    return &*it;
}

}  // namespace

const json* member(const json& field, Prefer prefer, Members members) {
    if (!field.is_object()) return nullptr;
    switch (prefer) {
        case Prefer::Value:
            // For `{"value": 5, "display_value": "Five"}`, `Members::Any` gives 5 here, while
            // `Members::Strings` passes over the number and falls through to "Five".
            if (const json* found = find(field, "value", members)) return found;
            return find(field, "display_value", members);
        case Prefer::Display:
            if (const json* found = find(field, "display_value", members)) return found;
            return find(field, "value", members);
        case Prefer::ValueOnly:
            return find(field, "value", members);
        case Prefer::DisplayOnly:
            return find(field, "display_value", members);
    }
    return nullptr;
}

std::optional<std::string_view> text(const json& field, Prefer prefer) {
    const json* found = field.is_string() ? &field : member(field, prefer, Members::Strings);
    if (found == nullptr) return std::nullopt;
    // Cannot throw for a wrong type: both ways of setting `found` guarantee a string.
    return found->get_ref<const std::string&>();
}

std::optional<std::string_view> record_sys_id(const json& record) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("sys_id");
    if (it == record.end()) return std::nullopt;
    return text(*it, Prefer::Value);
}

}  // namespace korvane::field
