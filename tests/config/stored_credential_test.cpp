/*
 * Checks how a stored credential turns into text and back, for four kinds: basic, browser, bearer
 * and oauth. Two of the tests walk a local table of rows: one feeds JSON to the reader and
 * compares the resulting credential or the exact error text, the other writes JSON, compares it
 * byte for byte and reads it back. The last test covers the TOML form, which goes through a writer
 * and a table path instead of returning text directly. The tests share only the type aliases, so
 * they can run in any order.
 */
#include "config/stored_credential.hpp"

#include <gtest/gtest.h>

namespace korvane::config {
namespace {

using Basic = StoredCredential::Basic;
using Browser = StoredCredential::Browser;
using Bearer = StoredCredential::Bearer;
using OAuth = StoredCredential::OAuth;

// Accepted input comes as an object, with keys in any order and unknown ones ignored, or as an
// array with the kind first and the fields after it in declared order.
TEST(StoredCredentialJson, ReadsEveryFormAndRefusesWithExactTexts) {
    struct Case {
        const char* json;
        // Decides which branch a row takes: a value means the text must parse to exactly this,
        // empty means it must be refused.
        std::optional<StoredCredential> expected;
        // Looked at only for refused rows. An empty string there asks for a refusal with any
        // message, as in the last row, where a second value follows the object.
        const char* error;
    };
    // Lengths in the array errors leave out the kind: ["browser","c"] has two elements but is
    // reported as length 1 of 2. The number 9223372036854775808 is one past the largest i64, so it
    // is an invalid value, not an invalid type.
    const Case cases[] = {
        {R"({"kind":"basic","password":"pw"})", StoredCredential{Basic{"pw"}}, ""},
        {R"({"password":"pw","extra":1,"kind":"basic"})", StoredCredential{Basic{"pw"}}, ""},
        {R"({"kind":"basic","password":""})", StoredCredential{Basic{""}}, ""},
        {R"({"kind":"browser","cookie":"a=1; b=2","user_token":"ut"})",
         StoredCredential{Browser{"a=1; b=2", "ut"}}, ""},
        {R"({"kind":"bearer","access_token":"at"})", StoredCredential{Bearer{"at"}}, ""},
        {R"({"kind":"oauth","access_token":"at","refresh_token":null,"expires_at":null,"client_secret":null})",
         StoredCredential{OAuth{"at", {}, {}, {}}}, ""},
        {R"({"kind":"oauth","access_token":"at","expires_at":-1,"refresh_token":"rt","client_secret":"cs"})",
         StoredCredential{OAuth{"at", "rt", -1, "cs"}}, ""},
        {R"(["basic","pw"])", StoredCredential{Basic{"pw"}}, ""},
        {R"(["oauth","at",null,7,null])", StoredCredential{OAuth{"at", {}, 7, {}}}, ""},
        {R"({"password":"pw"})", {}, "missing field `kind`"},
        {R"({"kind":"basic","kind":"basic","password":"pw"})", {}, "duplicate field `kind`"},
        {R"({"kind":5,"password":"pw"})",
         {},
         "invalid type: integer `5`, expected variant identifier"},
        {R"({"kind":"Basic","password":"pw"})",
         {},
         "unknown variant `Basic`, expected one of `basic`, `browser`, `bearer`, `oauth`"},
        {R"("basic")",
         {},
         R"(invalid type: string "basic", expected internally tagged enum StoredCredential)"},
        {R"({"kind":"browser","cookie":"c"})", {}, "missing field `user_token`"},
        {R"({"kind":"basic","password":"a","password":"b"})", {}, "duplicate field `password`"},
        {R"({"kind":"oauth","access_token":"at","expires_at":"1700000000"})",
         {},
         R"(invalid type: string "1700000000", expected i64)"},
        {R"({"kind":"oauth","access_token":"at","expires_at":1.5})",
         {},
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"kind":"oauth","access_token":"at","expires_at":9223372036854775808})",
         {},
         "invalid value: integer `9223372036854775808`, expected i64"},
        // A mistyped secret is named by its type only.
        {R"({"kind":"basic","password":123456})", {}, "invalid type: integer, expected a string"},
        {R"({"kind":"bearer","access_token":null})", {}, "invalid type: null, expected a string"},
        {R"([])", {}, "missing field `kind`"},
        {R"(["basic"])",
         {},
         "invalid length 0, expected struct variant StoredCredential::Basic with 1 element"},
        {R"(["browser","c"])",
         {},
         "invalid length 1, expected struct variant StoredCredential::Browser with 2 elements"},
        {R"(["oauth","at",null,null])",
         {},
         "invalid length 3, expected struct variant StoredCredential::OAuth with 4 elements"},
        {R"(["bearer","at","x"])", {}, "invalid length 2, expected 1 element in sequence"},
        {R"(["browser","c","u","x"])", {}, "invalid length 3, expected 2 elements in sequence"},
        {R"({"kind":"basic","password":"pw"} {})", {}, ""},
    };
    for (const auto& c : cases) {
        // Adds the row's JSON to any failure below, since the line number alone is the same for
        // each row.
        SCOPED_TRACE(c.json);
        auto credential = StoredCredential::deserialize_json(c.json);
        if (c.expected) {
            // ASSERT leaves the test on failure, so the dereference below never meets an error
            // result; the remaining rows are then not run.
            ASSERT_TRUE(credential) << credential.error().message;
            EXPECT_EQ(*credential, *c.expected);
        } else {
            ASSERT_FALSE(credential);
            if (*c.error) {
                EXPECT_EQ(credential.error().message, c.error);
            }
        }
    }
}

TEST(StoredCredentialJson, WritesCompactJsonInDeclaredOrder) {
    struct Case {
        StoredCredential credential;
        const char* json;
    };
    // Absent optional fields are written as null, so an oauth object has the same five keys
    // whether they are set or not.
    const Case cases[] = {
        {{Basic{"p\"w"}}, R"({"kind":"basic","password":"p\"w"})"},
        {{Browser{"a=1", "ut"}}, R"({"kind":"browser","cookie":"a=1","user_token":"ut"})"},
        {{Bearer{"at"}}, R"({"kind":"bearer","access_token":"at"})"},
        {{OAuth{"at", {}, {}, {}}},
         R"({"kind":"oauth","access_token":"at","refresh_token":null,"expires_at":null,"client_secret":null})"},
        {{OAuth{"at", "rt", 1700000000, "cs"}},
         R"({"kind":"oauth","access_token":"at","refresh_token":"rt","expires_at":1700000000,"client_secret":"cs"})"},
    };
    for (const auto& c : cases) {
        auto text = c.credential.to_json_text();
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.json);
        // Reading the text back shows that escapes such as the quote in p"w survive the round
        // trip.
        EXPECT_EQ(StoredCredential::deserialize_json(*text).value(), c.credential);
    }
    // Replacing bad bytes would silently change the secret, so it is refused instead.
    EXPECT_FALSE((StoredCredential{Basic{"pw\xff"}}.to_json_text()));
}

// TOML has no null, so unlike in JSON an unset field can only be shown by leaving its key out.
TEST(StoredCredentialToml, LeavesAbsentOptionalFieldsOut) {
    TomlWriter writer;
    // The single path segment becomes the [credential] header in the expected text.
    const std::array<std::string_view, 1> path = {"credential"};
    StoredCredential{OAuth{"at", {}, {}, {}}}.serialize_toml(writer, path);
    // Finishing takes the writer as an rvalue, so it comes last and the writer is not used again.
    EXPECT_EQ(std::move(writer).finish().value(),
              "[credential]\nkind = \"oauth\"\naccess_token = \"at\"\n");
}

}  // namespace
}  // namespace korvane::config
