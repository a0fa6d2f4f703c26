/*
 * Pins down the text, kind name and exit code that each listed error gives, and how the TRY macro
 * hands errors up. The error table is read row by row through display(), kind_name() and
 * exit_code(). The TRY test uses small lambdas that return early on an error.
 */
#include "util/cli_error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvane {
namespace {

struct Row {
    CliError error;
    std::string_view display;
    std::string_view kind;
    int exit_code;
};

TEST(CliError, DisplayKindAndExitCodeOfEveryVariant) {
    // HTTP and unexpected errors share a kind and exit code 1, so only the text tells them apart.
    // The third part of an HTTP error, "refused", does not show in its text, and without a URL the
    // "for url" part is dropped.
    const Row rows[] = {
        {CliError::invalid_input("bad limit"), "bad limit", "invalid_input", 2},
        {CliError::auth("no"), "authentication failed: no", "auth", 3},
        {CliError::not_found("INC1"), "not found: INC1", "not_found", 4},
        {CliError::conflict("two"), "conflict: two", "conflict", 7},
        {CliError::rate_limit(), "Korvane rate limit exceeded; wait and retry", "rate_limit", 6},
        {CliError::api("boom", 500), "Korvane API error (500): boom", "api_error", 5},
        {CliError::http({"error sending request", "https://x/api", "refused"}),
         "HTTP error: error sending request for url (https://x/api)", "unexpected_error", 1},
        {CliError::http({"builder error", std::nullopt, ""}), "HTTP error: builder error",
         "unexpected_error", 1},
        {CliError::unexpected("disk"), "disk", "unexpected_error", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.display));
        EXPECT_EQ(row.error.display(), row.display);
        EXPECT_EQ(row.error.kind_name(), row.kind);
        EXPECT_EQ(row.error.exit_code(), row.exit_code);
    }
}

TEST(CliError, EmptyNotFoundTextKeepsPrefix) {
    EXPECT_EQ(CliError::not_found("").display(), "not found: ");
}

// TRY hands the error up as it came (a stop stays a stop, another error type keeps its value)
// and otherwise yields the value, moved, after evaluating its expression once.
TEST(Try, PassesTheErrorUpUnchangedAndYieldsTheValueOnce) {
    // Counts evaluations: a macro that pasted its argument twice would run the lambda twice per
    // use.
    int calls = 0;
    // unique_ptr cannot be copied, so the code below compiles only if TRY moves the value out.
    const auto pointer = [&](Result<std::unique_ptr<int>> given) {
        ++calls;
        return given;
    };
    const auto doubled = [&](Result<std::unique_ptr<int>> given) -> Result<int> {
        const std::unique_ptr<int> value = TRY(pointer(std::move(given)));
        return *value * 2;
    };
    EXPECT_EQ(doubled(std::make_unique<int>(21)), 42);
    EXPECT_EQ(calls, 1);
    const CliError stop = CliError::stopped(util::Stop::by_signal(2));
    // The error crosses from a Result of a pointer to a Result of an int, so TRY must wrap it anew
    // without changing it.
    EXPECT_EQ(doubled(fail(stop)), fail(stop));
    EXPECT_EQ(calls, 2);

    const auto checked =
        [](std::expected<void, std::string> given) -> std::expected<int, std::string> {
        // A void result leaves no value to yield, so TRY must also work as a plain statement, here
        // with std::string as the error.
        TRY(given);
        return 1;
    };
    EXPECT_EQ(checked({}), 1);
    EXPECT_EQ(checked(std::unexpected(std::string("line 3: bad"))),
              std::unexpected(std::string("line 3: bad")));
}

}  // namespace
}  // namespace korvane
