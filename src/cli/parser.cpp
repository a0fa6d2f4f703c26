/*
 * Turns raw argument strings into a tree of typed matches, guided by a declared command tree. A
 * run has two phases: the tokens are read left to right, opening a new level at each subcommand
 * and storing converted values at the level that declares the argument, then the levels are
 * completed from the deepest up to the root. Completion adds environment values and defaults
 * before it checks conflicts and required arguments, because environment values count as given in
 * both checks. Last, the levels are nested into one result, each child owned by its parent. Help
 * requests, version requests and failures all leave by the same error path, so the first one met
 * ends the parse and drops what was collected.
 */
#include "cli/parser.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/help.hpp"
#include "util/cli_error.hpp"
#include "util/text.hpp"

namespace korvane::cli {

// Moves both parts out and then empties this level, so a second call returns none instead of a
// hollow copy.
std::optional<std::pair<std::string, Matches>> Matches::take_subcommand() {
    if (!subcommand_) return std::nullopt;
    std::pair<std::string, Matches> out{std::move(subcommand_name_), std::move(*subcommand_)};
    subcommand_.reset();
    // A moved-from string has unspecified contents, so it is cleared explicitly.
    subcommand_name_.clear();
    return out;
}

// Points into `entries_`, so the pointer is good only until another entry is added to the same
// level.
Matches::Entry* Matches::find(std::string_view id) {
    for (auto& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

// The parser leaves an entry without values for an argument that was absent and has no default.
// Such an entry is treated like a missing one, or it would be reported as `Default`.
std::optional<ValueSource> Matches::source(std::string_view id) const {
    for (const auto& e : entries_)
        if (e.id == id && !e.values.empty()) return e.source;
    return std::nullopt;
}

// The parser's access to the match result it builds.
class MatchBuilder {
  public:
    // Finds or creates the entry for an id, which keeps one entry per id. A new one starts as
    // `Default` with no values, and callers rely on that to tell a first occurrence from a repeat.
    // Adding another entry can reallocate the vector, so the reference must not be kept across a
    // call for a different id.
    static Matches::Entry& entry(Matches& m, const std::string& id) {
        if (Matches::Entry* e = m.find(id)) return *e;
        m.entries_.push_back(Matches::Entry{id, ValueSource::Default, {}});
        return m.entries_.back();
    }
    static void attach(Matches& parent, std::string name, Matches child) {
        parent.subcommand_name_ = std::move(name);
        parent.subcommand_ = std::make_unique<Matches>(std::move(child));
    }
};

ParseError version_request(std::string_view name, std::string_view version) {
    return ParseError(ParseErrorKind::VersionRequested, fmt::format("{} {}\n", name, version));
}

bool asks_version_first(std::span<const std::string> raw_args) {
    if (raw_args.size() < 2) return false;
    const std::string& first = raw_args[1];
    // Matches "-V" and "-Vx" but not "-xV", "--version=1" or "-" alone; the size test keeps
    // `first[1]` in bounds.
    return first == "--version" || (first.size() > 1 && first[0] == '-' && first[1] == 'V');
}

std::expected<std::uint64_t, std::string> parse_whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '-')
        return std::unexpected("negative numbers are not accepted");
    std::size_t pos = 0;
    if (!text.empty() && text.front() == '+') pos = 1;
    // Catches both the empty text and a lone "+", which have no digits for the loop to refuse.
    if (pos == text.size()) return std::unexpected("not a whole number");
    std::uint64_t n = 0;
    // The bound is exact: with n at 1844674407370955161 a next digit of 5 passes and gives the
    // maximum itself, while a 6 is refused because (kMax - 6) / 10 is 1844674407370955160.
    constexpr std::uint64_t kMax = UINT64_MAX;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return std::unexpected("not a whole number");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiply: a silently wrapped count or limit would be a different
        // request from the one the user typed.
        if (n > (kMax - digit) / 10)
            return std::unexpected(fmt::format("number too large (at most {})", kMax));
        n = n * 10 + digit;
    }
    return n;
}

std::expected<std::uint64_t, std::string> parse_page_size(std::string_view text) {
    auto n = parse_whole_number(text);
    // The inner reason is replaced, so "-5", "abc" and a number beyond 64 bits all give this one
    // message.
    if (!n) return std::unexpected("page size must be a whole number");
    if (*n < 5 || *n > 200) return std::unexpected("page size must be between 5 and 200");
    return *n;
}

namespace {

constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

// A conversion error before it has a usage line. `convert` does not know which command level the
// error belongs to, so its callers add that through `usage_error`.
struct Failure {
    ParseErrorKind kind;
    std::string message;
};

// A minus followed by nothing but digits: "-12" qualifies, "-", "-1.5" and "-1x" do not.
bool is_negative_number(std::string_view tok) {
    if (tok.size() < 2 || tok.front() != '-') return false;
    return std::all_of(tok.begin() + 1, tok.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A token that follows an option which needs a value is taken as that value unless it looks like
// an option itself: "-" (stdin, by convention) and negative numbers are values, so that
// `--limit -1` is refused for its sign rather than reported as an unknown option.
bool can_be_value(std::string_view tok) {
    return !tok.starts_with('-') || tok == "-" || is_negative_number(tok);
}

// Hidden values and aliases are left out of the list shown to the user, although `convert` still
// accepts them.
std::string quote_list(const std::vector<PossibleValue>& values) {
    std::string out;
    for (const auto& pv : values) {
        if (pv.hidden) continue;
        if (!out.empty()) out += ", ";
        out += pv.name;
    }
    return out;
}

// Casts the position in the `possible_values` list straight to the enum, so that list and the
// enumerators must keep the same order; for `Bool` the first entry means true. Reordering one side
// alone would give wrong values without any error. The default branch is not reached from
// `convert`, which calls this for the five listed kinds alone.
Value named_value(ValueKind kind, std::size_t index) {
    switch (kind) {
        case ValueKind::Bool:
            return index == 0;
        case ValueKind::AuthMethod:
            return static_cast<AuthMethod>(index);
        case ValueKind::ResolveKind:
            return static_cast<ResolveKind>(index);
        case ValueKind::DisplayValue:
            return static_cast<DisplayValue>(index);
        case ValueKind::Shell:
            return static_cast<ShellKind>(index);
        default:
            return std::string();
    }
}

// Converts one raw string by the argument's declared kind. Command-line values, environment values
// and declared defaults all pass through here, so they obey the same rules and produce the same
// messages.
std::expected<Value, Failure> convert(const Arg& arg, std::string_view raw) {
    const bool utf8 = util::is_valid_utf8(raw);
    switch (arg.kind) {
        case ValueKind::Text:
            if (!utf8)
                return std::unexpected(
                    Failure{ParseErrorKind::InvalidUtf8, std::string(kInvalidUtf8)});
            return std::string(raw);
        case ValueKind::Path:
            // No UTF-8 check here: a file name may hold arbitrary bytes, and they must reach the
            // file system unchanged.
            return std::filesystem::path(std::string(raw));
        case ValueKind::WholeNumber:
        case ValueKind::PageSize: {
            if (!utf8)
                return std::unexpected(
                    Failure{ParseErrorKind::InvalidUtf8, std::string(kInvalidUtf8)});
            auto n =
                arg.kind == ValueKind::PageSize ? parse_page_size(raw) : parse_whole_number(raw);
            if (!n)
                return std::unexpected(Failure{ParseErrorKind::ValueValidation,
                                               fmt::format("invalid value '{}' for '{}': {}", raw,
                                                           arg_display(arg), n.error())});
            return *n;
        }
        case ValueKind::Bool:
        case ValueKind::AuthMethod:
        case ValueKind::ResolveKind:
        case ValueKind::DisplayValue:
        case ValueKind::Shell: {
            const auto& values = possible_values(arg.kind);
            if (utf8) {
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const auto& pv = values[i];
                    if (pv.name == raw ||
                        std::find(pv.aliases.begin(), pv.aliases.end(), raw) != pv.aliases.end())
                        return named_value(arg.kind, i);
                }
            }
            // Bytes that are not valid UTF-8 end up here too, reported as an unlisted value rather
            // than as `InvalidUtf8`; the lossy form keeps the message itself printable.
            return std::unexpected(
                Failure{ParseErrorKind::InvalidValue,
                        fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]",
                                    util::utf8_lossy(raw), arg_display(arg), quote_list(values))});
        }
    }
    return std::string(raw);
}

// Holds the state of one parse. `levels_` and `path_` grow together as subcommands are read, and
// the other methods address a level by its index in both. It keeps pointers into the command tree
// and views into the arguments, so both must outlive it and stay unchanged.
class Parser {
  public:
    Parser(const Command& root, std::span<const std::string> args, const util::Environment& env)
        : root_(root), args_(args), env_(env), bin_(program_name(args, root.name)) {
        push_level(&root);
    }

    std::expected<Matches, ParseError> run() {
        TRY(read_tokens());
        // Works from the deepest level upwards, so a problem in the subcommand is reported before
        // one in its parents. `levels_` is never empty, since the constructor pushes the root.
        for (std::size_t li = levels_.size(); li-- > 0;) TRY(finish_level(li));
        Matches result = std::move(levels_.back().matches);
        // Nests from the inside out. With levels root, A and B, the matches of B are attached to A
        // under B's declared name, then A is attached to the root, which is returned.
        for (std::size_t li = levels_.size() - 1; li-- > 0;) {
            Matches parent = std::move(levels_[li].matches);
            MatchBuilder::attach(parent, levels_[li + 1].cmd->name, std::move(result));
            result = std::move(parent);
        }
        return result;
    }

  private:
    using Step = std::expected<void, ParseError>;

    struct Level {
        const Command* cmd;
        Matches matches;
        std::vector<const Arg*> positionals;
        std::size_t next_positional = 0;
        // Set on the level that was current when a token was read. A subcommand's own name
        // therefore marks its parent, and the new level stays unmarked until something follows it.
        bool had_tokens = false;
        // Arguments of this level that count as given (command line or environment), in the
        // order they were first given; conflicts are reported in that order.
        std::vector<const Arg*> given;
    };

    struct Found {
        const Arg* arg;
        // Index of the level that declares the argument, which for a global option can be above
        // the current one.
        std::size_t owner;
    };

    // Can reallocate `levels_`, so no reference to a level may be held across this call.
    void push_level(const Command* cmd) {
        Level level{cmd, Matches{}, {}, 0, false, {}};
        for (const auto& a : cmd->args)
            if (a.positional()) level.positionals.push_back(&a);
        levels_.push_back(std::move(level));
        path_.push_back(cmd);
    }

    [[nodiscard]] CommandPath path_to(std::size_t level) const {
        return CommandPath(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(level + 1));
    }

    // `level` selects the command whose usage line is shown. The overload without it uses the
    // deepest level reached so far, which suits errors found while reading tokens; checks made
    // afterwards pass their own level.
    [[nodiscard]] std::unexpected<ParseError> usage_error(ParseErrorKind kind,
                                                          std::string_view message,
                                                          std::size_t level) const {
        return std::unexpected(ParseError(kind, render_usage_error(path_to(level), bin_, message)));
    }
    [[nodiscard]] std::unexpected<ParseError> usage_error(ParseErrorKind kind,
                                                          std::string_view message) const {
        return usage_error(kind, message, levels_.size() - 1);
    }

    // Describes the deepest command reached when the request is read, so names that come after
    // `--help` have no influence.
    [[nodiscard]] std::unexpected<ParseError> help_request() const {
        return std::unexpected(ParseError(ParseErrorKind::HelpRequested, render_help(path_, bin_)));
    }

    [[nodiscard]] std::unexpected<ParseError> version_request() const {
        // The qualifier is needed because this member hides the free function of the same name.
        // The version is dereferenced unchecked, so callers test `root_.version` first.
        return std::unexpected(cli::version_request(root_.name, *root_.version));
    }

    [[nodiscard]] bool at_root() const { return levels_.size() == 1; }

    // The command's own arguments first, then the global options of the commands above it.
    template <typename Pred>
    std::optional<Found> find_arg(Pred matches) const {
        const std::size_t cur = levels_.size() - 1;
        for (const auto& a : levels_[cur].cmd->args)
            if (matches(a)) return Found{&a, cur};
        // Walks from the nearest parent to the root. An option of a parent that is not global is
        // unknown once the subcommand name has been read.
        for (std::size_t i = cur; i-- > 0;)
            for (const auto& a : levels_[i].cmd->args)
                if (a.global && matches(a)) return Found{&a, i};
        return std::nullopt;
    }

    Step read_tokens() {
        bool trailing = false;
        std::size_t i = 1;
        // `i` already points past the current token when a handler runs. It goes to the option
        // handlers by reference so that they can consume the next token as a value.
        while (i < args_.size()) {
            const std::string& tok = args_[i++];
            levels_.back().had_tokens = true;
            if (trailing) {
                if (auto r = positional(tok); !r) return r;
            } else if (tok == "--") {
                // From here on every token is positional, even one that starts with a dash or
                // matches a subcommand name.
                trailing = true;
            } else if (tok.starts_with("--")) {
                if (auto r = long_option(std::string_view(tok).substr(2), i); !r) return r;
            } else if (tok.size() > 1 && tok.front() == '-') {
                // A lone "-" is excluded by the size test and falls through to the branches below.
                // A token like "-5" that is not an option's value does land here and is looked up
                // as a short flag.
                if (auto r = short_options(tok, i); !r) return r;
            } else if (!levels_.back().cmd->subcommands.empty()) {
                // `help` is recognised at the root alone, but root options may come before it.
                // Deeper down it is looked up like any other subcommand name.
                if (at_root() && tok == "help") return help_subcommand(i);
                const Command* sub = levels_.back().cmd->find_subcommand(tok);
                if (sub == nullptr)
                    return usage_error(
                        ParseErrorKind::InvalidSubcommand,
                        fmt::format("unrecognized subcommand '{}'", util::utf8_lossy(tok)));
                push_level(sub);
            } else {
                if (auto r = positional(tok); !r) return r;
            }
        }
        return {};
    }

    // Takes the value of an option that needs one: attached, or the next token.
    std::expected<std::string_view, ParseError> option_value(
        const Arg& arg, std::optional<std::string_view> attached, std::size_t& i) {
        // An attached value is taken as it is, without the look-ahead test: `--name=--x` passes
        // "--x" and `--name=` passes an empty string.
        if (attached) return *attached;
        // A token that looks like an option, "--" included, is not consumed, so the message names
        // the option that lacks its value.
        if (i < args_.size() && can_be_value(args_[i])) return std::string_view(args_[i++]);
        return usage_error(
            ParseErrorKind::InvalidValue,
            fmt::format("a value is required for '{}' but none was supplied", arg_display(arg)));
    }

    Step long_option(std::string_view body, std::size_t& i) {
        std::string_view name = body;
        std::optional<std::string_view> attached;
        // Splits at the first "=", so further ones stay in the value: "a=b=c" gives the name "a"
        // and the value "b=c".
        if (auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            attached = body.substr(eq + 1);
        }
        // Dereferences `attached`, so it may be called only when a value was attached.
        auto unexpected_value = [&](std::string_view shown) {
            return usage_error(
                ParseErrorKind::UnexpectedValue,
                fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                            util::utf8_lossy(*attached), shown));
        };
        // Tested before the declared options, so a declared `--help` could never be reached.
        if (name == "help") return attached ? unexpected_value("--help") : help_request();
        if (name == "version" && at_root() && root_.version)
            return attached ? unexpected_value("--version") : version_request();

        auto found = find_arg([name](const Arg& a) { return a.long_flag && *a.long_flag == name; });
        if (!found)
            return usage_error(
                ParseErrorKind::UnknownArgument,
                fmt::format("unexpected argument '--{}' found", util::utf8_lossy(name)));
        const Arg& arg = *found->arg;
        if (!arg.takes_value()) {
            if (attached) return unexpected_value(arg_display(arg));
            return occur(*found, std::nullopt);
        }
        auto value = TRY(option_value(arg, attached, i));
        return occur(*found, value);
    }

    Step short_options(std::string_view tok, std::size_t& i) {
        // Walks a group of short flags. The loop header does not advance `pos`; the body does so
        // once the flag is known, after which `pos` marks either the next flag or the start of a
        // value.
        for (std::size_t pos = 1; pos < tok.size();) {
            const char c = tok[pos];
            if (c == 'h') return help_request();
            if (c == 'V' && at_root() && root_.version) return version_request();
            auto found = find_arg([c](const Arg& a) { return a.short_flag && *a.short_flag == c; });
            if (!found) {
                // When the first letter is unknown the whole token is shown; further into the
                // group only the failing letter is.
                const std::string shown = pos == 1 ? util::utf8_lossy(tok) : fmt::format("-{}", c);
                return usage_error(ParseErrorKind::UnknownArgument,
                                   fmt::format("unexpected argument '{}' found", shown));
            }
            const Arg& arg = *found->arg;
            ++pos;
            // An option with a value ends the group, since the rest of the token belongs to it.
            // `-n5`, `-n=5` and `-n 5` all give "5", and `-n==5` gives "=5" because a single "="
            // is dropped.
            if (arg.takes_value()) {
                std::optional<std::string_view> attached;
                if (pos < tok.size()) {
                    attached = tok.substr(pos);
                    if (attached->front() == '=') attached->remove_prefix(1);
                }
                auto value = TRY(option_value(arg, attached, i));
                return occur(*found, value);
            }
            if (pos < tok.size() && tok[pos] == '=')
                return usage_error(
                    ParseErrorKind::UnexpectedValue,
                    fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                util::utf8_lossy(tok.substr(pos + 1)), fmt::format("-{}", c)));
            if (auto r = occur(*found, std::nullopt); !r) return r;
        }
        return {};
    }

    Step positional(const std::string& tok) {
        Level& level = levels_.back();
        if (level.next_positional >= level.positionals.size())
            return usage_error(
                ParseErrorKind::UnknownArgument,
                fmt::format("unexpected argument '{}' found", util::utf8_lossy(tok)));
        // Positionals fill in declaration order, one token each, even when the option tokens stand
        // between them.
        const Arg* arg = level.positionals[level.next_positional++];
        return occur(Found{arg, levels_.size() - 1}, tok);
    }

    // One occurrence of an argument on the command line, stored at the level that declares it.
    Step occur(Found found, std::optional<std::string_view> raw) {
        const Arg& arg = *found.arg;
        Level& owner = levels_[found.owner];
        auto& entry = MatchBuilder::entry(owner.matches, arg.id);
        // The environment has not been read at this stage, so `CommandLine` here can only come
        // from an earlier occurrence.
        const bool seen = entry.source == ValueSource::CommandLine;
        if (seen && arg.action != ArgAction::Append)
            return usage_error(
                ParseErrorKind::ArgumentConflict,
                fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
        Value value = true;
        if (raw) {
            auto converted = convert(arg, *raw);
            if (!converted) return usage_error(converted.error().kind, converted.error().message);
            value = std::move(*converted);
        }
        entry.source = ValueSource::CommandLine;
        entry.values.push_back(std::move(value));
        // A repeatable option is listed once however often it occurs; a second listing would make
        // it be compared with itself in `check_conflicts`.
        if (!seen) owner.given.push_back(&arg);
        return {};
    }

    // Walks the tree by names without opening levels, so `help a b` describes b under a. Options
    // are not understood here: a token such as `--x` is reported as an unrecognized subcommand,
    // with the root's usage line.
    Step help_subcommand(std::size_t i) {
        CommandPath path{&root_};
        for (; i < args_.size(); ++i) {
            const std::string& tok = args_[i];
            if (path.size() == 1 && tok == "help")
                return std::unexpected(
                    ParseError(ParseErrorKind::HelpRequested, render_help_command_help(bin_)));
            const Command* sub = path.back()->find_subcommand(tok);
            if (sub == nullptr)
                return usage_error(
                    ParseErrorKind::InvalidSubcommand,
                    fmt::format("unrecognized subcommand '{}'", util::utf8_lossy(tok)), 0);
            path.push_back(sub);
        }
        return std::unexpected(ParseError(ParseErrorKind::HelpRequested, render_help(path, bin_)));
    }

    // After the last token: parser settings, environment fallbacks, defaults, conflicts and
    // required arguments of one level.
    Step finish_level(std::size_t li) {
        Level& level = levels_[li];
        const Command& cmd = *level.cmd;
        const bool has_sub = li + 1 < levels_.size();
        if (!has_sub && !cmd.subcommands.empty()) {
            // Must precede the check below, which would otherwise turn a bare invocation into a
            // missing-subcommand error.
            if (cmd.help_without_args && !level.had_tokens)
                return std::unexpected(ParseError(ParseErrorKind::HelpOnMissingArguments,
                                                  render_help(path_to(li), bin_)));
            if (cmd.subcommand_required) {
                std::string names;
                for (const auto& sub : cmd.subcommands)
                    names += (names.empty() ? "" : ", ") + sub.name;
                // The root's `help` is handled by the parser rather than found in `subcommands`,
                // so it is added by hand.
                if (li == 0) names += ", help";
                std::string who = bin_;
                for (std::size_t k = 1; k <= li; ++k) who += " " + path_[k]->name;
                return usage_error(
                    ParseErrorKind::MissingSubcommand,
                    fmt::format(
                        "'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                        who, names),
                    li);
            }
        }
        // The order matters: `fill_in` appends environment arguments to `given`, which both checks
        // read. Conflicts come before missing arguments when a level has both.
        if (auto r = fill_in(li); !r) return r;
        if (auto r = check_conflicts(li); !r) return r;
        return check_required(li);
    }

    Step fill_in(std::size_t li) {
        Level& level = levels_[li];
        for (const auto& arg : level.cmd->args) {
            auto& entry = MatchBuilder::entry(level.matches, arg.id);
            // The command line wins, and the variable is not even read, so a malformed one does no
            // harm when the option is given.
            if (entry.source == ValueSource::CommandLine) continue;
            if (arg.env) {
                if (auto raw = env_.get(*arg.env)) {
                    auto converted = convert(arg, *raw);
                    if (!converted)
                        return usage_error(converted.error().kind, converted.error().message, li);
                    // A flag whose variable says "false" stays unset: it is neither given nor in
                    // conflict with anything.
                    const bool unset_flag = !arg.takes_value() &&
                                            std::get_if<bool>(&*converted) != nullptr &&
                                            !std::get<bool>(*converted);
                    entry.values.assign(1, std::move(*converted));
                    if (!unset_flag) {
                        entry.source = ValueSource::Environment;
                        level.given.push_back(&arg);
                    }
                    // Reached for an unset flag as well, whose stored false must not be followed
                    // by a default.
                    continue;
                }
            }
            if (!arg.takes_value()) {
                entry.values.assign(1, Value(arg.action == ArgAction::SetFalse));
                continue;
            }
            // Defaults are not added to `given`: they neither conflict with anything nor satisfy a
            // required argument or group. Without any default the entry stays empty and reads back
            // as absent.
            for (const auto& d : arg.default_values) {
                auto converted = convert(arg, d);
                if (!converted)
                    return usage_error(converted.error().kind, converted.error().message, li);
                entry.values.push_back(std::move(*converted));
            }
        }
        return {};
    }

    // A conflict declared on one side is enough, since both directions are tried. Two members of a
    // group that does not allow multiple also conflict. Ids are compared within one level, so a
    // global option is not checked against a subcommand's arguments.
    [[nodiscard]] static bool in_conflict(const Command& cmd, const Arg& a, const Arg& b) {
        auto names = [](const Arg& x, const Arg& y) {
            return std::find(x.conflicts_with.begin(), x.conflicts_with.end(), y.id) !=
                   x.conflicts_with.end();
        };
        if (names(a, b) || names(b, a)) return true;
        for (const auto& g : cmd.groups) {
            if (g.multiple) continue;
            auto has = [&g](const Arg& x) {
                return std::find(g.args.begin(), g.args.end(), x.id) != g.args.end();
            };
            if (has(a) && has(b)) return true;
        }
        return false;
    }

    Step check_conflicts(std::size_t li) {
        const Level& level = levels_[li];
        // Compares each pair once and reports the first hit. Arguments from the command line
        // precede those from the environment in `given`, so the message names the typed one first.
        for (std::size_t a = 0; a < level.given.size(); ++a)
            for (std::size_t b = a + 1; b < level.given.size(); ++b)
                if (in_conflict(*level.cmd, *level.given[a], *level.given[b]))
                    return usage_error(
                        ParseErrorKind::ArgumentConflict,
                        fmt::format("the argument '{}' cannot be used with '{}'",
                                    arg_display(*level.given[a]), arg_display(*level.given[b])),
                        li);
        return {};
    }

    Step check_required(std::size_t li) {
        const Level& level = levels_[li];
        auto given = [&level](std::string_view id) {
            return std::any_of(level.given.begin(), level.given.end(),
                               [id](const Arg* a) { return a->id == id; });
        };
        // Collected in full before reporting, so that one run shows everything that is missing at
        // this level.
        std::vector<std::string> missing;
        for (const auto& arg : level.cmd->args)
            if (arg.required && !given(arg.id)) missing.push_back(arg_display(arg));
        for (const auto& g : level.cmd->groups) {
            // One given member satisfies the group; whether several may be combined is settled in
            // `check_conflicts`.
            if (!g.required || std::any_of(g.args.begin(), g.args.end(), given)) continue;
            std::string alternatives;
            for (const auto& id : g.args)
                if (const Arg* a = level.cmd->find_arg(id))
                    alternatives += (alternatives.empty() ? "" : "|") + arg_display(*a);
            // A group counts as one missing item, its members joined by "|" within angle brackets.
            missing.push_back("<" + alternatives + ">");
        }
        if (missing.empty()) return {};
        std::string message = "the following required arguments were not provided:";
        for (const auto& m : missing) message += "\n  " + m;
        return usage_error(ParseErrorKind::MissingRequiredArgument, message, li);
    }

    const Command& root_;
    std::span<const std::string> args_;
    const util::Environment& env_;
    std::string bin_;
    // Index 0 is the root and the last element the command being read; `path_` uses the same
    // indices, which `path_to` depends on.
    std::vector<Level> levels_;
    CommandPath path_;
};

}  // namespace

std::expected<Matches, ParseError> parse(const Command& root, std::span<const std::string> raw_args,
                                         const util::Environment& env) {
    // The temporary parser lives until `run` returns, and the result owns its values, so it does
    // not depend on `raw_args` afterwards.
    return Parser(root, raw_args, env).run();
}

}  // namespace korvane::cli
