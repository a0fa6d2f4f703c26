#include "util/json_depth.hpp"

#include <fmt/format.h>

#include "format/json_number.hpp"

namespace korvane::util {
namespace {

using nlohmann::json;

// nlohmann's own DOM builder, with a count of the open containers in front of it.
class BoundedDom {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    BoundedDom(json& root, LongNumbers numbers)
        : dom_(root, /*allow_exceptions=*/false), numbers_(numbers) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) {
        if (numbers_ == LongNumbers::AsWritten && format::must_keep_written(s, v)) {
            json written = format::written_number(s);
            return dom_.binary(written.get_binary());
        }
        return dom_.number_float(v, s);
    }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    bool key(string_t& k) { return dom_.key(k); }
    bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return dom_.parse_error(position, token, ex);
    }

    [[nodiscard]] const std::string& error() const { return error_; }

  private:
    bool open() {
        if (depth_ >= kMaxNesting) {
            error_ = nesting_error();
            return false;
        }
        ++depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    LongNumbers numbers_;
    std::size_t depth_ = 0;
    std::string error_;
};

}  // namespace

std::string nesting_error() {
    return fmt::format("values nest deeper than {} levels", kMaxNesting);
}

std::expected<json, std::string> parse_json_bounded(std::string_view text, LongNumbers numbers) {
    json value;
    BoundedDom builder(value, numbers);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true);
    } catch (const json::exception& e) {
        // The DOM builder throws for sizes it cannot hold.
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) return std::unexpected(builder.error().empty() ? "invalid JSON" : builder.error());
    return value;
}

}  // namespace korvane::util
