#include "util/module.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "util/os_error.hpp"

namespace korvane::util {
namespace {

std::expected<std::filesystem::path, std::string> program_directory() {
    std::string path(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(os_error_text(errno));
    path.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(path).parent_path();
}

std::expected<void*, std::string> module_symbol(std::string_view module, const char* symbol) {
    auto dir = program_directory();
    if (!dir) return std::unexpected("cannot locate the program: " + dir.error());
    // Beside the program in a build tree, in the module directory of an installed one.
    auto path = *dir / module;
    if (::access(path.c_str(), F_OK) != 0) {
        const auto beside = path;
        path = (*dir / KORVANE_INSTALLED_MODULES / module).lexically_normal();
        if (::access(path.c_str(), F_OK) != 0) {
            return std::unexpected(fmt::format("missing module {}: looked for {} and {}", module,
                                               beside.string(), path.string()));
        }
    }
    // Only a module at a place fixed relative to the program is ever loaded: no search path, no
    // environment. Lazily: the libraries a module brings that are not bound at load by their own
    // choice (Kerberos, GSS-API, GMP under libcurl) keep their calls unbound until made, as they
    // do in any program linked with them, instead of binding thousands of symbols that a command
    // never calls. The module itself is linked to bind all its symbols at load, so that one that
    // cannot be found still fails here.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected(why ? std::string(why) : "cannot load " + path.string());
    }
    void* found = ::dlsym(handle, symbol);
    if (found == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected(why ? std::string(why) : std::string("missing ") + symbol);
    }
    return found;
}

}  // namespace

std::expected<void*, std::string> linked_or_module_symbol(std::string_view module,
                                                          const char* symbol) {
    // The global scope holds the program and the libraries it was linked with, never a module
    // (modules are loaded with RTLD_LOCAL), so the program itself only answers for an entry point
    // it carries.
    if (void* linked = ::dlsym(RTLD_DEFAULT, symbol)) return linked;
    return module_symbol(module, symbol);
}

}  // namespace korvane::util
