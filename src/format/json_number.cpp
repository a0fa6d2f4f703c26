#include "format/json_number.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvane::format {
namespace {

using nlohmann::json;

// "number" in ASCII: the subtype that marks a binary value as a written number.
constexpr std::uint64_t kWrittenNumberSubtype = 0x6e756d626572;

// Exponents past this are all "too far" for a double and stop growing, so that no text can
// overflow the arithmetic.
constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;

// A decimal number as 0.{digits} times ten to the {exponent}: significant digits without leading
// or trailing zeros, none for zero (whose sign does not count).
struct Decimal {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;

    friend bool operator==(const Decimal&, const Decimal&) = default;
};

// [-+]?[0-9]*(\.[0-9]*)?([eE][-+]?[0-9]+)? with at least one mantissa digit.
std::optional<Decimal> read_decimal(std::string_view text) {
    Decimal number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) number.negative = text[i++] == '-';
    bool point = false;
    bool any_digit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        any_digit = true;
        if (number.digits.empty() && c == '0') {
            // A zero ahead of the first significant digit moves the point only behind it.
            if (point) --number.exponent;
            continue;
        }
        number.digits += c;
        if (!point) ++number.exponent;
    }
    if (!any_digit) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            negative_exponent = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        std::int64_t exponent = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
        }
        number.exponent += negative_exponent ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;
    while (!number.digits.empty() && number.digits.back() == '0') number.digits.pop_back();
    if (number.digits.empty()) return Decimal{};
    return number;
}

void append_compact(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace);
                out += ':';
                append_compact(out, it.value());
            }
            out += '}';
            return;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const json& element : value) {
                if (!first) out += ',';
                first = false;
                append_compact(out, element);
            }
            out += ']';
            return;
        }
        case json::value_t::binary:
            if (auto text = written_number_text(value)) {
                out += *text;
                return;
            }
            break;
        case json::value_t::null:
        case json::value_t::string:
        case json::value_t::boolean:
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
        case json::value_t::discarded:
            break;
    }
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

json written_number(std::string_view text) {
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kWrittenNumberSubtype);
}

std::optional<std::string_view> written_number_text(const json& value) {
    if (!value.is_binary()) return std::nullopt;
    const json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kWrittenNumberSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool must_keep_written(std::string_view text, double value) {
    if (text.find_first_of(".eE") == std::string_view::npos) return true;
    if (!std::isfinite(value)) return read_decimal(text).has_value();
    // The text `dump()` writes for a double, made by the same routine without building a
    // serializer: a decoded page asks this of every number with a fraction or an exponent, most
    // of which are written just so.
    std::array<char, 64> buffer;
    const char* end =
        nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const std::string_view dumped(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    if (dumped == text) return false;
    const auto written = read_decimal(text);
    if (!written) return false;
    const auto read = read_decimal(dumped);
    return !read || *read != *written;
}

bool same_number(std::string_view a, std::string_view b) {
    const auto is_integer = [](std::string_view text) {
        return text.find_first_of(".eE") == std::string_view::npos;
    };
    if (is_integer(a) != is_integer(b)) return false;
    const auto x = read_decimal(a);
    const auto y = read_decimal(b);
    return x && y && *x == *y;
}

std::string compact_dump(const json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

}  // namespace korvane::format
