/*
 * Turns what the user typed into the JSON field map of a create or update, and reads the id and
 * display text back out of returned records. `parse_field_args` takes the `--data` object as its
 * base and lays the `name=value` arguments over it, so an argument wins over the same member of
 * `--data`. The first problem ends the parse with an error value, and no partial map is returned.
 * Standard input is reached through a reader passed in by the caller, which is called just when
 * `--data` is exactly "-".
 */
#include "record/fields.hpp"

#include <fmt/format.h>

#include "field/field.hpp"
#include "format/json_number.hpp"
#include "util/file_text.hpp"
#include "util/json_depth.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace korvane::record {
namespace {

using nlohmann::json;

// One JSON value with nothing but JSON white space around it. The reader's own prefix
// ("[json.exception.parse_error.101] ") says nothing to a user, and the echo of the last bytes
// read could repeat a secret from the payload: its errors keep the position and the reason only.
// A number is sent as the user wrote it when a double would make it another number.
std::expected<json, std::string> parse_one_value(std::string_view text) {
    auto value = util::read_json(
        text,
        {.errors = util::JsonErrorText::Unechoed, .byte_order_mark = util::ByteOrderMark::Refuse},
        util::LongNumbers::AsWritten);
    if (!value) return std::unexpected(std::move(value.error().message));
    return std::move(*value);
}

// Compares ASCII ranges rather than calling `isalnum`, so the answer does not depend on the locale
// and a byte above 0x7F is refused. "u_name2" passes; "a.b", "a b" and an empty name do not.
bool is_field_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::expected<std::string, std::string> read_stdin_text(int input_fd) {
    return util::read_text_stream(input_fd, util::kMaxInputTextBytes, "input");
}

// Captures the descriptor number and reads nothing yet, so the descriptor must still be open when
// the reader is called.
StdinReader stdin_reader(int input_fd) {
    return [input_fd] { return read_stdin_text(input_fd); };
}

namespace {

Result<json> parse_data_object(std::string_view text) {
    auto value = parse_one_value(text);
    if (!value)
        return fail(
            CliError::invalid_input(fmt::format("invalid JSON in --data: {}", value.error())));
    // "[1]" and "null" are valid JSON but stop here, because the caller goes on to add members by
    // name.
    if (!value->is_object()) return fail(CliError::invalid_input("--data must be a JSON object"));
    return std::move(*value);
}

}  // namespace

Result<json> parse_field_args(std::optional<std::string_view> data,
                              std::span<const std::string> args, const StdinReader& read_stdin) {
    json fields = json::object();
    if (data) {
        // Declared outside the branch because `text` becomes a view into it and is still read by
        // `parse_data_object` below.
        std::string from_stdin;
        std::string_view text = *data;
        if (text == "-") {
            auto read = read_stdin();
            if (!read)
                return fail(
                    CliError::unexpected(fmt::format("failed to read stdin: {}", read.error())));
            from_stdin = std::move(*read);
            text = from_stdin;
        }
        fields = TRY(parse_data_object(text));
    }
    for (const std::string& arg : args) {
        // The first "=" splits the argument, so "a=b=c" sets `a` to "b=c".
        const auto eq = arg.find('=');
        if (eq == std::string::npos)
            return fail(CliError::invalid_input(
                fmt::format("field must use name=value syntax, got '{}'", arg)));
        const std::string_view name = std::string_view(arg).substr(0, eq);
        const std::string_view value = std::string_view(arg).substr(eq + 1);
        if (!is_field_name(name))
            return fail(CliError::invalid_input(fmt::format("invalid field name '{}'", name)));
        // JSON is tried first: "priority=1" stores the number 1, "active=true" a boolean, and
        // "note=hello", which is not JSON, the string "hello". To send the digit as a string the
        // value must carry its own JSON quotes.
        auto parsed = parse_one_value(value);
        // Text that is JSON but nests too deeply is refused rather than sent as a string.
        if (!parsed && parsed.error() == util::nesting_error())
            return fail(CliError::invalid_input(
                fmt::format("invalid value for field '{}': {}", name, parsed.error())));
        fields[std::string(name)] = parsed ? std::move(*parsed) : json(std::string(value));
    }
    return fields;
}

// No text and a text without names stay distinct: the first gives no list, while " , " gives an
// empty list.
std::optional<std::vector<std::string>> parse_field_list(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const auto comma = text->find(',', start);
        // For the last piece `comma` is npos and the count is huge, which `substr` cuts to the end
        // of the text. After a trailing comma `start` equals the size, which `substr` still
        // accepts and answers with an empty piece.
        const std::string_view piece = util::trim(text->substr(start, comma - start));
        if (!piece.empty()) names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return names;
}

Result<std::string> record_sys_id(const json& record) {
    if (auto sys_id = field::record_sys_id(record)) return std::string(*sys_id);
    return fail(CliError::unexpected("Korvane response omitted sys_id"));
}

std::optional<std::string> field_display_text(const nlohmann::json& record, std::string_view key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    const nlohmann::json& value = *it;
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // JSON text has no binary type; a binary value counts here just when `written_number_text`
        // finds a number's written text in it.
        case nlohmann::json::value_t::binary:
            if (auto number = format::written_number_text(value)) return std::string(*number);
            return std::nullopt;
        case nlohmann::json::value_t::object:
            if (auto text = field::text(value, field::Prefer::Display)) return std::string(*text);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace korvane::record
