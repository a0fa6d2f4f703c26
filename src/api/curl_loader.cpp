#include <fmt/format.h>

#include "api/curl_transport.hpp"
#include "util/module.hpp"

namespace korvane::api {

Result<std::unique_ptr<Transport>> make_curl_transport(const util::Clock& clock,
                                                       const CurlTransportOptions& options) {
    auto entry = util::module_entry<decltype(korvane_make_curl_transport)>(
        "korvane-net.so", "korvane_make_curl_transport");
    // Named as it is: "builder error" alone would not tell a user that a file is missing.
    if (!entry) {
        return fail(CliError::unexpected(
            fmt::format("failed to load the network module: {}", entry.error())));
    }
    return (*entry)(clock, options);
}

}  // namespace korvane::api
