#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::metadata {

/// One dictionary entry of a table.
struct FieldMetadata {
    std::string name;
    std::string label;
    std::string internal_type;
    std::optional<std::string> reference;
    bool mandatory = false;
    bool read_only = false;

    friend bool operator==(const FieldMetadata&, const FieldMetadata&) = default;
};

/// One configured choice of a field.
struct ChoiceMetadata {
    std::string value;
    std::string label;
    std::int64_t sequence = 0;

    friend bool operator==(const ChoiceMetadata&, const ChoiceMetadata&) = default;
};

/// A table's dictionary and choices, as fetched and cached per profile and table.
struct TableMetadata {
    std::string table;
    std::uint64_t fetched_at = 0;
    /// Sorted by name.
    std::vector<FieldMetadata> fields;
    /// Field name -> choices sorted by sequence; keys in ascending byte order.
    std::map<std::string, std::vector<ChoiceMetadata>> choices;

    /// The first field with exactly this name.
    [[nodiscard]] const FieldMetadata* field(std::string_view name) const {
        for (const auto& f : fields)
            if (f.name == name) return &f;
        return nullptr;
    }

    /// The label of the first choice of `field_name` whose value equals `value` exactly.
    [[nodiscard]] std::optional<std::string_view> choice_label(std::string_view field_name,
                                                               std::string_view value) const {
        auto it = choices.find(std::string(field_name));
        if (it == choices.end()) return std::nullopt;
        for (const auto& c : it->second)
            if (c.value == value) return c.label;
        return std::nullopt;
    }

    friend bool operator==(const TableMetadata&, const TableMetadata&) = default;
};

}  // namespace korvane::metadata
