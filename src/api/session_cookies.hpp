#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/cookie_store.hpp"
#include "api/url.hpp"
#include "util/cli_error.hpp"
#include "util/clock.hpp"

namespace korvane::api {

/// The browser-session state of a client: the session cookies in a store that the client's
/// HTTP client shares, and the Cookie header they gave when the value was built.
class SessionCookies {
  public:
    /// Seeds a new store from a Cookie header text ("a=1; b=2") as if a response from
    /// "{instance}/api/now/" had set each pair with "Path=/", all at one moment: a text past the
    /// store's bounds keeps its first pairs (the session's own, from the sign-in).
    /// InvalidInput "stored browser session cookie is invalid" for a control character other
    /// than tab, a piece (after trimming) without "=" or with an empty name, or no cookie kept;
    /// InvalidInput "invalid Korvane API URL: {}" when "{instance}/api/now/" does not parse.
    /// The store's cookies expire by `clock`, which must outlive it.
    static Result<SessionCookies> from_cookie_text(std::string_view instance_url,
                                                   std::string_view cookie_text,
                                                   const util::Clock& clock);

    /// The store's Cookie header for the API URL now, when it is visible ASCII and tabs only.
    [[nodiscard]] std::optional<std::string> current_cookie_header() const;
    /// The current header when it differs from the one of build time, or when the text it was
    /// built from had to be cut back to the store's bounds (reported again on every later call,
    /// since neither changes), so that the cut text is what is stored next.
    [[nodiscard]] std::optional<std::string> cookie_header_if_changed() const;

    [[nodiscard]] const Url& api_url() const { return api_url_; }
    [[nodiscard]] const std::string& cookie_header() const { return cookie_header_; }
    [[nodiscard]] const std::shared_ptr<CookieStore>& jar() const { return jar_; }

  private:
    SessionCookies(Url api_url, std::string cookie_header, std::shared_ptr<CookieStore> jar,
                   bool cut)
        : api_url_(std::move(api_url)),
          cookie_header_(std::move(cookie_header)),
          jar_(std::move(jar)),
          cut_(cut) {}

    Url api_url_;
    std::string cookie_header_;
    std::shared_ptr<CookieStore> jar_;
    bool cut_ = false;
};

}  // namespace korvane::api
