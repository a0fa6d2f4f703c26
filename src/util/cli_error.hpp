#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/stop.hpp"

namespace korvane {

/// A failure of the HTTP layer: what kind of step failed and, when one was involved, the URL.
/// The cause is kept for diagnostics but is never part of the display text.
struct HttpFailure {
    /// One of "builder error", "error sending request", "request or response body error",
    /// "error decoding response body", "error following redirect".
    std::string kind;
    std::optional<std::string> url;
    std::string cause;
    /// What the description says after the URL, where the kind and URL alone would not tell
    /// the user what happened (a redirect that a write does not follow names its status and
    /// target).
    std::optional<std::string> detail = std::nullopt;
    /// The transport's cause in a few plain words ("the certificate has expired", "connection
    /// refused"), one line of the program's own text. The report in text form shows it on a line
    /// of its own; it is not part of the description, so the machine form never carries it.
    std::optional<std::string> reason = std::nullopt;

    /// "{kind}" or "{kind} for url ({url})", followed by ": {detail}" when there is one.
    [[nodiscard]] std::string describe() const;
};

/// The one error value of the program. Every fallible operation returns it; only the runner
/// reports it and turns it into an exit status.
class CliError {
  public:
    /// The order is significant: it indexes the kind-name and exit-code tables.
    enum class Kind : std::uint8_t {
        InvalidInput,
        Auth,
        NotFound,
        Conflict,
        RateLimit,
        Api,
        Http,
        Unexpected,
        /// Not a failure: the run or a step of it stopped (see `util::Stop`).
        Stopped,
    };

    static CliError invalid_input(std::string text) {
        return {Kind::InvalidInput, std::move(text)};
    }
    static CliError auth(std::string text) { return {Kind::Auth, std::move(text)}; }
    static CliError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static CliError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
    static CliError rate_limit() { return {Kind::RateLimit, {}}; }
    static CliError api(std::string message, std::uint16_t status) {
        CliError e{Kind::Api, std::move(message)};
        e.status_ = status;
        return e;
    }
    static CliError http(HttpFailure failure) {
        CliError e{Kind::Http, failure.describe()};
        e.http_ = std::move(failure);
        return e;
    }
    static CliError unexpected(std::string text) { return {Kind::Unexpected, std::move(text)}; }
    /// The run, or the step that returns it, stopped before it was done (a signal, the cancel
    /// key, a time limit). Not a failure to report: every layer hands it up unchanged so that
    /// each owner on the way cleans up; the program's entry ends the process by a signal, the
    /// workspace shows a cancel as "Cancelled.". Should it ever be reported anyway, it reads as an
    /// unexpected error with the stop's description.
    static CliError stopped(util::Stop stop);

    [[nodiscard]] Kind kind() const { return kind_; }
    /// The payload text: the message for Api, the failure description for Http, empty for
    /// RateLimit.
    [[nodiscard]] const std::string& text() const { return text_; }
    /// The HTTP status of an Api error; 0 for every other kind.
    [[nodiscard]] std::uint16_t status() const { return status_; }
    /// The HTTP failure of an Http error.
    [[nodiscard]] const std::optional<HttpFailure>& http_failure() const { return http_; }
    /// The stop of a `Stopped` error; none for every real error.
    [[nodiscard]] const std::optional<util::Stop>& stop() const { return stop_; }

    /// The same error, its message marked as one line that quotes text from outside (a peer's
    /// error message): a report in text form shows the line breaks in it as spaces, so that the
    /// quoted text cannot start lines that read as the program's own. The text itself, and so
    /// the machine form, stays as it is.
    [[nodiscard]] CliError as_one_line() && {
        one_line_ = true;
        return std::move(*this);
    }
    /// Whether the message is marked as one line (`as_one_line`).
    [[nodiscard]] bool is_one_line() const { return one_line_; }
    /// The same error (its kind, and so its exit status, and its marks) with another text: for a
    /// caller that says more about a failure it hands up. Not for Http, RateLimit or a stop, whose
    /// text is not their own.
    [[nodiscard]] CliError with_text(std::string text) && {
        text_ = std::move(text);
        return std::move(*this);
    }

    /// The text the user reads ("not found: {}", "Korvane API error ({}): {}", ...).
    [[nodiscard]] std::string display() const;
    /// "invalid_input", "auth", "not_found", "conflict", "rate_limit", "api_error",
    /// "unexpected_error".
    [[nodiscard]] std::string_view kind_name() const;
    /// The process exit status for this error.
    [[nodiscard]] int exit_code() const;

    friend bool operator==(const CliError& a, const CliError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.status_ == b.status_ &&
               a.stop_ == b.stop_;
    }

  private:
    CliError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::uint16_t status_ = 0;
    std::optional<HttpFailure> http_;
    std::optional<util::Stop> stop_;
    bool one_line_ = false;
};

template <typename T>
using Result = std::expected<T, CliError>;

/// Shorthand for returning an error from a function that returns `Result<T>`.
inline std::unexpected<CliError> fail(CliError error) { return std::unexpected(std::move(error)); }

}  // namespace korvane

#define KORVANE_TRY_CONCAT_(a, b) a##b
#define KORVANE_TRY_NAME_(counter) KORVANE_TRY_CONCAT_(korvane_try_result_, counter)
#define KORVANE_TRY_(expr, name)                                      \
    __extension__({                                                   \
        auto name = (expr);                                           \
        if (!name) return ::std::unexpected(std::move(name).error()); \
        std::move(name).value();                                      \
    })

/// `TRY(expr)` evaluates `expr`, a `Result<T>` or any other `std::expected<T, E>`. On failure the
/// enclosing function returns that error unchanged; otherwise the whole expression is the `T`
/// (nothing for `Result<void>`). The enclosing function returns a `std::expected` whose error can
/// be made from an `E` (a `Result` for `CliError`). Built on GCC's statement expressions:
/// `auto sys_id = TRY(record::record_sys_id(found));`.
#define TRY(expr) KORVANE_TRY_(expr, KORVANE_TRY_NAME_(__COUNTER__))
