#include "cli/model.hpp"

#include <fmt/format.h>

#include <utility>

#include "cli/help.hpp"
#include "cli/tree.hpp"
#include "util/cli_error.hpp"

namespace korvane::cli {
namespace {

ParseError missing_subcommand() {
    return ParseError(ParseErrorKind::MissingSubcommand,
                      "a subcommand is required but one was not provided");
}

ParseError invalid_subcommand(std::string_view name) {
    return ParseError(ParseErrorKind::InvalidSubcommand,
                      fmt::format("the subcommand '{}' wasn't recognized", name));
}

// Reads fields in declaration order; after the first missing value every later read is skipped,
// and the payload is dropped by the caller.
class Reader {
  public:
    explicit Reader(Matches& matches) : matches_(matches) {}

    template <typename T>
    std::optional<T> optional(std::string_view id) {
        if (failure_) return std::nullopt;
        return matches_.take_one<T>(id);
    }

    template <typename T>
    T required(std::string_view id) {
        if (failure_) return T{};
        std::optional<T> v = matches_.take_one<T>(id);
        if (!v) {
            failure_.emplace(
                ParseErrorKind::MissingRequiredArgument,
                fmt::format("the following required argument was not provided: {}", id));
            return T{};
        }
        return std::move(*v);
    }

    std::vector<std::string> list(std::string_view id) {
        if (failure_) return {};
        return matches_.take_all<std::string>(id).value_or(std::vector<std::string>{});
    }

    std::optional<ParseError>& failure() { return failure_; }

  private:
    Matches& matches_;
    std::optional<ParseError> failure_;
};

template <typename T, typename Fill>
std::expected<T, ParseError> read_payload(Matches& matches, Fill fill) {
    Reader r(matches);
    T out{};
    fill(r, out);
    if (r.failure()) return std::unexpected(std::move(*r.failure()));
    return out;
}

template <typename Set, typename In>
std::expected<Set, ParseError> into_set(std::expected<In, ParseError> in) {
    In value = TRY(std::move(in));
    Set set;
    set.command.template emplace<In>(std::move(value));
    return set;
}

template <typename In>
std::expected<CliCommand, ParseError> into_cli(std::expected<In, ParseError> in) {
    In value = TRY(std::move(in));
    return CliCommand(std::in_place_type<In>, std::move(value));
}

template <typename T>
std::expected<T, ParseError> no_payload(Matches& /*matches*/) {
    return T{};
}

void fill_sign_in(Reader& r, SignInArgs& a) {
    a.legacy_profile = r.optional<std::string>("legacy_profile");
    a.instance = r.optional<std::string>("instance");
    a.method = r.optional<AuthMethod>("method");
    a.username = r.optional<std::string>("username");
    a.client_id = r.optional<std::string>("client_id");
    a.scope = r.optional<std::string>("scope");
    a.redirect_uri = r.optional<std::string>("redirect_uri");
    a.secret_stdin = r.required<bool>("secret_stdin");
    a.insecure_storage = r.required<bool>("insecure_storage");
    a.no_browser = r.required<bool>("no_browser");
    a.read_only = r.required<bool>("read_only");
}

using Path = std::filesystem::path;

std::expected<AuthCommand, ParseError> read_auth(Matches& m) {
    using C = AuthCommand;
    auto sub = m.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    if (name == "login")
        return into_set<C>(
            read_payload<C::Login>(s, [](Reader& r, C::Login& p) { fill_sign_in(r, p); }));
    if (name == "logout")
        return into_set<C>(read_payload<C::Logout>(s, [](Reader& r, C::Logout& p) {
            p.legacy_profile = r.optional<std::string>("legacy_profile");
        }));
    if (name == "status")
        return into_set<C>(read_payload<C::Status>(
            s, [](Reader& r, C::Status& p) { p.offline = r.required<bool>("offline"); }));
    return std::unexpected(invalid_subcommand(name));
}

std::expected<ProfileCommand, ParseError> read_profile(Matches& m) {
    using C = ProfileCommand;
    auto sub = m.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    if (name == "list") return into_set<C>(no_payload<C::List>(s));
    if (name == "use")
        return into_set<C>(read_payload<C::Use>(
            s, [](Reader& r, C::Use& p) { p.name = r.required<std::string>("name"); }));
    if (name == "remove")
        return into_set<C>(read_payload<C::Remove>(s, [](Reader& r, C::Remove& p) {
            p.name = r.required<std::string>("name");
            p.yes = r.required<bool>("yes");
        }));
    return std::unexpected(invalid_subcommand(name));
}

std::expected<IncidentsCommand, ParseError> read_incidents(Matches& m) {
    using C = IncidentsCommand;
    auto sub = m.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    if (name == "list")
        return into_set<C>(read_payload<C::List>(s, [](Reader& r, C::List& p) {
            p.query = r.optional<std::string>("query");
            p.active = r.required<bool>("active");
            p.limit = r.required<std::uint64_t>("limit");
            p.offset = r.required<std::uint64_t>("offset");
            p.all = r.required<bool>("all");
            p.fields = r.optional<std::string>("fields");
            p.display_value = r.optional<DisplayValue>("display_value");
        }));
    if (name == "mine")
        return into_set<C>(read_payload<C::Mine>(s, [](Reader& r, C::Mine& p) {
            p.query = r.optional<std::string>("query");
            p.limit = r.required<std::uint64_t>("limit");
            p.all = r.required<bool>("all");
            p.display_value = r.optional<DisplayValue>("display_value");
        }));
    if (name == "show")
        return into_set<C>(read_payload<C::Show>(s, [](Reader& r, C::Show& p) {
            p.identifier = r.required<std::string>("identifier");
            p.fields = r.optional<std::string>("fields");
            p.display_value = r.required<DisplayValue>("display_value");
        }));
    if (name == "create")
        return into_set<C>(read_payload<C::Create>(s, [](Reader& r, C::Create& p) {
            p.short_description = r.required<std::string>("short_description");
            p.description = r.optional<std::string>("description");
            p.category = r.optional<std::string>("category");
            p.impact = r.optional<std::string>("impact");
            p.urgency = r.optional<std::string>("urgency");
            p.assignment_group = r.optional<std::string>("assignment_group");
            p.assignee = r.optional<std::string>("assignee");
            p.fields = r.list("fields");
        }));
    if (name == "update")
        return into_set<C>(read_payload<C::Update>(s, [](Reader& r, C::Update& p) {
            p.identifier = r.required<std::string>("identifier");
            p.short_description = r.optional<std::string>("short_description");
            p.description = r.optional<std::string>("description");
            p.state = r.optional<std::string>("state");
            p.assignee = r.optional<std::string>("assignee");
            p.work_notes = r.optional<std::string>("work_notes");
            p.fields = r.list("fields");
        }));
    if (name == "resolve")
        return into_set<C>(read_payload<C::Resolve>(s, [](Reader& r, C::Resolve& p) {
            p.identifier = r.required<std::string>("identifier");
            p.code = r.required<std::string>("code");
            p.notes = r.optional<std::string>("notes");
            p.notes_file = r.optional<Path>("notes_file");
            p.state = r.optional<std::string>("state");
            p.fields = r.list("fields");
            p.refresh = r.required<bool>("refresh");
            p.dry_run = r.required<bool>("dry_run");
        }));
    if (name == "edit")
        return into_set<C>(read_payload<C::Edit>(s, [](Reader& r, C::Edit& p) {
            p.identifier = r.required<std::string>("identifier");
            p.file = r.optional<Path>("file");
            p.dry_run = r.required<bool>("dry_run");
            p.yes = r.required<bool>("yes");
        }));
    if (name == "note")
        return into_set<C>(read_payload<C::Note>(s, [](Reader& r, C::Note& p) {
            p.identifier = r.required<std::string>("identifier");
            p.text = r.optional<std::string>("text");
            p.file = r.optional<Path>("file");
            p.dry_run = r.required<bool>("dry_run");
        }));
    if (name == "assign")
        return into_set<C>(read_payload<C::Assign>(s, [](Reader& r, C::Assign& p) {
            p.identifier = r.required<std::string>("identifier");
            p.assignee = r.optional<std::string>("assignee");
            p.group = r.optional<std::string>("group");
            p.dry_run = r.required<bool>("dry_run");
        }));
    if (name == "open")
        return into_set<C>(read_payload<C::Open>(s, [](Reader& r, C::Open& p) {
            p.identifier = r.required<std::string>("identifier");
            p.print = r.required<bool>("print");
        }));
    if (name == "watch")
        return into_set<C>(read_payload<C::Watch>(s, [](Reader& r, C::Watch& p) {
            p.identifier = r.required<std::string>("identifier");
            p.interval = r.required<std::uint64_t>("interval");
            p.count = r.optional<std::uint64_t>("count");
            p.fields = r.optional<std::string>("fields");
        }));
    return std::unexpected(invalid_subcommand(name));
}

std::expected<AttachmentsCommand, ParseError> read_attachments(Matches& m) {
    using C = AttachmentsCommand;
    auto sub = m.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    if (name == "list")
        return into_set<C>(read_payload<C::List>(s, [](Reader& r, C::List& p) {
            p.table = r.required<std::string>("table");
            p.record = r.required<std::string>("record");
            p.limit = r.required<std::uint64_t>("limit");
            p.all = r.required<bool>("all");
        }));
    if (name == "upload")
        return into_set<C>(read_payload<C::Upload>(s, [](Reader& r, C::Upload& p) {
            p.table = r.required<std::string>("table");
            p.record = r.required<std::string>("record");
            p.file = r.required<Path>("file");
            p.name = r.optional<std::string>("name");
            p.content_type = r.optional<std::string>("content_type");
            p.dry_run = r.required<bool>("dry_run");
        }));
    if (name == "download")
        return into_set<C>(read_payload<C::Download>(s, [](Reader& r, C::Download& p) {
            p.attachment = r.required<std::string>("attachment");
            p.destination = r.optional<Path>("destination");
            p.force = r.required<bool>("force");
        }));
    if (name == "delete")
        return into_set<C>(read_payload<C::Delete>(s, [](Reader& r, C::Delete& p) {
            p.attachment = r.required<std::string>("attachment");
            p.yes = r.required<bool>("yes");
            p.dry_run = r.required<bool>("dry_run");
        }));
    return std::unexpected(invalid_subcommand(name));
}

std::expected<TablesCommand, ParseError> read_tables(Matches& m) {
    using C = TablesCommand;
    auto sub = m.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    if (name == "list")
        return into_set<C>(read_payload<C::List>(s, [](Reader& r, C::List& p) {
            p.table = r.required<std::string>("table");
            p.query = r.optional<std::string>("query");
            p.fields = r.optional<std::string>("fields");
            p.limit = r.required<std::uint64_t>("limit");
            p.offset = r.required<std::uint64_t>("offset");
            p.all = r.required<bool>("all");
            p.display_value = r.required<DisplayValue>("display_value");
        }));
    if (name == "get")
        return into_set<C>(read_payload<C::Get>(s, [](Reader& r, C::Get& p) {
            p.table = r.required<std::string>("table");
            p.sys_id = r.required<std::string>("sys_id");
            p.fields = r.optional<std::string>("fields");
            p.display_value = r.required<DisplayValue>("display_value");
        }));
    if (name == "create")
        return into_set<C>(read_payload<C::Create>(s, [](Reader& r, C::Create& p) {
            p.table = r.required<std::string>("table");
            p.data = r.optional<std::string>("data");
            p.fields = r.list("fields");
        }));
    if (name == "update")
        return into_set<C>(read_payload<C::Update>(s, [](Reader& r, C::Update& p) {
            p.table = r.required<std::string>("table");
            p.sys_id = r.required<std::string>("sys_id");
            p.data = r.optional<std::string>("data");
            p.fields = r.list("fields");
        }));
    if (name == "delete")
        return into_set<C>(read_payload<C::Delete>(s, [](Reader& r, C::Delete& p) {
            p.table = r.required<std::string>("table");
            p.sys_id = r.required<std::string>("sys_id");
            p.yes = r.required<bool>("yes");
        }));
    return std::unexpected(invalid_subcommand(name));
}

std::expected<ConfigCommand, ParseError> read_config(Matches& m) {
    using C = ConfigCommand;
    auto sub = m.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    if (name == "show") return into_set<C>(no_payload<C::Show>(s));
    if (name == "init") return into_set<C>(no_payload<C::Init>(s));
    if (name == "path") return into_set<C>(no_payload<C::Path>(s));
    return std::unexpected(invalid_subcommand(name));
}

}  // namespace

std::expected<CliCommand, ParseError> command_from_matches(Matches& matches) {
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    auto& [name, s] = *sub;
    if (name == "init")
        return into_cli(read_payload<Init>(s, [](Reader& r, Init& p) { fill_sign_in(r, p); }));
    if (name == "auth") return into_cli(read_auth(s));
    if (name == "profile") return into_cli(read_profile(s));
    if (name == "tui")
        return into_cli(read_payload<Tui>(s, [](Reader& r, Tui& p) {
            p.table = r.required<std::string>("table");
            p.query = r.optional<std::string>("query");
            p.page_size = r.required<std::uint64_t>("page_size");
        }));
    if (name == "incidents") return into_cli(read_incidents(s));
    if (name == "attachments") return into_cli(read_attachments(s));
    if (name == "tables") return into_cli(read_tables(s));
    if (name == "config") return into_cli(read_config(s));
    if (name == "doctor")
        return into_cli(read_payload<Doctor>(
            s, [](Reader& r, Doctor& p) { p.offline = r.required<bool>("offline"); }));
    if (name == "schema")
        return into_cli(read_payload<Schema>(s, [](Reader& r, Schema& p) {
            p.table = r.optional<std::string>("table");
            p.command = r.optional<std::string>("command");
            p.refresh = r.required<bool>("refresh");
        }));
    if (name == "choices")
        return into_cli(read_payload<Choices>(s, [](Reader& r, Choices& p) {
            p.table = r.required<std::string>("table");
            p.field = r.required<std::string>("field");
            p.refresh = r.required<bool>("refresh");
        }));
    if (name == "resolve")
        return into_cli(read_payload<Resolve>(s, [](Reader& r, Resolve& p) {
            p.kind = r.required<ResolveKind>("kind");
            p.value = r.required<std::string>("value");
        }));
    if (name == "completions")
        return into_cli(read_payload<Completions>(
            s, [](Reader& r, Completions& p) { p.shell = r.required<ShellKind>("shell"); }));
    return std::unexpected(invalid_subcommand(name));
}

std::expected<Cli, ParseError> Cli::parse_args(std::span<const std::string> raw_args,
                                               const util::Environment& env) {
    // A read-back failure means the declarations and this model disagree; it is framed like a
    // usage error of the root so that the runner reports it as any other.
    auto framed = [&raw_args](const ParseError& bare) {
        const Command fresh = build_command();
        return std::unexpected(ParseError(
            bare.kind(),
            render_usage_error({&fresh}, program_name(raw_args, fresh.name), bare.text())));
    };

    // Answered as the parser would answer it, without building the tree for it: `--version` is
    // most of what a run of its own costs otherwise.
    if (asks_version_first(raw_args))
        return std::unexpected(version_request(kRootName, kRootVersion));
    const Command tree = build_command();
    auto matches = TRY(parse(tree, raw_args, env));

    Cli cli;
    Reader r(matches);
    cli.instance = r.optional<std::string>("instance");
    cli.username = r.optional<std::string>("username");
    cli.profile = r.optional<std::string>("profile");
    cli.output = r.required<std::string>("output");
    cli.json = r.required<bool>("json");
    cli.quiet = r.required<bool>("quiet");
    cli.verbose = r.required<bool>("verbose");
    cli.no_color = r.required<bool>("no_color");
    if (r.failure()) return framed(*r.failure());

    auto command = command_from_matches(matches);
    if (!command) return framed(command.error());
    cli.command = std::move(*command);
    return cli;
}

}  // namespace korvane::cli
