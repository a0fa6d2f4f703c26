#pragma once

#include <sys/resource.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::util {

/// The whole environment a child starts with ("NAME=value" entries): nothing of the program's
/// own reaches the child unless it is listed. A child that is not the program's own (an opener,
/// an editor, a browser, PowerShell) gets `Environment::for_child()`, which holds none of the
/// `KORVANE_*` secrets and the core-file limits the program was started with.
class ChildEnvironment {
  public:
    /// `entries` alone; without core limits the child keeps the limits it inherits.
    explicit ChildEnvironment(std::vector<std::string> entries,
                              std::optional<rlimit> core_limits = std::nullopt)
        : entries_(std::move(entries)), core_limits_(core_limits) {}

    [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }
    /// The value of the first entry named `name`, as getenv(3) finds it in the child.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
    /// The core-file limits the child is given before its program runs; none leaves it those it
    /// inherits.
    [[nodiscard]] const std::optional<rlimit>& core_limits() const { return core_limits_; }

  private:
    std::vector<std::string> entries_;
    std::optional<rlimit> core_limits_;
};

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
    /// browser, PowerShell): everything but the `KORVANE_` variables, with the child core
    /// limits.
    [[nodiscard]] ChildEnvironment for_child() const;

    /// The core-file limits every child made from this environment gets back: the entry records
    /// those the process was started with, before it lowers its own, so that the user's programs
    /// get what the user gave this one. Copies of the environment keep them; none (tests) leaves
    /// a child the limits it inherits.
    void set_child_core_limits(const rlimit& limits) { child_core_limits_ = limits; }
    [[nodiscard]] const std::optional<rlimit>& child_core_limits() const {
        return child_core_limits_;
    }

  private:
    std::vector<std::pair<std::string, std::string>> variables_;
    std::optional<rlimit> child_core_limits_;
};

}  // namespace korvane::util
