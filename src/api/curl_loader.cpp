#include <fmt/format.h>

#include "api/curl_transport.hpp"
#include "util/module.hpp"

// Linked directly into test programs; in the program itself it comes from the network module.
extern "C" korvane::Result<std::unique_ptr<korvane::api::Transport>> korvane_make_curl_transport(
    const korvane::api::CurlTransportOptions& options) __attribute__((weak));

namespace korvane::api {

Result<std::unique_ptr<Transport>> make_curl_transport(const CurlTransportOptions& options) {
    using Factory = Result<std::unique_ptr<Transport>> (*)(const CurlTransportOptions&);
    Factory factory = &korvane_make_curl_transport;
    if (factory == nullptr) {
        auto symbol = util::module_symbol("korvane-net.so", "korvane_make_curl_transport");
        // Named as it is: "builder error" alone would not tell a user that a file is missing.
        if (!symbol) {
            return fail(CliError::unexpected(
                fmt::format("failed to load the network module: {}", symbol.error())));
        }
        factory = reinterpret_cast<Factory>(*symbol);
    }
    return factory(options);
}

}  // namespace korvane::api
