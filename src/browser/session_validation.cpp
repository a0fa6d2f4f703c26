/*
 * Tries a captured cookie header and user token on a Table API read and sorts the answer into
 * valid, pending or an error. The HTTP client works on the session's own jar, so cookies that an
 * answer sets or expires show up in the header handed back. Other than a changed jar after a
 * pending first answer, nothing is retried here; further waiting is left to the caller.
 */
#include "browser/session_validation.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "api/http_client.hpp"
#include "api/session_cookies.hpp"
#include "util/text.hpp"

namespace korvane::browser {
namespace {

constexpr std::chrono::seconds kRequestTimeout{10};

// Exactly "true" in any letter case: a padded or other truthy value is not the platform's marker.
bool signed_in(const api::Response& response) {
    const auto marker = response.header("x-is-logged-in");
    return marker && marker->size() == 4 && util::ascii_iequals(*marker, "true");
}

}  // namespace

Result<ValidationOutcome> validate_session(std::string_view instance_url,
                                           std::string_view cookie_header,
                                           std::string_view user_token, const util::Clock& clock,
                                           std::shared_ptr<api::Transport> transport,
                                           const util::Wait& wait) {
    auto session = TRY(api::SessionCookies::from_cookie_text(instance_url, cookie_header, clock));
    auto url = TRY(api::request_url(fmt::format("{}/api/now/table/sys_user", instance_url)));
    url.append_query_pairs({{"sysparm_query", "sys_id=javascript:gs.getUserID()"},
                            {"sysparm_fields", "sys_id,user_name,name"},
                            {"sysparm_limit", "1"}});

    api::HttpClientOptions options;
    options.timeout = kRequestTimeout;
    // Keeps a redirect visible as its 3xx status, which counts as pending below. If it were
    // followed, a login page answering 200 would pass for a valid session.
    options.redirects = api::RedirectPolicy::None;
    options.cookies = session.jar();
    const api::HttpClient http(std::move(options), clock, std::move(transport));

    // Ends after two rounds at most, since only attempt 0 can reach the `continue`. The request is
    // built anew in each round because `send` takes it by move.
    for (int attempt = 0;; ++attempt) {
        api::Request request;
        request.url = url;
        request.headers = {{"x-usertoken", std::string(user_token)},
                           {"accept", "application/json"}};
        auto response = TRY(http.send(std::move(request), wait));
        const std::uint16_t status = response.status;

        if (response.is_success()) {
            auto header = session.current_cookie_header();
            if (!header) {
                return fail(
                    CliError::auth("browser-session validation removed every session cookie"));
            }
            return SessionValid{std::move(*header)};
        }
        const bool logged_in = signed_in(response);
        // The marker matters for 403 alone: with it the account is signed in but refused, which is
        // an error further down; without it the login is unfinished. A 401 is pending either way.
        const bool pending =
            status == 401 || (status == 403 && !logged_in) || (status >= 300 && status <= 399);
        if (pending) {
            // A challenge that refreshed the session cookies deserves one more look at once.
            const bool jar_changed =
                session.current_cookie_header() != std::optional(session.cookie_header());
            // For example, a 401 that changed the jar is followed by a second request; if that
            // gives 401 too, the result is SessionPending{401}, whatever happened to the jar.
            if (attempt == 0 && jar_changed) continue;
            return SessionPending{status};
        }
        if (status == 403) {
            return fail(CliError::auth(
                "browser sign-in succeeded, but this account is not allowed to use the Korvane "
                "Table API"));
        }
        return fail(CliError::unexpected(
            fmt::format("browser-session validation returned HTTP {}", status)));
    }
}

}  // namespace korvane::browser
