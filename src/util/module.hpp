#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvane::util {

/// Looks a symbol up in a module that lies beside the running program (the directory of
/// /proc/self/exe, links resolved) or, in an installed tree, in the module directory relative to
/// it (`../lib/korvane/`), loading the module on first use. Libraries that only some
/// commands need (the network and keychain back ends) live in such modules, so that a run that
/// does not use them does not pay for loading them. Modules are never unloaded.
/// The error is the loader's description of what failed.
std::expected<void*, std::string> module_symbol(std::string_view module, const char* symbol);

}  // namespace korvane::util
