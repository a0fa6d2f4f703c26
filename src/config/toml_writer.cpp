/*
 * Builds TOML text by appending to one buffer in call order, so a key lands in whichever table was
 * opened last. Names pass through a quoting step that leaves bare keys as they are, and string
 * values are escaped one code point at a time. Text that is not valid UTF-8 does not stop the
 * writing: the first such failure is remembered, and finishing returns it in place of the
 * document.
 */
#include "config/toml_writer.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace korvane::config {
namespace {

// An empty key and one with non-ASCII bytes both fail here and end up quoted. So does `a.b`, which
// would otherwise read as two segments.
bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (unsigned char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Expects valid UTF-8, which the callers check before they get here.
std::string toml_string(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::next_char(text, pos);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // \uXXXX rather than TOML 1.1's \e and \xHH, so that TOML 1.0 readers agree.
                if (util::is_control(c)) {
                    out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
                } else {
                    util::append_utf8(out, c);
                }
        }
    }
    out += '"';
    return out;
}

std::string toml_key(std::string_view key) {
    return is_bare_key(key) ? std::string(key) : toml_string(key);
}

}  // namespace

void TomlWriter::key(std::string_view name) {
    if (!util::is_valid_utf8(name)) {
        if (error_.empty()) error_ = "a key is not valid UTF-8";
        // The caller still appends its value, leaving a line without a key; finish() discards the
        // buffer once error_ is set.
        return;
    }
    out_ += toml_key(name);
    out_ += " = ";
}

// Segments are quoted separately: `profiles` and `a.b` give `[profiles."a.b"]`.
void TomlWriter::table(std::span<const std::string_view> path) {
    if (!out_.empty()) out_ += '\n';
    out_ += '[';
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out_ += '.';
        if (!util::is_valid_utf8(path[i])) {
            if (error_.empty()) error_ = "a table name is not valid UTF-8";
            continue;
        }
        out_ += toml_key(path[i]);
    }
    out_ += "]\n";
}

void TomlWriter::string(std::string_view name, std::string_view value) {
    key(name);
    if (!util::is_valid_utf8(value)) {
        // The error names the key only: the value may be a secret.
        if (error_.empty())
            error_ = fmt::format("the value of `{}` is not valid UTF-8", util::utf8_lossy(name));
        out_ += "\"\"\n";
        return;
    }
    out_ += toml_string(value);
    out_ += '\n';
}

void TomlWriter::boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true\n" : "false\n";
}

void TomlWriter::integer(std::string_view name, std::int64_t value) {
    key(name);
    out_ += fmt::format("{}\n", value);
}

// Moves the buffers out, so it is called on an expiring writer, once.
std::expected<std::string, std::string> TomlWriter::finish() && {
    if (!error_.empty()) return std::unexpected(std::move(error_));
    return std::move(out_);
}

}  // namespace korvane::config
