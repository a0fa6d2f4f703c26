/*
 * Writes an incident record as a commented YAML document for editing and reads the saved text back
 * as a JSON object of edits. Going out, one walk over the editable fields collects display texts
 * for the comment lines and comparable values for the YAML body. Coming back, the text is parsed
 * first to count its documents and again to build a node tree. That tree becomes JSON under limits
 * on depth and size, with plain scalars typed by the YAML 1.2 core schema, and its top-level keys
 * are checked last.
 */
#include "incident/edit_document.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "field/field.hpp"
#include "format/json_number.hpp"
#include "format/yaml.hpp"
#include "incident/values.hpp"
#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace korvane::incident {

using nlohmann::json;

namespace {

bool is_editable_field(std::string_view field) {
    return std::find(kEditableFields.begin(), kEditableFields.end(), field) !=
           kEditableFields.end();
}

// ---- writing -------------------------------------------------------------------------------

// Control characters are gone after terminal_safe; the Unicode line and paragraph separators
// are not controls, but YAML 1.1 readers and some editors break lines at them.
std::string single_line(std::string_view text) {
    std::string out = util::terminal_safe(text);
    for (std::string_view separator : {"\u2028", "\u2029"}) {
        // The three bytes of a separator shrink to one space, so the search goes on at `pos + 1`,
        // just behind that space.
        for (auto pos = out.find(separator); pos != std::string::npos;
             pos = out.find(separator, pos + 1))
            out.replace(pos, separator.size(), " ");
    }
    return out;
}

// The record's own display text comes first, and an empty one ends the search without a comment.
// The metadata label is looked up only when the value has no display string at all.
std::optional<std::string> comment_text(std::string_view field, const json& value,
                                        const metadata::TableMetadata* metadata) {
    if (const json* shown =
            field::member(value, field::Prefer::DisplayOnly, field::Members::Strings)) {
        auto text = shown->get<std::string>();
        if (text.empty()) return std::nullopt;
        return text;
    }
    if (metadata == nullptr) return std::nullopt;
    const auto raw = field::text(value, field::Prefer::ValueOnly);
    if (!raw) return std::nullopt;
    if (auto label = metadata->choice_label(field, *raw)) return std::string(*label);
    return std::nullopt;
}

// ---- reading -------------------------------------------------------------------------------

// Aliases let a few lines stand for a cycle or an exponentially large tree; the reader follows
// them, so the conversion bounds both depth (the one nesting bound of every reader) and size.
constexpr std::size_t kMaxValues = 100000;

CliError invalid_yaml(const YAML::Mark& mark, std::string_view what) {
    if (mark.is_null())
        return CliError::invalid_input(fmt::format("invalid edited YAML: {}", what));
    return CliError::invalid_input(fmt::format("invalid edited YAML: line {}, column {}: {}",
                                               mark.line + 1, mark.column + 1, what));
}

// False for an empty text, so a lone "-" whose sign was cut off does not pass as an integer. The
// base matters too: "8" fails in base 8, which leaves "0o8" as text.
bool all_digits(std::string_view s, int base) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [base](char c) {
        if (c >= '0' && c <= '9') return c - '0' < base;
        if (base == 16) return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        return false;
    });
}

// Takes digits without sign or prefix and gives none when the number does not fit 64 bits. Values
// up to INT64_MAX are stored signed, larger ones unsigned.
std::optional<json> parse_unsigned(std::string_view digits, int base, bool negative) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto kSignedMax = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (value > kSignedMax + 1) return std::nullopt;
        // The magnitude of INT64_MIN, 9223372036854775808, is one more than a signed 64-bit
        // integer can hold, so it cannot be converted and then negated like the others.
        return json(value == kSignedMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(value));
    }
    if (value <= kSignedMax) return json(static_cast<std::int64_t>(value));
    return json(value);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_syntax(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    } else {
        if (digits() == 0) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            // The count is ignored here because digits after the point are optional once some
            // stand before it: "1." is a number, while "." is not.
            digits();
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

// A number of the YAML core schema in JSON's syntax: no '+', no leading zeros, digits on both
// sides of a point. The exponent stays as written; JSON allows its sign and leading zeros.
std::string json_number_syntax(std::string_view s) {
    const auto digits_from = [&s](std::size_t i) {
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i;
    };
    // Expects a text that passed `is_float_syntax`, so the first character exists. For example
    // "+007.e+05" loses its plus, "007" becomes "7", the point without digits is dropped and the
    // exponent is copied, giving "7e+05"; "-.5" becomes "-0.5".
    std::string out;
    std::size_t i = 0;
    if (s[i] == '-' || s[i] == '+') {
        if (s[i] == '-') out += '-';
        ++i;
    }
    std::size_t end = digits_from(i);
    std::string_view integer = s.substr(i, end - i);
    while (integer.size() > 1 && integer.front() == '0') integer.remove_prefix(1);
    out += integer.empty() ? std::string_view("0") : integer;
    i = end;
    if (i < s.size() && s[i] == '.') {
        end = digits_from(++i);
        if (end > i) {
            out += '.';
            out += s.substr(i, end - i);
        }
        i = end;
    }
    out += s.substr(i);
    return out;
}

// A plain scalar as the YAML 1.2 core schema reads it.
json resolve_plain(const std::string& text) {
    const std::string_view s = text;
    // Only these spellings are null or boolean; "yes", "no", "on" and "off" stay text. The empty
    // case must return here, since the code below reads `s[0]`.
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;

    // "0o17" gives 15 and "0x1F" gives 31, while a leading zero alone stays decimal, so "010"
    // gives 10. No sign is accepted: "-0x1F" ends as text. Beyond 64 bits the result is text as
    // well, because the written form kept for large numbers is decimal.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
        const int base = s[1] == 'o' ? 8 : 16;
        if (all_digits(s.substr(2), base)) {
            if (auto value = parse_unsigned(s.substr(2), base, false)) return *value;
            return text;
        }
    }
    const bool signed_text = s[0] == '-' || s[0] == '+';
    const std::string_view unsigned_part = signed_text ? s.substr(1) : s;
    if (all_digits(unsigned_part, 10)) {
        if (auto value = parse_unsigned(unsigned_part, 10, s[0] == '-')) return *value;
        // Too large for 64 bits: the schema still calls it a number, which is kept as written
        // below.
    }

    // `std::from_chars` rejects a leading plus but reads a minus, so only the plus is cut off for
    // it. `magnitude` drops either sign, to compare with the spellings of infinity.
    const std::string_view number = s[0] == '+' ? s.substr(1) : s;
    const std::string_view magnitude = signed_text ? s.substr(1) : s;
    if (magnitude == ".inf" || magnitude == ".Inf" || magnitude == ".INF")
        return s[0] == '-' ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    if (is_float_syntax(s)) {
        double value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec == std::errc() && end == number.data() + number.size()) {
            // Sent on to the platform, a double must not turn it into another number.
            if (format::must_keep_written(s, value))
                return format::written_number(json_number_syntax(s));
            return value;
        }
        // Beyond a double's range either way, as the platform may send a number: still one.
        if (ec == std::errc::result_out_of_range && end == number.data() + number.size())
            return format::written_number(json_number_syntax(s));
    }
    return text;
}

// Converts a node tree to JSON by recursion and stops at the first error. The count of values runs
// on through the whole conversion and is never reset, so each document needs a reader of its own.
class YamlReader {
  public:
    // `depth` counts the collections around `node`.
    Result<json> convert(const YAML::Node& node, std::size_t depth) {
        // Checked before going down, so an alias that leads back into its own collection ends here
        // instead of recursing without end. A scalar at the limit is still accepted, as it opens
        // no further level.
        if (depth >= util::kMaxNesting && (node.IsSequence() || node.IsMap()))
            return fail(invalid_yaml(node.Mark(), util::nesting_error()));
        // Counts visits, not distinct nodes: a list of nine scalars adds ten, and adds ten again
        // for each alias that repeats it. Mapping keys are not counted.
        if (++values_ > kMaxValues)
            return fail(invalid_yaml(
                node.Mark(),
                fmt::format("the document expands to more than {} values", kMaxValues)));
        switch (node.Type()) {
            case YAML::NodeType::Scalar:
                return scalar(node);
            case YAML::NodeType::Sequence: {
                json out = json::array();
                for (const auto& item : node) {
                    auto value = convert(item, depth + 1);
                    if (!value) return value;
                    out.push_back(std::move(*value));
                }
                return out;
            }
            case YAML::NodeType::Map:
                return mapping(node, depth);
            case YAML::NodeType::Null:
            case YAML::NodeType::Undefined:
                break;
        }
        return json(nullptr);
    }

  private:
    static json scalar(const YAML::Node& node) {
        const std::string& tag = node.Tag();
        // "!" marks quoted and block scalars: always text.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return node.Scalar();
        return resolve_plain(node.Scalar());
    }

    Result<json> mapping(const YAML::Node& node, std::size_t depth) {
        json out = json::object();
        for (const auto& entry : node) {
            const YAML::Node& key = entry.first;
            if (!key.IsScalar() && !key.IsNull())
                return fail(invalid_yaml(key.Mark(), "mapping keys must be text"));
            // Keys are taken as their text without typing, so 1 and "1" count as the same key.
            const std::string& name = key.Scalar();
            // Without this check the assignment below would let the later value silently replace
            // the earlier one.
            if (out.contains(name))
                return fail(invalid_yaml(key.Mark(), fmt::format("duplicate key '{}'", name)));
            auto value = convert(entry.second, depth + 1);
            if (!value) return value;
            out[name] = std::move(*value);
        }
        return out;
    }

    std::size_t values_ = 0;
};

// Notes where each document starts and where its first node stands; ignores everything else.
class DocumentStarts final : public YAML::EventHandler {
  public:
    // The two lists run in parallel: entry i of `first_nodes` belongs to the document at entry i
    // of `starts`.
    std::vector<YAML::Mark> starts;
    std::vector<YAML::Mark> first_nodes;

    void OnDocumentStart(const YAML::Mark& mark) override { starts.push_back(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { node(mark); }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { node(mark); }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  const std::string&) override {
        node(mark);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        node(mark);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        node(mark);
    }
    void OnMapEnd() override {}

  private:
    void node(const YAML::Mark& mark) {
        // After a document start `first_nodes` is one entry short, so the next node is recorded;
        // nodes nested in it find both lists equally long and are skipped.
        if (first_nodes.size() < starts.size()) first_nodes.push_back(mark);
    }
};

// Meant for a root that is neither a mapping nor null, which leaves only these two kinds.
std::string_view node_kind(const YAML::Node& node) {
    return node.IsSequence() ? "a sequence" : "a scalar";
}

}  // namespace

Result<std::string> editable_document(const json& record, const metadata::TableMetadata* metadata) {
    if (!record.is_object())
        return fail(CliError::unexpected("incident response is not an object"));

    std::vector<std::string> comments;
    json body = json::object();
    for (std::string_view field : kEditableFields) {
        auto it = record.find(field);
        // An absent field gets neither a comment nor a key, so the document does not offer it as
        // an empty value.
        if (it == record.end()) continue;
        if (auto text = comment_text(field, *it, metadata))
            comments.push_back(fmt::format("# {}: {}", field, single_line(*text)));
        body[std::string(field)] = comparable_value(*it);
    }

    std::string yaml;
    try {
        yaml = format::to_yaml(body);
    } catch (const std::exception& e) {
        return fail(
            CliError::unexpected(fmt::format("failed to encode editable incident: {}", e.what())));
    }

    std::string document(kEditDocumentHeader);
    if (!comments.empty()) {
        document += fmt::format("{}", fmt::join(comments, "\n"));
        // `fmt::join` puts line breaks only between the comments. Without this one the first YAML
        // key would land on the last comment line and be ignored.
        document += '\n';
    }
    document += yaml;
    return document;
}

Result<json> parse_edited_document(std::string_view text) {
    const std::string input(text);
    DocumentStarts documents;
    YAML::Node root;
    try {
        // Counted first, and at most three: yaml-cpp's parser stops advancing at a stray ',' and
        // then hands back empty documents for ever (its own LoadAll never returns).
        std::istringstream stream(input);
        YAML::Parser parser(stream);
        while (documents.starts.size() < 3 && parser.HandleNextDocument(documents)) {
        }
        const auto& starts = documents.starts;
        // Two starts at the same position mean that the parser did not advance. This comes before
        // the test for several documents, which a stalled parser would also trip with a misleading
        // message. Writing the bound as `i + 1 < size` keeps it right for an empty list, where
        // `size - 1` would wrap around.
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            if (starts[i + 1].pos == starts[i].pos) {
                const auto at = static_cast<std::size_t>(starts[i].pos);
                return fail(invalid_yaml(starts[i], at < input.size() && input[at] == ','
                                                        ? "unexpected ','"
                                                        : "the document does not go on"));
            }
        }
        if (starts.size() > 1) {
            const auto& second =
                documents.first_nodes.size() > 1 ? documents.first_nodes[1] : starts[1];
            return fail(invalid_yaml(second, "expected one document, found several"));
        }
        // `YAML::Load` reads just the first document, so any further one had to be refused above
        // or its edits would be lost without notice.
        if (!starts.empty()) root = YAML::Load(input);
    } catch (const YAML::Exception& e) {
        return fail(invalid_yaml(e.mark, e.msg));
    }
    // A text of only comments starts no document, while a bare "---" starts one with a null root;
    // both mean that there are no edits.
    if (documents.starts.empty() || root.IsNull()) return json::object();

    if (!root.IsMap())
        return fail(invalid_yaml(
            root.Mark(),
            fmt::format("expected a mapping of fields to values, found {}", node_kind(root))));

    YamlReader reader;
    auto edits = reader.convert(root, 0);
    if (!edits) return edits;

    // Only top-level keys are checked and only top-level nulls replaced; keys and nulls inside a
    // nested list or mapping stay as read.
    for (auto it = edits->begin(); it != edits->end(); ++it) {
        if (!is_editable_field(it.key()))
            return fail(CliError::invalid_input(fmt::format(
                "field '{}' is not editable in this workflow; use `incidents update --field` "
                "for custom fields",
                it.key())));
        // A key left empty clears the field rather than meaning "no value given".
        if (it->is_null()) *it = "";
    }
    return edits;
}

}  // namespace korvane::incident
