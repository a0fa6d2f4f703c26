/*
 * Pins down which user text is accepted as an instance address, table name, sys_id, field name,
 * record identifier or field set. Instance text is completed and trimmed into an origin, and its
 * result is compared as a string; for the other rules only success or failure is checked. Refusals
 * are compared as whole errors, which fixes both the invalid_input kind and the exact wording.
 */
#include "api/rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cli_error_print.hpp"

namespace korvane::api::client {
namespace {

// One message serves every well-formed address that is more than an origin, so these rows do not
// tell which extra part was found.
constexpr std::string_view kOriginError =
    "Korvane instance must be an HTTP(S) origin without credentials, a path, query, or fragment";

TEST(NormalizeInstanceUrl, CompletesAndKeepsTheTextAsTyped) {
    // A name without a dot gets the hosted domain appended, while a dotted host only gets a
    // scheme. Trimming covers Unicode blanks such as the em space (E2 80 83) and repeated trailing
    // slashes. Capitals, an explicit :443 and non-ASCII letters survive, so the result is not the
    // parser's canonical form and should not be compared with one byte by byte.
    const std::pair<std::string, std::string> rows[] = {
        {"acme", std::string("https://acme.") + KORVANE_HOSTED_DOMAIN},
        {"acme.example.com/", "https://acme.example.com"},
        {"  \xE2\x80\x83https://Acme.Example.COM//  ", "https://Acme.Example.COM"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://acme.example.com:443", "https://acme.example.com:443"},
        {"bücher.example", "https://bücher.example"},
    };
    for (const auto& [input, expected] : rows) {
        auto url = normalize_instance_url(input);
        ASSERT_TRUE(url) << input << ": " << url.error().display();
        EXPECT_EQ(*url, expected);
    }
}

TEST(NormalizeInstanceUrl, RefusesWhatIsNoOrigin) {
    // "///" counts as empty because nothing remains once the slashes are stripped. A scheme in
    // capitals is refused, although capitals in the host are kept. The last two rows fail in the
    // URL parser, whose reason is appended to the prefix.
    const std::pair<std::string, std::string> rows[] = {
        {"///", "Korvane instance cannot be empty"},
        {" \t ", "Korvane instance cannot be empty"},
        {"HTTPS://acme.example.com", std::string(kOriginError)},
        {"https://acme.example.com/now", std::string(kOriginError)},
        {"https://user@acme.example.com", std::string(kOriginError)},
        {"https://u:p@acme.example.com", std::string(kOriginError)},
        {"https://acme.example.com?x=1", std::string(kOriginError)},
        {"https://acme.example.com#top", std::string(kOriginError)},
        {"https://acme.example.com:99999", "invalid Korvane instance URL: invalid port number"},
        {"https://exa mple.com", "invalid Korvane instance URL: invalid domain character"},
    };
    for (const auto& [input, message] : rows) {
        auto url = normalize_instance_url(input);
        ASSERT_FALSE(url) << input;
        EXPECT_EQ(url.error(), CliError::invalid_input(message)) << input;
    }
}

TEST(InputRules, AcceptAndRefuse) {
    for (auto ok : {"incident", "sys_user", "u_Custom_2"})
        EXPECT_TRUE(validate_table_name(ok)) << ok;
    // The rejected text is quoted unchanged in the message, so an empty name shows up as ''.
    for (auto bad : {"", "sys-user", "sys user", "incident;"}) {
        EXPECT_EQ(validate_table_name(bad).error(),
                  CliError::invalid_input(fmt::format(
                      "invalid table name '{}'; use letters, digits, and underscores", bad)));
    }
    const std::string id(32, 'a');
    // Both letter cases are valid, even mixed within one id; validation does not demand the
    // lowercase form.
    for (auto ok : {id, std::string(32, 'F'), std::string("0123456789abcdefABCDEF0123456789")}) {
        EXPECT_TRUE(validate_sys_id(ok)) << ok;
    }
    // The rows sit on the edges of the rule: one digit short, one too many, the right length with
    // a non-hexadecimal g, and nothing at all.
    for (auto bad :
         {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g", std::string()}) {
        EXPECT_EQ(validate_sys_id(bad).error(),
                  CliError::invalid_input(
                      fmt::format("invalid sys_id '{}'; expected 32 hexadecimal characters", bad)));
    }
    EXPECT_TRUE(validate_field_name("short_description"));
    // A dot is refused in a field name, though a record identifier may contain one, as the next
    // rows show.
    EXPECT_EQ(validate_field_name("a.b").error(),
              CliError::invalid_input("invalid field name 'a.b'"));
    for (auto ok : {"INC0010001", "CHG-1.2_3"}) EXPECT_TRUE(validate_record_identifier(ok)) << ok;
    for (auto bad : {"INC 1", "", "a^b"}) {
        EXPECT_EQ(validate_record_identifier(bad).error(),
                  CliError::invalid_input(fmt::format("invalid record identifier '{}'", bad)));
    }
    EXPECT_TRUE(require_fields(nlohmann::json{{"a", 1}}));
    // object() is spelled out because a default-constructed json value is null, not an empty
    // object.
    EXPECT_EQ(require_fields(nlohmann::json::object()).error(),
              CliError::invalid_input("at least one field must be supplied"));
}

}  // namespace
}  // namespace korvane::api::client
