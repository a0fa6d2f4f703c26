/*
 * Pins which field names count as secret.
 */
#include "output/redaction.hpp"

#include <gtest/gtest.h>

namespace korvane::output {
namespace {

TEST(SensitiveKeys, MatchSubstringsAndWholeSegments) {
    for (const char* name : {"user_password", "X-API-Key", "client secret", "refresh_token",
                             "Authorization", "browser cookie", "db_passwd", "ssh-private-key",
                             "apikey", "token", "_token_", "user credential"})
        EXPECT_TRUE(is_sensitive_key(name)) << name;
    // The plurals and tokenize show that a word such as token must fill a whole segment;
    // containing it is not enough.
    for (const char* name : {"sys_id", "tokens", "credentials", "cookies", "tokenize", "state", ""})
        EXPECT_FALSE(is_sensitive_key(name)) << name;
    // Doubled separators do not hide the segment after them.
    EXPECT_TRUE(has_sensitive_segment("a__token"));
    EXPECT_FALSE(has_sensitive_segment("a_tok_en"));
}

}  // namespace
}  // namespace korvane::output
