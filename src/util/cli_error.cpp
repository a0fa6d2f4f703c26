/*
 * Turns an error value into what leaves the process: a message to read, a name for its kind and an
 * exit status. The HTTP and stop descriptions are rendered once, when the error is built, and
 * stored as its text, which the display function then wraps in a prefix or returns as it is. Each
 * mapping is a switch over the kind, so a new kind needs a case in all three.
 */
#include "util/cli_error.hpp"

#include <fmt/format.h>

namespace korvane {

std::string HttpFailure::describe() const {
    std::string text = url ? fmt::format("{} for url ({})", kind, *url) : kind;
    if (detail) text += fmt::format(": {}", *detail);
    return text;
}

CliError CliError::stopped(util::Stop stop) {
    CliError e{Kind::Stopped, stop.describe()};
    // The stop is kept beside its text so that callers can still tell which stop it was, and
    // equality compares it too.
    e.stop_ = stop;
    return e;
}

std::string CliError::display() const {
    switch (kind_) {
        case Kind::InvalidInput:
        case Kind::Unexpected:
        case Kind::Stopped:
            return text_;
        case Kind::Auth:
            return fmt::format("authentication failed: {}", text_);
        case Kind::NotFound:
            return fmt::format("not found: {}", text_);
        case Kind::Conflict:
            return fmt::format("conflict: {}", text_);
        // The text is fixed because a rate limit error is built with an empty one.
        case Kind::RateLimit:
            return "Korvane rate limit exceeded; wait and retry";
        case Kind::Api:
            return fmt::format("Korvane API error ({}): {}", status_, text_);
        case Kind::Http:
            return fmt::format("HTTP error: {}", text_);
    }
    return text_;
}

std::string_view CliError::kind_name() const {
    switch (kind_) {
        case Kind::InvalidInput:
            return "invalid_input";
        case Kind::Auth:
            return "auth";
        case Kind::NotFound:
            return "not_found";
        case Kind::Conflict:
            return "conflict";
        case Kind::RateLimit:
            return "rate_limit";
        case Kind::Api:
            return "api_error";
        // These three share one name, as they share exit status 1 below; only the kind itself
        // tells them apart.
        case Kind::Http:
        case Kind::Unexpected:
        case Kind::Stopped:
            return "unexpected_error";
    }
    return "unexpected_error";
}

int CliError::exit_code() const {
    switch (kind_) {
        case Kind::InvalidInput:
            return 2;
        case Kind::Auth:
            return 3;
        case Kind::NotFound:
            return 4;
        case Kind::Conflict:
            return 7;
        // The statuses do not follow the order of the kinds, so they cannot be computed from the
        // enum value.
        case Kind::RateLimit:
            return 6;
        case Kind::Api:
            return 5;
        case Kind::Http:
        case Kind::Unexpected:
        case Kind::Stopped:
            return 1;
    }
    return 1;
}

}  // namespace korvane

namespace korvane::util {

// This becomes the whole display text of a stopped error, with no prefix: signal 2 reads
// "interrupted by signal 2".
std::string Stop::describe() const {
    switch (why_) {
        case Why::Signal:
            return fmt::format("interrupted by signal {}", signal_);
        case Why::CancelKey:
            return "cancelled";
        case Why::TimeLimit:
            return "time limit reached";
    }
    return "stopped";
}

}  // namespace korvane::util
