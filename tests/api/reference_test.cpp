/*
 * Checks how a user-supplied reference, either a bare sys_id or a link, is reduced to a lowercase
 * 32-digit id. Table rows run through a parser against one configured instance, and the outcome is
 * compared with an expected id or with a complete CliError, so the wording of a message is part of
 * the contract. A record reference may also succeed with an empty optional, meaning that no id
 * could be read from the text; an attachment reference has no such middle result and must yield an
 * id or an error.
 */
#include "api/reference.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cli_error_print.hpp"

namespace korvane::api {
namespace {

constexpr std::string_view kInstance = "https://acme.example.com";
const std::string kId = "0123456789abcdef0123456789abcdef";
// Same digits as kId in capitals, so a row that feeds this and expects kId proves that the result
// is lowercased.
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF";

CliError invalid(std::string text) { return CliError::invalid_input(std::move(text)); }
CliError bad_sys_id(std::string_view id) {
    return invalid(fmt::format("invalid sys_id '{}'; expected 32 hexadecimal characters", id));
}
// The address repeats kInstance by hand, so the two have to change together.
const CliError kOtherInstance =
    invalid("URL belongs to a different instance; expected https://acme.example.com");

TEST(RecordReference, SysIdsUrlsAndNumbers) {
    // An expected nullopt is a success without an id: 31 digits are one short, and a link whose
    // scheme is typed in capitals is not taken as a link at all. Among real links, host case, an
    // explicit :443 and credentials do not make the instance foreign. The first sys_id wins over a
    // later one, and parameter names are percent-decoded before the comparison, so %73ys_id counts
    // as sys_id.
    const std::pair<std::string, std::optional<std::string>> found[] = {
        {kUpper, kId},
        {std::string(31, 'a'), std::nullopt},
        {"INC0010001", std::nullopt},
        {"HTTPS://acme.example.com/incident.do?sys_id=" + kId, std::nullopt},
        {"https://acme.example.com/incident.do?sys_id=" + kUpper, kId},
        {"https://ACME.example.com:443/incident.do?view=x&sys_id=" + kId + "#f", kId},
        {"https://u:p@acme.example.com/incident.do?sys_id=" + kId + "&sys_id=zzz", kId},
        {"https://acme.example.com/incident.do?%73ys_id=" + kId, kId},
    };
    for (const auto& [reference, expected] : found) {
        auto result = parse_record_reference(kInstance, "incident", reference);
        // This tests only that there is no error; the optional inside may still be empty, which
        // the next comparison covers.
        ASSERT_TRUE(result) << reference << ": " << result.error().display();
        EXPECT_EQ(*result, expected) << reference;
    }
}

TEST(RecordReference, RefusesForeignAndMalformedLinks) {
    const std::pair<std::string, CliError> refused[] = {
        {"https://acme.example.com:8443/incident.do?sys_id=" + kId, kOtherInstance},
        {"https://other.example.com/incident.do?sys_id=" + kId, kOtherInstance},
        {"http://acme.example.com/incident.do?sys_id=" + kId, kOtherInstance},
        {"https://acme.example.com/nav_to.do?sys_id=" + kId,
         invalid("record URL points to table 'nav_to', not 'incident'")},
        {"https://acme.example.com/incident.do/",
         invalid("record URL must point to a Korvane form ending in .do")},
        {"https://acme.example.com/.do", invalid("record URL points to table '', not 'incident'")},
        {"https://acme.example.com/do",
         invalid("record URL must point to a Korvane form ending in .do")},
        {"https://acme.example.com/incident.do?number=INC1",
         invalid("record URL has no sys_id query parameter")},
        {"https://acme.example.com/incident.do",
         invalid("record URL has no sys_id query parameter")},
        {"https://acme.example.com/incident.do?sys_id=xyz", bad_sys_id("xyz")},
        {"https://acme.example.com/incident.do?sys_id=a+b", bad_sys_id("a b")},
        {"https://", invalid("invalid Korvane URL: empty host")},
    };
    for (const auto& [reference, expected] : refused) {
        auto result = parse_record_reference(kInstance, "incident", reference);
        ASSERT_FALSE(result) << reference;
        EXPECT_EQ(result.error(), expected) << reference;
    }
    // The stand-alone builder must give the same error as the two rows above that lack the
    // parameter.
    EXPECT_EQ(missing_sys_id_parameter(), invalid("record URL has no sys_id query parameter"));
}

TEST(RecordReference, ConfiguredInstanceThatDoesNotParse) {
    // The first argument is the configured instance. When that one is malformed the error is of
    // the unexpected kind, not invalid_input, because the link the user gave is fine.
    auto result = same_instance_url("not a url", "https://acme.example.com/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              CliError::unexpected("invalid configured instance URL: relative URL without a base"));
    // Non-default ports are part of the origin in the message.
    EXPECT_EQ(same_instance_url("http://127.0.0.1:8080", "http://localhost:8080/").error(),
              invalid("URL belongs to a different instance; expected http://127.0.0.1:8080"));
}

TEST(AttachmentReference, SysIdsAndAttachmentApiUrls) {
    // The id is the path segment after the first "attachment", so a query, a fragment, a trailing
    // /file or a second "attachment" does not change it, and the segments before it need not be
    // api/now.
    const std::pair<std::string, std::string> found[] = {
        {kUpper, kId},
        {"https://acme.example.com/api/now/attachment/" + kUpper + "/file", kId},
        {"https://acme.example.com/api/now/attachment/" + kId + "?x=1#y", kId},
        {"https://acme.example.com/x/attachment/" + kId + "/attachment/zzz", kId},
    };
    for (const auto& [reference, expected] : found) {
        auto result = parse_attachment_reference(kInstance, reference);
        ASSERT_TRUE(result) << reference << ": " << result.error().display();
        EXPECT_EQ(*result, expected);
    }
    // Text that is no sys_id is parsed as a URL here, so 31 digits give a URL error where a record
    // reference would give nullopt. A missing segment after "attachment" and an empty one are
    // reported alike, as an empty id. The mailto link parses but has no matching origin, so it is
    // refused as foreign despite its path.
    const std::pair<std::string, CliError> refused[] = {
        {std::string(31, 'a'), invalid("invalid Korvane URL: relative URL without a base")},
        {"attachment", invalid("invalid Korvane URL: relative URL without a base")},
        {"https://acme.example.com/api/now/attachment", bad_sys_id("")},
        {"https://acme.example.com/api/now/attachment/", bad_sys_id("")},
        {"https://acme.example.com/api/now/attachment/123/file", bad_sys_id("123")},
        {"https://acme.example.com/api/now/table/incident",
         invalid("attachment must be a sys_id or same-instance Attachment API URL")},
        {"https://other.example.com/api/now/attachment/" + kId, kOtherInstance},
        {"mailto:attachment", kOtherInstance},
    };
    for (const auto& [reference, expected] : refused) {
        auto result = parse_attachment_reference(kInstance, reference);
        ASSERT_FALSE(result) << reference;
        EXPECT_EQ(result.error(), expected) << reference;
    }
}

}  // namespace
}  // namespace korvane::api
