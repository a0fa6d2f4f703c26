/*
 * Loads and saves the configuration as TOML. Loading reads the file, checks its encoding, parses
 * it with toml++, converts the nodes to a `Value` tree with source positions and deserializes that
 * into a `RawConfig`; the positions let an error point at its place in the file. Saving encodes
 * the config first, writes it to a new temporary file in the target directory and renames that
 * over the old one, so a save that fails before the rename leaves the previous config in place.
 */
#include "config/config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
// toml++ checks some of its reader's assumptions about the input with assertions, which end a
// debug build on a typo such as "[=]"; with them off, the reader reports such a fault as a parse
// error, as it does in a release build.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "config/paths.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::config {
namespace {

using reading::Member;
using reading::SourceSpan;
using reading::Value;

// Paths come from the environment and reach the terminal inside error texts.
std::string path_text(const std::filesystem::path& path) {
    return util::terminal_safe(path.native());
}

std::optional<SourceSpan> span_of(const toml::source_region& region) {
    if (region.begin.line == 0) return std::nullopt;
    return SourceSpan{{region.begin.line, region.begin.column},
                      {region.end.line, region.end.column}};
}

// Copies a toml++ node and, recursively, its children into a `Value`. `type` tells which one of
// the other members is filled; the rest keep their defaults.
Value from_toml(const toml::node& node) {
    Value v;
    v.span = span_of(node.source());
    switch (node.type()) {
        case toml::node_type::table: {
            v.type = Value::Type::Object;
            // Pairs each member with the position of its key, which is needed only for the sort
            // below.
            struct Keyed {
                toml::source_position at;
                Member member;
            };
            std::vector<Keyed> keyed;
            for (auto&& [key, child] : *node.as_table()) {
                keyed.push_back(
                    {key.source().begin, Member{std::string(key.str()), from_toml(child)}});
            }
            // toml++ keeps tables sorted by key; reading in document order makes the first error
            // reported the first one in the file.
            std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
                return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
            });
            for (auto& k : keyed) v.members.push_back(std::move(k.member));
            break;
        }
        case toml::node_type::array:
            v.type = Value::Type::Array;
            for (const toml::node& element : *node.as_array())
                v.elements.push_back(from_toml(element));
            break;
        case toml::node_type::string:
            v.type = Value::Type::String;
            v.text = node.as_string()->get();
            break;
        case toml::node_type::integer:
            v.type = Value::Type::Integer;
            v.integer = node.as_integer()->get();
            break;
        case toml::node_type::floating_point:
            v.type = Value::Type::Float;
            v.floating = node.as_floating_point()->get();
            break;
        case toml::node_type::boolean:
            v.type = Value::Type::Boolean;
            v.boolean = node.as_boolean()->get();
            break;
        // What remains are dates, times and date-times. They are kept as the text toml++ prints
        // for them, not as separate parts.
        default: {
            v.type = Value::Type::DateTime;
            std::ostringstream text;
            node.visit([&text](const auto& n) { text << n; });
            v.text = text.str();
            break;
        }
    }
    return v;
}

// The line `number` (from 1) of the text, without its line ending.
std::string_view line_of(std::string_view text, std::uint32_t number) {
    for (std::uint32_t i = 1; i < number; ++i) {
        auto next = text.find('\n');
        if (next == std::string_view::npos) return {};
        text.remove_prefix(next + 1);
    }
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

// A line that names a secret field is never quoted back: a syntax error on it (an unterminated
// string, say) would otherwise print the secret.
bool mentions_secret(std::string_view line) {
    // The search is for a substring anywhere in the line, so a longer key such as "token_url" or a
    // comment containing one of the words also hides the line.
    for (std::string_view key : {"password", "token", "cookie", "client_secret"}) {
        if (line.find(key) != std::string_view::npos) return true;
    }
    return false;
}

std::string describe_error(std::string_view text, const std::string& message,
                           std::optional<SourceSpan> span, bool sensitive) {
    // Without a position there is no line to show, so the message stands alone.
    if (!span) return message;
    const auto [line, column] = span->begin;
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", line, column);
    // Withholding the line drops only the excerpt; the position above and the message below are
    // still reported.
    if (!sensitive && !mentions_secret(line_of(text, line))) {
        // A file's text reaches the terminal: no control characters, no invalid UTF-8.
        const std::string content = util::terminal_safe(line_of(text, line));
        const std::string margin(fmt::formatted_size("{}", line) + 1, ' ');
        const std::size_t chars = util::char_count(content);
        std::size_t width = 1;
        // A span that continues on a later line keeps width 1, because its end column belongs to
        // another line.
        if (span->end.line == line && span->end.column > column) width = span->end.column - column;
        // Keeps the carets within the line. With 6 characters, a start at column 5 and an end at
        // column 9, the width of 4 is cut to 6 - 5 + 1 = 2.
        if (chars >= column) width = std::min(width, chars - column + 1);
        width = std::max<std::size_t>(width, 1);
        out += margin + "|\n";
        out += fmt::format("{} | {}\n", line, content);
        // Column 1 needs one space after the bar, which matches the space that follows the bar in
        // the line above.
        out += margin + "|" + std::string(column, ' ') + std::string(width, '^') + "\n";
    }
    out += message;
    return out;
}

// Reads the whole file; ENOENT is reported as nullopt, every other failure as its errno.
std::expected<std::optional<std::string>, int> read_file(const std::filesystem::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(errno);
    }
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(text));
}

}  // namespace

std::expected<RawConfig, std::string> parse_config_toml(std::string_view text) {
    Value root;
    try {
        const toml::table table = toml::parse(text);
        root = from_toml(table);
    } catch (const toml::parse_error& error) {
        const auto& at = error.source().begin;
        // The same position is passed as start and end, so a syntax error is marked with a single
        // caret. With `sensitive` false, only `mentions_secret` decides whether the line is shown.
        return std::unexpected(
            describe_error(text, util::terminal_safe(error.description()),
                           SourceSpan{{at.line, at.column}, {at.line, at.column}}, false));
    }
    auto config = RawConfig::deserialize_value(root);
    if (!config) {
        const auto& e = config.error();
        // Unlike a syntax error, a deserialization error brings its own flag, so a line can be
        // withheld even when it contains none of the words `mentions_secret` looks for.
        return std::unexpected(describe_error(text, e.message, e.span, e.sensitive));
    }
    return std::move(*config);
}

std::expected<std::string, std::string> encode_config_toml(const RawConfig& config) {
    TomlWriter writer;
    config.serialize_toml(writer);
    return std::move(writer).finish();
}

CliError config_protect_error(int error) {
    return CliError::unexpected(
        fmt::format("failed to protect config file: {}", util::os_error_text(error)));
}

CliError config_replace_error(int error) {
    return CliError::unexpected(
        fmt::format("failed to replace config file: failed to persist temporary file: {}",
                    util::os_error_text(error)));
}

Result<RawConfig> load_config() {
    const auto path = config_path();
    auto read = read_file(path);
    if (!read) {
        return fail(CliError::unexpected(fmt::format("failed to read {}: {}", path_text(path),
                                                     util::os_error_text(read.error()))));
    }
    // A missing file is not an error: it gives a default config, so a first run works before
    // anything has been saved.
    if (!*read) return RawConfig{};
    const std::string& text = **read;
    // Checked before parsing, so that bad encoding is reported as a read failure and not as a TOML
    // syntax error.
    if (!util::is_valid_utf8(text)) {
        return fail(CliError::unexpected(
            fmt::format("failed to read {}: stream did not contain valid UTF-8", path_text(path))));
    }
    auto config = parse_config_toml(text);
    if (!config) {
        return fail(CliError::invalid_input(
            fmt::format("failed to parse {}: {}", path_text(path), config.error())));
    }
    return std::move(*config);
}

Result<void> save_config(const RawConfig& config) {
    const auto path = config_path();
    // A bare file name has no parent path, and its directory is then the current one.
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return fail(CliError::unexpected(fmt::format("failed to create {}: {}", path_text(dir),
                                                     util::os_error_text(ec.value()))));
    }

    // Encoding comes before the temporary file is created, so a config that cannot be encoded
    // leaves no file to clean up.
    auto text = encode_config_toml(config);
    if (!text) {
        return fail(CliError::unexpected(fmt::format("failed to encode config: {}", text.error())));
    }

    const auto absolute_dir = std::filesystem::absolute(dir, ec);
    if (ec) {
        return fail(CliError::unexpected(
            fmt::format("failed to create config file: {}", util::os_error_text(ec.value()))));
    }
    std::filesystem::path temp;
    util::UniqueFd fd;
    for (int attempt = 0; attempt < 65536 && !fd; ++attempt) {
        // The temporary file sits in the same directory as the target because `rename` cannot move
        // a file across file systems.
        temp = absolute_dir / (".tmp" + util::random_alphanumeric(6));
        // `O_EXCL` makes the open fail if the name exists, so another file is never overwritten.
        // Mode 0600 keeps other users out from the moment the file is created.
        const int raw = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (raw >= 0) {
            // Setting `fd` also ends the loop. A taken name (`EEXIST`) leads to another random
            // one, while any other error returns at once.
            fd.reset(raw);
        } else if (errno != EEXIST) {
            return fail(CliError::unexpected(
                fmt::format("failed to create config file: {}", util::os_error_text(errno))));
        }
    }
    if (!fd) {
        return fail(
            CliError::unexpected("failed to create config file: too many temporary files exist"));
    }

    // From here on a failure must not leave the temporary file behind.
    auto discard = [&](CliError error) -> Result<void> {
        // The callers build their error, and so read `errno`, before this runs; closing and
        // unlinking could change it.
        fd.reset();
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };
    if (auto written = util::write_all(fd.get(), *text); !written) {
        return discard(CliError::unexpected(
            fmt::format("failed to write config file: {}", util::os_error_text(written.error()))));
    }
    // Flushing before the rename keeps a crash from leaving the config's name on a file whose
    // contents never reached the disk.
    if (::fsync(fd.get()) != 0) {
        return discard(CliError::unexpected(
            fmt::format("failed to sync config file: {}", util::os_error_text(errno))));
    }
    // The creation mode passed through the umask; the file must end up exactly owner-only.
    if (::fchmod(fd.get(), 0600) != 0) return discard(config_protect_error(errno));
    // The rename replaces the old file in one step, so a reader opening the path finds either the
    // old config or the complete new one. If it fails, the old file stays and the temporary one is
    // removed.
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(config_replace_error(errno));
    fd.reset();
    return {};
}

}  // namespace korvane::config
