#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/settings.hpp"
#include "console/streams.hpp"
#include "run/context.hpp"
#include "util/cli_error.hpp"
#include "vocab/auth_method.hpp"

// The guided sign-in behind `korvane init` and `korvane auth login` (and the terminal UI's
// sign-in gate): settle the instance and the method, collect what the method needs, obtain a
// credential and hand it to the completion stage.

namespace korvane::auth {

/// What `init`, `auth login` and the TUI gate pass to the sign-in.
struct SignInRequest {
    /// Not yet validated.
    std::string profile;
    std::optional<std::string> instance;
    std::optional<std::string> username;
    std::optional<std::string> client_id;
    std::optional<std::string> scope;
    std::optional<std::string> redirect_uri;
    std::optional<AuthMethod> method;
    bool secret_stdin = false;
    bool insecure_storage = false;
    bool no_browser = false;
    bool read_only = false;
    console::OutputSettings out;
    bool verbose = false;
};

inline constexpr std::string_view kDefaultScope = "useraccount";
inline constexpr std::string_view kDefaultRedirectUri = "http://127.0.0.1:8484/callback";

/// Runs the whole sign-in. True: a verified credential is stored and the profile is active.
/// False: an OAuth profile was saved without a client id, to be resumed later. Nothing is
/// written before the credential has been verified, except that early stop; after any failure
/// the configuration file is as it was.
/// Errors (besides those of the steps, unchanged): InvalidInput "the instance did not expose a
/// definitive login method; pass --method browser, basic, oauth, or bearer" and "could not
/// auto-detect the authentication method ({}); pass --method browser, basic, oauth, or bearer"
/// without a terminal; "browser sign-in cannot be read from stdin; remove --secret-stdin";
/// "browser-session sign-in must open a browser; remove --no-browser or choose another
/// --method"; Unexpected "the browser returned an invalid session cookie" / "... invalid user
/// token". Everything is printed through `run.io`, as `request.out` says; the terminal facts, the
/// signals and the waits are the run's.
Result<bool> sign_in(const run::Context& run, const SignInRequest& request);

/// The scope text a sign-in requests and saves, trimmed: `--scope` when given, even blank, else
/// the saved scope, even blank, else "useraccount". A blank text requests no scope at all.
std::string sign_in_scope(const std::optional<std::string>& option,
                          const std::optional<std::string>& saved);

/// The browser's values must be usable as HTTP header values: no byte below 0x20 but tab, and
/// no 0x7F (bytes from 0x80 up are allowed), and at most `config::kMaxCredentialTextBytes` long.
/// The cookie is checked first. Errors: Unexpected "the browser returned a session cookie larger
/// than 64 KiB", "the browser returned an invalid session cookie", "the browser returned a user
/// token larger than 64 KiB", "the browser returned an invalid user token".
Result<void> check_browser_session(std::string_view cookie, std::string_view user_token);

}  // namespace korvane::auth
