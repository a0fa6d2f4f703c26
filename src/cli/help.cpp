/*
 * Builds help pages, usage lines and usage errors as plain strings, keeping no state between
 * calls. The last command of a path is the one described; those above it supply the name prefix
 * and their global options, so a path must never be empty. A help page collects rows section by
 * section and leaves the column layout to one shared function, and the same usage line serves both
 * help and errors.
 */
#include "cli/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "util/text.hpp"

namespace korvane::cli {
namespace {

struct Row {
    std::string left;
    std::string right;
};

// Pads by display width and not by bytes, so that wide characters keep the second column straight.
// With left texts 6 and 13 columns wide, the shorter one gets 13 - 6 + 2 = 9 spaces. An empty
// section leaves no heading, and a row without right text gets no padding.
void append_section(std::string& out, std::string_view heading, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, util::display_width(r.left));
    out += "\n";
    out += heading;
    out += ":\n";
    for (const auto& r : rows) {
        out += "  ";
        out += r.left;
        if (!r.right.empty()) {
            out.append(width - util::display_width(r.left) + 2, ' ');
            out += r.right;
        }
        out += "\n";
    }
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

std::string positional_usage(const Arg& arg) {
    return arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
}

// Without a short flag, four spaces stand in for a prefix such as `-o, `, so that the long flags
// line up in one column.
std::string option_left(const Arg& arg) {
    std::string left = arg.short_flag ? fmt::format("-{}", *arg.short_flag) : "  ";
    if (arg.long_flag) {
        left += arg.short_flag ? ", " : "  ";
        left += "--" + *arg.long_flag;
    }
    if (arg.takes_value()) left += " <" + arg.value_name + ">";
    return left;
}

std::string arg_right(const Arg& arg) {
    std::string right = arg.help.value_or("");
    auto decorate = [&right](const std::string& text) {
        if (!right.empty()) right += ' ';
        right += text;
    };
    if (arg.env) decorate("[env: " + *arg.env + "]");
    // The default is shown only for arguments that take a value, so a flag's default does not
    // appear.
    if (arg.takes_value() && !arg.default_values.empty())
        decorate("[default: " + join(arg.default_values, ", ") + "]");
    if (arg.takes_value()) {
        std::vector<std::string> names;
        for (const auto& pv : possible_values(arg.kind))
            if (!pv.hidden) names.push_back(pv.name);
        // Hidden values were left out above, and if none remain the bracket goes as well.
        if (!names.empty()) decorate("[possible values: " + join(names, ", ") + "]");
    }
    return right;
}

std::string command_right(const Command& cmd) {
    std::string right = cmd.about;
    if (!cmd.visible_aliases.empty()) {
        if (!right.empty()) right += ' ';
        right += "[aliases: " + join(cmd.visible_aliases, ", ") + "]";
    }
    return right;
}

std::string command_name_path(const CommandPath& path, std::string_view bin) {
    std::string name(bin);
    // Starts at 1 because `bin` stands in for the root's own name.
    for (std::size_t i = 1; i < path.size(); ++i) name += " " + path[i]->name;
    return name;
}

}  // namespace

std::string program_name(std::span<const std::string> raw_args, std::string_view fallback) {
    if (!raw_args.empty()) {
        std::string file = std::filesystem::path(raw_args.front()).filename().string();
        // A path that ends in a separator has no file name, so `dir/` gives the fallback.
        if (!file.empty()) return util::utf8_lossy(file);
    }
    return std::string(fallback);
}

std::string arg_display(const Arg& arg) {
    if (arg.positional()) return "<" + arg.value_name + ">";
    // A non-positional argument must have at least one flag, since the short one is dereferenced
    // whenever there is no long one.
    std::string out = arg.long_flag ? "--" + *arg.long_flag : fmt::format("-{}", *arg.short_flag);
    if (arg.takes_value()) out += " <" + arg.value_name + ">";
    return out;
}

namespace {

std::string render_usage(const CommandPath& path, std::string_view bin) {
    const Command& cmd = *path.back();
    std::string out = command_name_path(path, bin) + " [OPTIONS]";
    // Only required options are spelled out, since `[OPTIONS]` stands for the rest.
    for (const auto& arg : cmd.args)
        if (!arg.positional() && arg.required && !arg.hidden) out += " " + arg_display(arg);
    // A required group shows its members as alternatives, such as `<--json|--text>`. Hidden
    // members and ids that resolve to no argument are dropped, and a group with none left adds
    // nothing.
    for (const auto& group : cmd.groups) {
        if (!group.required) continue;
        std::vector<std::string> members;
        for (const auto& id : group.args)
            if (const Arg* a = cmd.find_arg(id); a != nullptr && !a->hidden)
                members.push_back(arg_display(*a));
        if (!members.empty()) out += " <" + join(members, "|") + ">";
    }
    for (const auto& arg : cmd.args)
        if (arg.positional() && !arg.hidden) out += " " + positional_usage(arg);
    if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return out;
}

}  // namespace

std::string render_help(const CommandPath& path, std::string_view bin) {
    const Command& cmd = *path.back();
    const bool is_root = path.size() == 1;
    std::string out;
    if (!cmd.about.empty()) out += cmd.about + "\n\n";
    out += "Usage: " + render_usage(path, bin) + "\n";

    std::vector<Row> commands;
    for (const auto& sub : cmd.subcommands) commands.push_back({sub.name, command_right(sub)});
    // The parser supplies `help`, so it is added by hand here; the root therefore has a Commands
    // section even without subcommands of its own.
    if (is_root) commands.push_back({"help", std::string(kHelpCommandAbout)});
    append_section(out, "Commands", commands);

    std::vector<Row> positionals;
    for (const auto& arg : cmd.args)
        if (arg.positional() && !arg.hidden)
            positionals.push_back({positional_usage(arg), arg_right(arg)});
    append_section(out, "Arguments", positionals);

    std::vector<Row> options;
    for (const auto& arg : cmd.args)
        if (!arg.positional() && !arg.hidden) options.push_back({option_left(arg), arg_right(arg)});
    // Stops before the last command, whose own globals were listed just above. Writing `i + 1 <
    // path.size()` avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        for (const auto& arg : path[i]->args)
            if (arg.global && !arg.hidden) options.push_back({option_left(arg), arg_right(arg)});
    options.push_back({"-h, --help", std::string(kHelpFlagHelp)});
    if (is_root && cmd.version) options.push_back({"-V, --version", std::string(kVersionFlagHelp)});
    append_section(out, "Options", options);

    if (cmd.after_help) out += "\n" + *cmd.after_help + "\n";
    return out;
}

std::string render_help_command_help(std::string_view bin) {
    std::string out(kHelpCommandAbout);
    out += "\n\nUsage: " + std::string(bin) + " help [COMMAND]...\n";
    append_section(out, "Arguments", {{"[COMMAND]...", "The command whose help to print"}});
    return out;
}

std::string render_usage_error(const CommandPath& path, std::string_view bin,
                               std::string_view message) {
    return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                       render_usage(path, bin));
}

}  // namespace korvane::cli
