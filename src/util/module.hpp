#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvane::util {

/// Looks a symbol up among the running program's exported ones, then in a module that lies
/// beside the running program (the directory of /proc/self/exe, links resolved) or, in an
/// installed tree, in the module directory relative to it (`../lib/korvane/`), loading the module
/// on first use. Libraries that only some commands need (the network and keychain back ends) live
/// in such modules, so that a run that does not use them does not pay for loading them. Modules
/// are never unloaded. The error is the loader's description of what failed.
std::expected<void*, std::string> linked_or_module_symbol(std::string_view module,
                                                          const char* symbol);

/// A module's entry point, declared `extern "C"` in the header of the interface it serves and
/// defined in the module: taken from the running program itself when the program has the
/// module's objects linked in and exports the name (test programs do), else from the module
/// (`linked_or_module_symbol`). The error is the loader's.
template <class Entry>
std::expected<Entry*, std::string> module_entry(std::string_view module, const char* name) {
    auto found = linked_or_module_symbol(module, name);
    if (!found) return std::unexpected(std::move(found.error()));
    return reinterpret_cast<Entry*>(*found);
}

}  // namespace korvane::util
