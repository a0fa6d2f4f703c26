#include "metadata/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "util/cli_error.hpp"
#include "util/json_depth.hpp"

namespace korvane::metadata {
namespace {

using nlohmann::json;

// A parsed JSON value that, unlike `json`, keeps every member of an object in the order read,
// repeated names included, so that a member given twice can be refused.
struct Node {
    enum class Type { Null, Bool, Int, Uint, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;
    std::vector<std::string> keys;  // objects: one per child
    std::vector<Node> children;     // array elements or member values
};

class TreeBuilder final : public nlohmann::json_sax<json> {
  public:
    Node root;
    std::string error;

    bool null() override { return push(Node{}); }
    bool boolean(bool value) override {
        Node node;
        node.type = Node::Type::Bool;
        node.boolean = value;
        return push(std::move(node));
    }
    bool number_integer(number_integer_t value) override {
        Node node;
        node.type = Node::Type::Int;
        node.integer = value;
        return push(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Node node;
        node.type = Node::Type::Uint;
        node.unsigned_integer = value;
        return push(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        Node node;
        node.type = Node::Type::Float;
        node.floating = value;
        return push(std::move(node));
    }
    bool string(string_t& value) override {
        Node node;
        node.type = Node::Type::String;
        node.text = std::move(value);
        return push(std::move(node));
    }
    bool binary(binary_t&) override {
        error = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return open(Node::Type::Object); }
    bool key(string_t& value) override {
        pending_key_ = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Type::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error = reader_message(e.what());
        return false;
    }

  private:
    static std::string reader_message(std::string_view text) {
        if (text.starts_with("[json.exception.")) {
            if (auto close = text.find("] "); close != std::string_view::npos)
                text.remove_prefix(close + 2);
        }
        return std::string(text);
    }

    Node* add(Node node) {
        if (stack_.empty()) {
            root = std::move(node);
            return &root;
        }
        Node* parent = stack_.back();
        if (parent->type == Node::Type::Object) parent->keys.push_back(std::move(pending_key_));
        parent->children.push_back(std::move(node));
        return &parent->children.back();
    }
    bool push(Node node) {
        add(std::move(node));
        return true;
    }
    bool open(Node::Type type) {
        if (stack_.size() >= util::kMaxNesting) {
            error = util::nesting_error();
            return false;
        }
        Node node;
        node.type = type;
        stack_.push_back(add(std::move(node)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Node*> stack_;
    std::string pending_key_;
};

template <typename T>
using Decoded = std::expected<T, std::string>;

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// What was found, in the words of the reader's errors.
std::string found(const Node& node) {
    switch (node.type) {
        case Node::Type::Null:
            return "null";
        case Node::Type::Bool:
            return fmt::format("boolean `{}`", node.boolean);
        case Node::Type::Int:
            return fmt::format("integer `{}`", node.integer);
        case Node::Type::Uint:
            return fmt::format("integer `{}`", node.unsigned_integer);
        case Node::Type::Float:
            return fmt::format("floating point `{}`", float_text(node.floating));
        case Node::Type::String:
            return "string " + json(node.text).dump(-1, ' ', false, json::error_handler_t::replace);
        case Node::Type::Array:
            return "sequence";
        case Node::Type::Object:
            return "map";
    }
    return "value";
}

std::unexpected<std::string> invalid_type(const Node& node, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", found(node), expected));
}

Decoded<std::string> read_string(const Node& node) {
    if (node.type != Node::Type::String) return invalid_type(node, "a string");
    return node.text;
}

Decoded<std::optional<std::string>> read_optional_string(const Node& node) {
    if (node.type == Node::Type::Null) return std::nullopt;
    auto text = TRY(read_string(node));
    return std::optional<std::string>(std::move(text));
}

Decoded<bool> read_bool(const Node& node) {
    if (node.type != Node::Type::Bool) return invalid_type(node, "a boolean");
    return node.boolean;
}

Decoded<std::uint64_t> read_u64(const Node& node) {
    if (node.type == Node::Type::Uint) return node.unsigned_integer;
    if (node.type == Node::Type::Int) {
        if (node.integer >= 0) return static_cast<std::uint64_t>(node.integer);
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected u64", node.integer));
    }
    return invalid_type(node, "u64");
}

Decoded<std::int64_t> read_i64(const Node& node) {
    if (node.type == Node::Type::Int) return node.integer;
    if (node.type == Node::Type::Uint) {
        if (node.unsigned_integer <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(node.unsigned_integer);
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected i64", node.unsigned_integer));
    }
    return invalid_type(node, "i64");
}

// Walks a record given as an object or as an array of its member values, handing each member's
// value to `member(index, node)`. `optional[i]` marks members that may be missing from an object.
template <std::size_t N, typename Member>
Decoded<void> read_record(const Node& node, std::string_view name,
                          const std::array<std::string_view, N>& fields,
                          const std::array<bool, N>& optional, Member&& member) {
    if (node.type == Node::Type::Array) {
        const std::size_t count = node.children.size();
        for (std::size_t i = 0; i < std::min(count, N); ++i) {
            if (auto ok = member(i, node.children[i]); !ok) return ok;
        }
        if (count != N)
            return std::unexpected(
                fmt::format("invalid length {}, expected {} with {} elements", count, name, N));
        return {};
    }
    if (node.type != Node::Type::Object) return invalid_type(node, name);
    std::array<bool, N> seen{};
    for (std::size_t k = 0; k < node.keys.size(); ++k) {
        auto it = std::find(fields.begin(), fields.end(), node.keys[k]);
        if (it == fields.end()) continue;
        const auto i = static_cast<std::size_t>(it - fields.begin());
        if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", fields[i]));
        seen[i] = true;
        if (auto ok = member(i, node.children[k]); !ok) return ok;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !optional[i])
            return std::unexpected(fmt::format("missing field `{}`", fields[i]));
    }
    return {};
}

template <typename T>
Decoded<void> assign(T& target, Decoded<T> value) {
    target = TRY(std::move(value));
    return {};
}

Decoded<FieldMetadata> read_field(const Node& node) {
    static constexpr std::array<std::string_view, 6> kFields = {
        "name", "label", "internal_type", "reference", "mandatory", "read_only"};
    static constexpr std::array<bool, 6> kOptional = {false, false, false, true, false, false};
    FieldMetadata field;
    TRY(read_record(node, "struct FieldMetadata", kFields, kOptional,
                    [&](std::size_t i, const Node& value) -> Decoded<void> {
                        switch (i) {
                            case 0:
                                return assign(field.name, read_string(value));
                            case 1:
                                return assign(field.label, read_string(value));
                            case 2:
                                return assign(field.internal_type, read_string(value));
                            case 3:
                                return assign(field.reference, read_optional_string(value));
                            case 4:
                                return assign(field.mandatory, read_bool(value));
                            default:
                                return assign(field.read_only, read_bool(value));
                        }
                    }));
    return field;
}

Decoded<ChoiceMetadata> read_choice(const Node& node) {
    static constexpr std::array<std::string_view, 3> kFields = {"value", "label", "sequence"};
    static constexpr std::array<bool, 3> kOptional = {false, false, false};
    ChoiceMetadata choice;
    TRY(read_record(node, "struct ChoiceMetadata", kFields, kOptional,
                    [&](std::size_t i, const Node& value) -> Decoded<void> {
                        switch (i) {
                            case 0:
                                return assign(choice.value, read_string(value));
                            case 1:
                                return assign(choice.label, read_string(value));
                            default:
                                return assign(choice.sequence, read_i64(value));
                        }
                    }));
    return choice;
}

template <typename T, typename Read>
Decoded<std::vector<T>> read_sequence(const Node& node, Read&& read) {
    if (node.type != Node::Type::Array) return invalid_type(node, "a sequence");
    std::vector<T> items;
    items.reserve(node.children.size());
    for (const Node& child : node.children) {
        auto item = TRY(read(child));
        items.push_back(std::move(item));
    }
    return items;
}

// A map, not a record: a key given twice keeps its last value.
Decoded<std::map<std::string, std::vector<ChoiceMetadata>>> read_choices(const Node& node) {
    if (node.type != Node::Type::Object) return invalid_type(node, "a map");
    std::map<std::string, std::vector<ChoiceMetadata>> choices;
    for (std::size_t k = 0; k < node.keys.size(); ++k) {
        choices[node.keys[k]] = TRY(read_sequence<ChoiceMetadata>(node.children[k], read_choice));
    }
    return choices;
}

Decoded<TableMetadata> read_table(const Node& node) {
    static constexpr std::array<std::string_view, 4> kFields = {"table", "fetched_at", "fields",
                                                                "choices"};
    static constexpr std::array<bool, 4> kOptional = {false, false, false, false};
    TableMetadata metadata;
    TRY(read_record(node, "struct TableMetadata", kFields, kOptional,
                    [&](std::size_t i, const Node& value) -> Decoded<void> {
                        switch (i) {
                            case 0:
                                return assign(metadata.table, read_string(value));
                            case 1:
                                return assign(metadata.fetched_at, read_u64(value));
                            case 2:
                                return assign(metadata.fields,
                                              read_sequence<FieldMetadata>(value, read_field));
                            default:
                                return assign(metadata.choices, read_choices(value));
                        }
                    }));
    return metadata;
}

}  // namespace

std::expected<TableMetadata, std::string> read_table_metadata(std::string_view text) {
    TreeBuilder builder;
    bool parsed = false;
    try {
        parsed = json::sax_parse(text, &builder);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!parsed) return std::unexpected(builder.error.empty() ? "invalid JSON" : builder.error);
    return read_table(builder.root);
}

}  // namespace korvane::metadata
