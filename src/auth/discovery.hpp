#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/transport.hpp"
#include "api/url.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"

// How an instance signs its users in, found out without any credential: where the instance
// sends an unauthenticated visitor of its incident list.

namespace korvane::auth {

/// The instance sends visitors to Microsoft Entra.
struct MicrosoftEntra {
    friend bool operator==(const MicrosoftEntra&, const MicrosoftEntra&) = default;
};
/// Another single sign-on; the provider's host in lower case when a cross-origin redirect named
/// it.
struct ExternalSso {
    std::optional<std::string> host;
    friend bool operator==(const ExternalSso&, const ExternalSso&) = default;
};
/// A page of the instance's own, with no sign of single sign-on.
struct NoSsoRedirect {
    friend bool operator==(const NoSsoRedirect&, const NoSsoRedirect&) = default;
};

using LoginDiscovery = std::variant<MicrosoftEntra, ExternalSso, NoSsoRedirect>;

/// The path every discovery starts from, resolved against the instance's base URL.
inline constexpr std::string_view kLoginPath = "/nav_to.do?uri=incident_list.do";

/// Requests the login page as a browser would (`accept: text/html,application/xhtml+xml`, no
/// cookies, 5 seconds per request) and follows the instance's own redirects by hand, at most 6
/// requests in all. The answer is returned as soon as it is known.
/// Errors: those of `api::client::normalize_instance_url`; InvalidInput "invalid instance URL:
/// {}" and "invalid login URL: {}"; Http for a failed or timed-out request; Unexpected "login
/// discovery exceeded the redirect limit", "login redirect omitted its location", "login redirect
/// was not valid text", "invalid login redirect: {}" and "login discovery returned HTTP {code}
/// {reason}".
/// The requests' time-outs count on `clock` (the run's). `transport` lets the caller share its
/// connection (and tests substitute one); without it the network transport is created on the
/// first request. `wait` may stop a request (its `CliError::stopped` then comes back).
Result<LoginDiscovery> discover_login_method(std::string_view instance, const util::Clock& clock,
                                             std::shared_ptr<api::Transport> transport = nullptr,
                                             const util::Wait& wait = {});

}  // namespace korvane::auth
