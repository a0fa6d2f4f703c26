/*
 * Turns declared arguments into the JSON objects of the schema document. For each argument the
 * possible values are worked out first, because the type name depends on whether there are any;
 * the other members are then filled in from the declaration, with absent texts written as null.
 * Defaults that are decided at run time are described by fixed sentences chosen by command path
 * and argument id. No state is kept between calls.
 */
#include "cli/schema_args.hpp"

#include <array>
#include <utility>

#include "util/text.hpp"

namespace korvane::cli {
namespace {

using nlohmann::json;

// Texts reach the document through `json`; a declaration that is not UTF-8 shows U+FFFD.
json text(std::string_view value) { return util::utf8_lossy(value); }

// Absent and empty stay distinct: no value gives null, while a present but empty string gives "".
json optional_text(const std::optional<std::string>& value) {
    return value ? text(*value) : json(nullptr);
}

bool is_flag(ArgAction action) {
    return action == ArgAction::SetTrue || action == ArgAction::SetFalse;
}

json possible_value_names(const Arg& arg) {
    // Flags parse their (implicit) value as a boolean, whatever kind they were declared with.
    const auto& values = possible_values(is_flag(arg.action) ? ValueKind::Bool : arg.kind);
    json names = json::array();
    for (const auto& value : values) names.push_back(text(value.name));
    return names;
}

// The order of the tests decides the result. A flag carries the possible values of the boolean
// kind, so it has to be settled before the test for "enum", and so does a counted argument.
std::string_view type_name(const Arg& arg, const json& possible) {
    if (is_flag(arg.action)) return "boolean";
    if (arg.action == ArgAction::Count) return "integer";
    if (!possible.empty()) return "enum";
    // Integers are recognised by id and the declared kind is not consulted, so renaming one of
    // these arguments changes its type in the document to "string".
    if (arg.id == "limit" || arg.id == "count" || arg.id == "offset" || arg.id == "interval") {
        return "integer";
    }
    return "string";
}

}  // namespace

nlohmann::json describe_command_arg(const Arg& arg, std::string_view path) {
    const bool takes_values = arg.takes_value();
    json possible = possible_value_names(arg);

    json defaults = json::array();
    for (const auto& value : arg.default_values) defaults.push_back(text(value));

    json cardinality = json::object();
    // A required option gives 1 and 1, an optional one 0 and 1, a flag 0 and null. The maximum
    // stays 1 for an appending option too; that it may be given again is told by `repeatable`.
    cardinality["minimum"] = takes_values && arg.required ? 1 : 0;
    cardinality["maximum"] = takes_values ? json(1) : json(nullptr);

    json object = json::object();
    object["action"] = std::string(arg_action_name(arg.action));
    object["defaultValues"] = std::move(defaults);
    object["dynamicDefault"] = optional_text(schema_default_text(path, arg.id));
    object["environment"] = optional_text(arg.env);
    object["global"] = arg.global;
    object["help"] = optional_text(arg.help);
    object["id"] = text(arg.id);
    object["long"] = optional_text(arg.long_flag);
    // Has to come before the next statement, which moves `possible` away and would leave nothing
    // for the "enum" test to see.
    object["type"] = std::string(type_name(arg, possible));
    object["possibleValues"] = std::move(possible);
    object["repeatable"] = arg.action == ArgAction::Append || arg.action == ArgAction::Count;
    object["required"] = arg.required;
    object["short"] = arg.short_flag ? text(std::string(1, *arg.short_flag)) : json(nullptr);
    object["valueCardinality"] = std::move(cardinality);
    object["valueHint"] = std::string(value_hint_name(arg.effective_hint()));
    return object;
}

std::vector<nlohmann::json> describe_command_args(const std::vector<Arg>& args,
                                                  std::string_view path) {
    std::vector<json> out;
    out.reserve(args.size());
    for (const auto& arg : args) {
        if (arg.id == "help" || arg.id == "version") continue;
        out.push_back(describe_command_arg(arg, path));
    }
    return out;
}

std::optional<std::string> schema_default_text(std::string_view path, std::string_view id) {
    if (id == "display_value") {
        return "display values for text output; raw values for machine output";
    }
    if (path.ends_with("incidents resolve") && id == "state") {
        return "the configured Resolved choice; standard value 6 when choices are unavailable";
    }
    if (path.ends_with("init") || path.ends_with("auth login")) {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSignIn = {{
            {"instance", "saved profile value when resuming; otherwise prompted"},
            {"method",
             "saved profile value when resuming; otherwise detected from the instance login "
             "route"},
            {"scope", "saved profile value when resuming; otherwise useraccount"},
            {"redirect_uri",
             "saved profile value when resuming; otherwise http://127.0.0.1:8484/callback"},
        }};
        // For "korvane auth login" and "scope" the third entry matches; an id outside the table
        // falls through to no explanation.
        for (const auto& [key, value] : kSignIn) {
            if (key == id) return std::string(value);
        }
    }
    return std::nullopt;
}

}  // namespace korvane::cli
