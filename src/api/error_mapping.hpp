#pragma once

#include <cstdint>
#include <string_view>

#include "api/transport.hpp"
#include "util/cli_error.hpp"
#include "vocab/auth_method.hpp"

namespace korvane::api::client {

/// Turns a platform response whose status is outside 200 to 299 into the error the user reads.
/// The message is the JSON body's `error.message` (with ": " and `error.detail` when that is a
/// non-empty string), else the trimmed body cut to 500 characters, else "HTTP {status}". A body
/// that was not read (`BodyState::Unread`) counts as empty; one cut at its bound
/// (`BodyState::Cut`) is taken as text.
/// 401 and 403 give Auth, 404 NotFound, 409 Conflict, 429 RateLimit, anything else Api. For a
/// browser-session client a 401 or a 3xx becomes Auth "browser session expired or was rejected: "
/// followed by the display text of that error, and a 403 the same prefix followed by the message.
/// A 401 to a request whose credential a redirect to another origin left behind
/// (`Response::credentials_withheld_at`) is Auth "the instance redirected the request to
/// {origin}, and the credential was not sent there; the profile's instance may need to be
/// {origin} ({message})". Never fails.
CliError error_from_response(AuthMethod method, const Response& response);

/// The standard reason phrase of an HTTP status ("Unauthorized"), or "<unknown status code>" for
/// a status that has none. Never fails.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace korvane::api::client
