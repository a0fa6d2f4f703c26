#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/transport.hpp"
#include "util/clock.hpp"

namespace korvane::api {

struct CurlTransportOptions {
    /// A CA bundle to trust instead of the system's; only tests set it.
    std::optional<std::string> ca_file;
};

/// The network transport: HTTP/1.1 over libcurl's multi interface, TLS 1.2 or later verified
/// against the system trust store, proxies from the environment. One transport keeps its
/// connections open between requests, so all requests of one command share them. Only this
/// transport touches libcurl, so nothing else pays for loading it. A wait's deadline and its
/// sources' due times are read on `clock` (the run's), which must outlive the transport.
/// Fails with Http "builder error" when libcurl cannot be initialised.
Result<std::unique_ptr<Transport>> make_curl_transport(const util::Clock& clock,
                                                       const CurlTransportOptions& options = {});

}  // namespace korvane::api

/// The network module's entry point behind `make_curl_transport` (curl_transport.cpp).
extern "C" __attribute__((visibility("default")))
korvane::Result<std::unique_ptr<korvane::api::Transport>>
korvane_make_curl_transport(const korvane::util::Clock& clock,
                            const korvane::api::CurlTransportOptions& options);
