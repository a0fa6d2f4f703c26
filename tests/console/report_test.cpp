/*
 * Pins the exact bytes of error reports in their two forms, text for people and one line of JSON
 * for programs. Errors are built through the CliError factories and passed to error_report, whose
 * flag selects the JSON form; error_hint and exit_code are checked on the same values. The two
 * forms treat awkward input differently: text replaces control characters, JSON escapes them and
 * keeps the content. The last test calls report_error to see which stream is written.
 */
#include "console/report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/test_run.hpp"

namespace korvane::console {
namespace {

// These texts are compared whole, so changing a hint in the program means changing it here too.
constexpr const char* kInit = "run `korvane init` to connect an instance securely";
constexpr const char* kBrowserMethod =
    "retry with `korvane init --method browser`; no OAuth application is required";
constexpr const char* kBrowserLogin = "run `korvane auth login --method browser` to sign in again";
constexpr const char* kLogin = "run `korvane auth login` to refresh your credentials";
constexpr const char* kWait = "wait briefly, then retry the command";

// The message is the one shown to the user, including the prefix its kind adds, such as "not
// found: ", and so can differ from the text given to the factory. An empty hint means no "Try:"
// part in text and a null remediation in JSON.
struct Row {
    CliError error;
    const char* kind;
    const char* message;
    std::optional<std::string> hint;
    int exit_code;
};

// The hint depends on the wording as well as the kind: one invalid_input row gets kInit and the
// next gets none. Naming Microsoft Entra SSO leads to the browser method, while a bare "sso" gets
// the ordinary login hint. "User Not Authenticated" alone also gives the login hint, but inside
// the redirect message it gives kInit, so the redirect wording has to win over it.
TEST(ReportError, KindMessageHintAndExitCodeInBothForms) {
    const Row rows[] = {
        {CliError::invalid_input("No password configured. Run `korvane init`."), "invalid_input",
         "No password configured. Run `korvane init`.", kInit, 2},
        {CliError::invalid_input("limit must be at least 1"), "invalid_input",
         "limit must be at least 1", std::nullopt, 2},
        {CliError::auth("acme appears to use Microsoft Entra SSO"), "auth",
         "authentication failed: acme appears to use Microsoft Entra SSO", kBrowserMethod, 3},
        {CliError::auth("acme appears to use sso"), "auth",
         "authentication failed: acme appears to use sso", kLogin, 3},
        {CliError::auth("browser session expired or was rejected: x"), "auth",
         "authentication failed: browser session expired or was rejected: x", kBrowserLogin, 3},
        {CliError::auth("User Not Authenticated"), "auth",
         "authentication failed: User Not Authenticated", kLogin, 3},
        {CliError::auth("No access token configured."), "auth",
         "authentication failed: No access token configured.", kInit, 3},
        {CliError::not_found("No Record found"), "not_found", "not found: No Record found",
         std::nullopt, 4},
        {CliError::conflict("2 records matched"), "conflict", "conflict: 2 records matched",
         std::nullopt, 7},
        {CliError::rate_limit(), "rate_limit", "Korvane rate limit exceeded; wait and retry", kWait,
         6},
        {CliError::api("Internal error", 500), "api_error",
         "Korvane API error (500): Internal error", std::nullopt, 5},
        {CliError::http({"error sending request", "https://acme.example/api", "refused"}),
         "unexpected_error", "HTTP error: error sending request for url (https://acme.example/api)",
         std::nullopt, 1},
        {CliError::auth("the instance redirected the request to https://acme.example, and the "
                        "credential was not sent there; the profile's instance may need to be "
                        "https://acme.example (User Not Authenticated)"),
         "auth",
         "authentication failed: the instance redirected the request to https://acme.example, "
         "and the credential was not sent there; the profile's instance may need to be "
         "https://acme.example (User Not Authenticated)",
         kInit, 3},
        {CliError::unexpected("No Korvane instance configured. Run `korvane init`."),
         "unexpected_error", "No Korvane instance configured. Run `korvane init`.", kInit, 1},
        {CliError::unexpected("disk full"), "unexpected_error", "disk full", std::nullopt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(error_hint(row.error), row.hint);
        EXPECT_EQ(row.error.exit_code(), row.exit_code);

        // The hint is set off by a blank line, so a report without one ends right after the
        // message's line feed.
        std::string text = std::string("error: ") + row.message + "\n";
        if (row.hint) text += "\nTry: " + *row.hint + "\n";
        EXPECT_EQ(error_report(row.error, false), text);

        // A default-constructed json is null, which keeps the remediation member present when
        // there is no hint.
        nlohmann::json remediation = row.hint ? nlohmann::json(*row.hint) : nlohmann::json();
        std::string machine =
            nlohmann::json{
                {"error",
                 {{"kind", row.kind}, {"message", row.message}, {"remediation", remediation}}}}
                .dump() +
            "\n";
        EXPECT_EQ(error_report(row.error, true), machine);
    }
}

// The table above builds its JSON with the same library as a reader would; this literal fixes the
// bytes themselves, including the lack of spaces and the closing line feed.
TEST(ReportError, MachineFormIsCompactWithMembersInNameOrder) {
    EXPECT_EQ(error_report(CliError::not_found("INC1"), true),
              "{\"error\":{\"kind\":\"not_found\",\"message\":\"not found: INC1\","
              "\"remediation\":null}}\n");
}

TEST(ReportError, PlatformTextCannotDriveTheTerminal) {
    // In text form the escape character and the carriage return each become a space, the line feed
    // and tab stay, and the invalid byte 0xff becomes U+FFFD (ef bf bd). Markup is left alone. The
    // invalid byte is replaced in JSON as well, since JSON text must be valid UTF-8.
    CliError error = CliError::api("<h1>\x1b[2Jdown</h1>\r\nretry\tlater\xff", 503);
    EXPECT_EQ(error_report(error, false),
              "error: Korvane API error (503): <h1> [2Jdown</h1> \nretry\tlater\xef\xbf\xbd\n");
    // Machine form escapes instead, keeping the text.
    EXPECT_EQ(error_report(error, true),
              "{\"error\":{\"kind\":\"api_error\",\"message\":\"Korvane API error (503): "
              "<h1>\\u001b[2Jdown</h1>\\r\\nretry\\tlater\xef\xbf\xbd\",\"remediation\":null}}\n");
}

// Text from outside in a one-line message must not start a line that reads as the program's;
// the program's own multi-line messages keep their layout.
TEST(ReportError, AOneLineMessageKeepsNoLineBreakInTextForm) {
    // Looks like a line of the program's own, which is what it would be taken for if a break
    // before it survived.
    const std::string said = "korvane: run this";
    struct Case {
        CliError error;
        std::string text;
    };
    // Each break turns into one space: "\r\n" gives two, while U+2028, U+2029 and U+0085 give one
    // each although they take several bytes. Tabs survive. The last case does not call
    // as_one_line, so the layout that points at the column of the parse error is kept.
    const Case cases[] = {
        {CliError::conflict("a\r\n" + said).as_one_line(), "error: conflict: a  " + said + "\n"},
        {CliError::api("a\n" + said + "\u2028" + said + "\u2029" + said + "\u0085" + said, 500)
             .as_one_line(),
         "error: Korvane API error (500): a " + said + " " + said + " " + said + " " + said + "\n"},
        {CliError::api("a\tb\x1b[2J", 500).as_one_line(),
         "error: Korvane API error (500): a\tb [2J\n"},
        {CliError::invalid_input("TOML parse error at line 1, column 2\n  |\n1 | x\n  | ^\nbad"),
         "error: TOML parse error at line 1, column 2\n  |\n1 | x\n  | ^\nbad\n"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error_report(error, false), text);
    }
    // The machine form keeps the text, escaped.
    EXPECT_EQ(error_report(CliError::api("a\r\nb", 500).as_one_line(), true),
              "{\"error\":{\"kind\":\"api_error\",\"message\":\"Korvane API error (500): "
              "a\\r\\nb\",\"remediation\":null}}\n");
}

// The reason set on the failure is printed below the message in text form and left out of the
// JSON. The third initializer, "expired", appears in neither.
TEST(ReportError, TheTransportsCauseIsALineOfItsOwnInTextFormOnly) {
    HttpFailure failure{"error sending request", "https://acme.example/api", "expired"};
    failure.reason = "the certificate has expired";
    const CliError error = CliError::http(failure);
    EXPECT_EQ(error_report(error, false),
              "error: HTTP error: error sending request for url (https://acme.example/api)\n"
              "reason: the certificate has expired\n");
    EXPECT_EQ(error_report(error, true),
              "{\"error\":{\"kind\":\"unexpected_error\",\"message\":\"HTTP error: error "
              "sending request for url (https://acme.example/api)\",\"remediation\":null}}\n");

    // It stays one line whatever it holds.
    failure.reason = "a\r\nerror: b\x1b[2J\u2028c";
    // Carriage return, line feed, escape and U+2028 each become a space, so the embedded "error:
    // b" cannot pass for a second report.
    EXPECT_EQ(error_report(CliError::http(failure), false),
              "error: HTTP error: error sending request for url (https://acme.example/api)\n"
              "reason: a  error: b [2J c\n");
}

// Both streams are captured before the call, so a stray byte on stdout fails the test as surely as
// a wrong report on stderr.
TEST(ReportError, WritesOnlyToStderr) {
    Streams io = testing::standard_streams();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    report_error(io, CliError::rate_limit(), false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error: Korvane rate limit exceeded; wait and retry\n\n"
              "Try: wait briefly, then retry the command\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace korvane::console
