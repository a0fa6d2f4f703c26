#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::util {

/// The environment of a run, read once by the program's entry and lent to whoever needs a
/// variable; tests build one with the values they need instead of changing the process's.
/// Values are raw bytes: not trimmed, not required to be UTF-8.
class Environment {
  public:
    Environment() = default;
    /// The given variables, in this order.
    Environment(std::initializer_list<std::pair<std::string_view, std::string_view>> variables);

    /// The variables of an `environ`-style list ("NAME=value" entries, ending with a null; null
    /// itself is empty). An entry without "=" is not a variable and is left out; of a name
    /// given twice the first counts, as getenv(3) has it.
    static Environment from_entries(const char* const* entries);

    /// The value of `name`; none when it is not set (set but empty is the empty value).
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
    [[nodiscard]] bool has(std::string_view name) const { return get(name).has_value(); }

    /// Sets or replaces a variable (tests, and runs that derive one from another).
    void set(std::string_view name, std::string_view value);
    void unset(std::string_view name);

    /// The whole environment as "NAME=value" entries, in order, without the variables whose name
    /// starts with one of `prefixes` ("KORVANE_" keeps the program's secrets from a child).
    [[nodiscard]] std::vector<std::string> entries_without(
        std::span<const std::string_view> prefixes) const;

    /// The environment for a child that is not the program's own (an opener, an editor, a
    /// browser, PowerShell): everything but the `KORVANE_` variables.
    [[nodiscard]] std::vector<std::string> for_child() const;

  private:
    std::vector<std::pair<std::string, std::string>> variables_;
};

}  // namespace korvane::util
