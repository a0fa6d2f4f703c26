/*
 * Keeps a run's variables as name and value pairs in the order they were first added, searched
 * from the front. Both ways of filling it leave one pair for each name, so lookup, replacement and
 * removal agree on which value counts. A child's list is made by joining the pairs again without
 * the private prefix, and the recorded core limits travel with it.
 */
#include "util/environment.hpp"

#include <algorithm>
#include <array>

namespace korvane::util {

Environment::Environment(
    std::initializer_list<std::pair<std::string_view, std::string_view>> variables) {
    // Going through `set` lets the last value of a repeated name win, in the first one's place:
    // A=1, B=2, A=3 gives A=3, B=2. `from_entries` keeps the first value instead.
    for (const auto& [name, value] : variables) set(name, value);
}

Environment Environment::from_entries(const char* const* entries) {
    Environment env;
    for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Only the first "=" splits, so "A=b=c" is the name "A" with the value "b=c".
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, equals);
        if (env.has(name)) continue;
        env.variables_.emplace_back(name, text.substr(equals + 1));
    }
    return env;
}

// The view points into the stored string, so a later `set` or `unset` can leave it dangling.
std::optional<std::string_view> Environment::get(std::string_view name) const {
    for (const auto& [key, value] : variables_) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
    for (auto& [key, old] : variables_) {
        if (key == name) {
            old = value;
            return;
        }
    }
    variables_.emplace_back(name, value);
}

void Environment::unset(std::string_view name) {
    std::erase_if(variables_, [name](const auto& variable) { return variable.first == name; });
}

std::vector<std::string> Environment::entries_without(
    std::span<const std::string_view> prefixes) const {
    std::vector<std::string> kept;
    kept.reserve(variables_.size());
    for (const auto& [name, value] : variables_) {
        // An empty prefix matches every name and would drop all the variables.
        const bool dropped = std::any_of(prefixes.begin(), prefixes.end(),
                                         [&](std::string_view p) { return name.starts_with(p); });
        if (!dropped) kept.push_back(name + "=" + value);
    }
    return kept;
}

ChildEnvironment Environment::for_child() const {
    constexpr std::array<std::string_view, 1> kPrivate = {"KORVANE_"};
    return ChildEnvironment(entries_without(kPrivate), child_core_limits_);
}

std::optional<std::string_view> ChildEnvironment::get(std::string_view name) const {
    for (const std::string& entry : entries_) {
        const std::string_view text = entry;
        // The size test keeps the index in range, and the "=" test keeps "PATH" from matching
        // "PATHEXT=x".
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
            return text.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace korvane::util
