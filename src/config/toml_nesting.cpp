#include "config/toml_nesting.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace korvane::config {
namespace {

using reading::SourcePoint;

bool is_bare_key_byte(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '.':
        case '=':
        case '[':
        case ']':
        case '{':
        case '}':
        case ',':
        case '#':
        case '"':
        case '\'':
            return false;
        default:
            return true;
    }
}

// What ends a value that is not a string, an array or an inline table (a number, a date, a
// boolean). A date and a time apart by a space are two such runs in a row, which is harmless.
bool ends_plain_value(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '#':
        case '"':
        case '\'':
            return true;
        default:
            return false;
    }
}

class Scan {
  public:
    explicit Scan(std::string_view text) : text_(text) {}

    std::optional<SourcePoint> run() {
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r') {
                advance();
            } else if (c == '#') {
                while (!at_end() && peek() != '\n') advance();
            } else if (c == '\n') {
                advance();
                if (open_.empty()) expect_ = Expect::Statement;
            } else if (auto deep = step(c)) {
                return deep;
            }
        }
        return std::nullopt;
    }

  private:
    enum class Expect : std::uint8_t { Statement, Key, Value, AfterValue };

    // An array or inline table being read, and the level its keys stand at.
    struct Open {
        bool table;
        std::size_t level;
    };

    std::optional<SourcePoint> step(char c) {
        switch (expect_) {
            case Expect::Statement:
                if (c == '[') return header();
                return key(tables_);
            case Expect::Key:
                if (c == '}' || c == ',') return after_value(c);
                return key(open_.back().level);
            case Expect::Value:
                value(c);
                return std::nullopt;
            case Expect::AfterValue:
                return after_value(c);
        }
        return std::nullopt;
    }

    // "[a.b]" or "[[a.b]]": each segment is one level below the root.
    std::optional<SourcePoint> header() {
        advance();
        if (peek() == '[') advance();
        if (auto deep = segments(1, true)) return deep;
        tables_ = value_level_;
        expect_ = Expect::AfterValue;
        return std::nullopt;
    }

    // A key and its "=": the value stands in the table of its last segment but one.
    std::optional<SourcePoint> key(std::size_t level) {
        if (auto deep = segments(level, false)) return deep;
        skip_blanks();
        if (peek() == '=') {
            advance();
            expect_ = Expect::Value;
        } else {
            expect_ = Expect::AfterValue;
        }
        return std::nullopt;
    }

    // Reads the dot-separated segments from `level`, the level of the table they start in. A
    // header's segments each open a table; a key's last segment names its value.
    std::optional<SourcePoint> segments(std::size_t level, bool header) {
        if (header) ++level;
        for (bool first = true;; first = false) {
            skip_blanks();
            if (!first) ++level;
            if (level > util::kMaxNesting) return here();
            const char c = peek();
            if (c == '"' || c == '\'') {
                skip_quoted();
            } else if (!at_end() && is_bare_key_byte(c)) {
                while (!at_end() && is_bare_key_byte(peek())) advance();
            } else if (first) {
                // Not a key at all: the reader refuses it.
                if (!at_end()) advance();
                break;
            }
            skip_blanks();
            if (peek() != '.') break;
            advance();
        }
        value_level_ = level;
        return std::nullopt;
    }

    void value(char c) {
        if (c == '[' || c == '{') {
            advance();
            open_.push_back({c == '{', value_level_});
            expect_ = c == '{' ? Expect::Key : Expect::Value;
            return;
        }
        if (c == ']' || c == '}' || c == ',') {
            // An empty array, or one that ends in a comma.
            after_value(c);
            return;
        }
        skip_value_token(c);
        expect_ = Expect::AfterValue;
    }

    std::optional<SourcePoint> after_value(char c) {
        if (c == ',' && !open_.empty()) {
            advance();
            expect_ = open_.back().table ? Expect::Key : Expect::Value;
            if (!open_.back().table) value_level_ = open_.back().level;
        } else if ((c == ']' || c == '}') && !open_.empty() && open_.back().table == (c == '}')) {
            advance();
            open_.pop_back();
            expect_ = Expect::AfterValue;
        } else {
            skip_value_token(c);
        }
        return std::nullopt;
    }

    void skip_value_token(char c) {
        if (c == '"' || c == '\'') {
            skip_quoted();
            return;
        }
        advance();
        while (!at_end() && !ends_plain_value(peek())) advance();
    }

    // Any of the four string forms, from its opening quote.
    void skip_quoted() {
        const char quote = peek();
        const bool escapes = quote == '"';
        if (starts_with_three(quote)) {
            for (int i = 0; i < 3; ++i) advance();
            while (!at_end()) {
                if (escapes && peek() == '\\') {
                    advance();
                    if (!at_end()) advance();
                } else if (starts_with_three(quote)) {
                    for (int i = 0; i < 3; ++i) advance();
                    // Up to two quotes may stand right before the closing three.
                    for (int i = 0; i < 2 && peek() == quote; ++i) advance();
                    return;
                } else {
                    advance();
                }
            }
            return;
        }
        advance();
        while (!at_end() && peek() != '\n') {
            const char c = peek();
            advance();
            if (c == quote) return;
            if (escapes && c == '\\' && !at_end() && peek() != '\n') advance();
        }
    }

    bool starts_with_three(char quote) const {
        return pos_ + 3 <= text_.size() && text_[pos_] == quote && text_[pos_ + 1] == quote &&
               text_[pos_ + 2] == quote;
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) advance();
    }

    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            line_start_ = pos_ + 1;
        }
        ++pos_;
    }

    // Columns count Unicode scalar values, as the reader's do.
    [[nodiscard]] SourcePoint here() const {
        const auto column = util::char_count(text_.substr(line_start_, pos_ - line_start_)) + 1;
        return {line_, static_cast<std::uint32_t>(column)};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
    Expect expect_ = Expect::Statement;
    // The level of the table the last header named: the root is level 1.
    std::size_t tables_ = 1;
    // The level that the value being read (or an array's next element) stands at.
    std::size_t value_level_ = 1;
    std::vector<Open> open_;
};

}  // namespace

std::optional<reading::SourcePoint> excess_table_nesting(std::string_view text) {
    return Scan(text).run();
}

}  // namespace korvane::config
