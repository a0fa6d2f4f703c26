#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/command.hpp"
#include "cli/shell_kind.hpp"
#include "util/environment.hpp"
#include "vocab/auth_method.hpp"
#include "vocab/display_value.hpp"
#include "vocab/resolve_kind.hpp"

// The command-line parser: matches raw arguments against a declared `Command` tree. It prints
// nothing and never ends the process; every outcome other than a match is a `ParseError` whose
// text is exactly what the runner prints.

namespace korvane::cli {

/// Why a parse did not produce matches. The first two are requests, not failures.
enum class ParseErrorKind : std::uint8_t {
    HelpRequested,            ///< `-h`, `--help`, or the root's `help` subcommand
    VersionRequested,         ///< `-V`, `--version` (root only)
    HelpOnMissingArguments,   ///< a command that shows its help when invoked without arguments
    MissingSubcommand,        ///< a command that requires a subcommand got arguments but none
    InvalidSubcommand,        ///< a subcommand name that the command does not have
    MissingRequiredArgument,  ///< a required argument or required group was not given
    UnknownArgument,          ///< an option the command does not accept, or a surplus positional
    InvalidValue,             ///< a named value outside its list, or a value that is missing
    ValueValidation,          ///< a whole number or page size that its value parser refuses
    UnexpectedValue,          ///< a value attached to a flag (`--json=x`)
    ArgumentConflict,         ///< conflicting arguments, or one single-use argument given twice
    InvalidUtf8,              ///< a text value that is not valid UTF-8
};

/// A parse outcome other than a match: its kind and the text that the runner prints as it is.
class ParseError {
  public:
    ParseError(ParseErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    [[nodiscard]] ParseErrorKind kind() const { return kind_; }
    /// Help text, version line, or "error: ...\n\nUsage: ...\n\nFor more information, ...\n".
    [[nodiscard]] const std::string& text() const { return text_; }
    /// True for help and version requests, which go to stdout; everything else goes to stderr.
    [[nodiscard]] bool to_stdout() const {
        return kind_ == ParseErrorKind::HelpRequested || kind_ == ParseErrorKind::VersionRequested;
    }
    /// 0 for help and version requests, 2 for every other kind.
    [[nodiscard]] int exit_status() const { return to_stdout() ? 0 : 2; }

  private:
    ParseErrorKind kind_;
    std::string text_;
};

/// One parsed value. Text values are valid UTF-8; paths keep the argument's raw bytes.
using Value = std::variant<std::string, std::filesystem::path, bool, std::uint64_t, AuthMethod,
                           ResolveKind, DisplayValue, ShellKind>;

/// The alternative of `Value` that a value of `kind` is parsed into, as a type identity.
template <ValueKind kind>
constexpr auto value_type_of() {
    if constexpr (kind == ValueKind::Text) return std::type_identity<std::string>();
    if constexpr (kind == ValueKind::Path) return std::type_identity<std::filesystem::path>();
    if constexpr (kind == ValueKind::Bool) return std::type_identity<bool>();
    if constexpr (kind == ValueKind::WholeNumber || kind == ValueKind::PageSize)
        return std::type_identity<std::uint64_t>();
    if constexpr (kind == ValueKind::AuthMethod) return std::type_identity<AuthMethod>();
    if constexpr (kind == ValueKind::ResolveKind) return std::type_identity<ResolveKind>();
    if constexpr (kind == ValueKind::DisplayValue) return std::type_identity<DisplayValue>();
    if constexpr (kind == ValueKind::Shell) return std::type_identity<ShellKind>();
}
/// The type that a value of `kind` is read back as.
template <ValueKind kind>
using ValueType = typename decltype(value_type_of<kind>())::type;

/// Where a matched value came from.
enum class ValueSource : std::uint8_t { Default, Environment, CommandLine };

/// The matches of one command level. Global options are held by the level that declares them
/// (the root), wherever on the command line they were given. Values are moved out by the
/// read-back; a value read as a type other than its declared one is a program defect and throws
/// `std::logic_error`.
class Matches {
  public:
    /// The chosen subcommand's canonical name and its matches, removed from this level; none when
    /// no subcommand was given.
    std::optional<std::pair<std::string, Matches>> take_subcommand();

    /// The single value of an argument, moved out; none when it has no value.
    template <typename T>
    std::optional<T> take_one(std::string_view id) {
        Entry* e = find(id);
        if (e == nullptr || e->values.empty()) return std::nullopt;
        std::optional<T> out = std::move(expect<T>(e->values.front(), id));
        e->values.clear();
        return out;
    }

    /// All values of a repeatable argument in command-line order; none when it never occurred.
    template <typename T>
    std::optional<std::vector<T>> take_all(std::string_view id) {
        Entry* e = find(id);
        if (e == nullptr || e->values.empty()) return std::nullopt;
        std::vector<T> out;
        out.reserve(e->values.size());
        for (Value& v : e->values) out.push_back(std::move(expect<T>(v, id)));
        e->values.clear();
        return out;
    }

    /// Where the argument's value came from; none when it has no value.
    [[nodiscard]] std::optional<ValueSource> source(std::string_view id) const;

  private:
    friend class MatchBuilder;

    struct Entry {
        std::string id;
        ValueSource source = ValueSource::Default;
        std::vector<Value> values;
    };

    Entry* find(std::string_view id);

    template <typename T>
    static T& expect(Value& v, std::string_view id) {
        if (T* p = std::get_if<T>(&v)) return *p;
        throw std::logic_error("argument '" + std::string(id) + "' read with a different type");
    }

    std::vector<Entry> entries_;
    std::string subcommand_name_;
    std::unique_ptr<Matches> subcommand_;
};

/// Parses `raw_args` (raw_args[0] is the program path, whose file-name part names the program in
/// usage lines) against the tree `root`, which is finalised on the fly: every level accepts `-h`
/// and `--help`, the root also `-V`, `--version` and a `help` subcommand. Environment fallbacks
/// are read from `env` (the run's environment). Errors: every `ParseErrorKind`.
std::expected<Matches, ParseError> parse(const Command& root, std::span<const std::string> raw_args,
                                         const util::Environment& env);

/// The answer to a version request: "<name> <version>\n", for stdout.
ParseError version_request(std::string_view name, std::string_view version);

/// Whether the first argument after the program path asks for the version: `--version`, or a
/// group of short flags that starts with `V`. The parser stops at such a token, before any other
/// token, environment fallback or default is read, so its answer is `version_request` with the
/// root's name and version whatever follows.
bool asks_version_first(std::span<const std::string> raw_args);

/// Parses a whole number: an optional single "+" and decimal digits, fitting in 64 bits.
/// The error is the reason shown after the value in the usage error.
std::expected<std::uint64_t, std::string> parse_whole_number(std::string_view text);

/// Parses a page size: a whole number from 5 to 200. Errors: "page size must be a whole number",
/// "page size must be between 5 and 200".
std::expected<std::uint64_t, std::string> parse_page_size(std::string_view text);

}  // namespace korvane::cli
