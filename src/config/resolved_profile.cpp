#include "config/resolved_profile.hpp"

#include <fmt/format.h>

namespace korvane::config {

Result<void> ResolvedProfile::ensure_writable() const {
    if (read_only) {
        return fail(CliError::invalid_input(
            fmt::format("write operation blocked: profile '{}' is read-only", name)));
    }
    return {};
}

Result<void> ResolvedProfile::persist_session_cookie(const std::string& /*cookie*/) {
    // Filled in with the credential store.
    return {};
}

}  // namespace korvane::config
