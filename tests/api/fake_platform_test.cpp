// The client against the fake platform instance: what goes over the wire, byte for byte.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "api/attachment_api.hpp"
#include "api/client.hpp"
#include "api/curl_transport.hpp"
#include "api/error_mapping.hpp"
#include "api/table_api.hpp"
#include "support/cli_error_print.hpp"
#include "support/fake_instance_suite.hpp"
#include "support/reserved_port.hpp"
#include "support/signal_watch.hpp"
#include "util/signals.hpp"
#include "util/wait.hpp"

namespace korvane::api {
namespace {

using korvane::testing::FakeInstance;
using korvane::testing::logged_header;
using nlohmann::json;

using Headers = std::vector<std::pair<std::string, std::string>>;

// At namespace scope the clock outlives each client and transport that the tests build with it.
const util::SystemClock kClock;

// The pairs keep the order and the spelling of the names as they were logged. Comparing the whole
// list therefore also catches a header that was added, repeated or moved, which a lookup by name
// would miss.
Headers headers_of(const json& request) {
    Headers out;
    for (const auto& pair : request.at("headers")) {
        out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    return out;
}

// Tests run against the instance in `fake_`, which the static helpers can reach and which is
// therefore shared rather than owned by one test object. Scripted rules, stored records and the
// request log live in it, so a test that counts requests must know where its log begins.
class FakePlatform : public korvane::testing::FakeInstanceSuite {
  protected:
    // An empty `instance` stands for the shared fake. For a browser session the secret is the
    // cookie text and the token is sent beside it.
    static ApiClient client(AuthMethod method = AuthMethod::Basic, std::string secret = "s3cret",
                            std::optional<std::string> token = std::nullopt,
                            std::string instance = {}) {
        auto built = ApiClient::create(instance.empty() ? fake_->base_url() : instance, "admin",
                                       secret, method, token, kClock);
        EXPECT_TRUE(built) << built.error().display();
        return std::move(*built);
    }

    static std::string host() { return fmt::format("127.0.0.1:{}", fake_->port()); }

    // The lookup is itself a request, so the log is cleared before returning. Callers can then
    // count from zero, and must not expect earlier entries to survive this call.
    static std::string incident_id(const ApiClient& c, std::string_view number = "INC0010001") {
        auto record = client::find_record(c, "incident", number, std::vector<std::string>{"sys_id"},
                                          DisplayValue::False);
        EXPECT_TRUE(record) << record.error().display();
        fake_->clear_log();
        return record->at("sys_id").get<std::string>();
    }
};

TEST_F(FakePlatform, QueryIsSentByteForByte) {
    const ApiClient c = client();
    QueryOptions options;
    // The text holds the characters that form encoding must change: a space becomes "+", so a real
    // "+" must become %2B, and "%" becomes %25. The accented letter is sent as its two UTF-8
    // bytes, %C3%A9.
    options.query = "active=true^short_descriptionLIKEcaf\xC3\xA9 50%+x";
    options.fields = std::vector<std::string>{"number", "short_description"};
    options.display_value = DisplayValue::All;
    options.limit = 5;
    options.offset = 3;
    auto rows = client::query_records(c, "incident", options);
    ASSERT_TRUE(rows) << rows.error().display();

    const auto requests = fake_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests[0];
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["path"], "/api/now/table/incident");
    EXPECT_EQ(r["raw_query"],
              "sysparm_limit=5&sysparm_offset=3&sysparm_display_value=all&sysparm_exclude_"
              "reference_link=true&sysparm_no_count=true&sysparm_query=active%3Dtrue%5Eshort_"
              "descriptionLIKEcaf%C3%A9+50%25%2Bx&sysparm_fields=number%2Cshort_description");
    // The instance's decoded view must give back the original query. It is the sixth pair, index
    // 5, after limit, offset, display value and the two fixed switches.
    EXPECT_EQ(r["query"][5], json::array({"sysparm_query", options.query.value()}));
    // Lower-case names, no user-agent, no default accept, nothing else.
    EXPECT_EQ(headers_of(r), (Headers{{"Host", host()},
                                      {"authorization", "Basic YWRtaW46czNjcmV0"},
                                      {"accept", "application/json"}}));
}

TEST_F(FakePlatform, EmptyQueryAndEmptyFieldList) {
    const ApiClient c = client(AuthMethod::Bearer, "tok en");
    QueryOptions options;
    // Empty is not the same as absent: an empty query is still sent as `sysparm_query=`, while an
    // empty field list sends no `sysparm_fields` at all. Limit 50 and offset 0 are the defaults
    // that appear when nothing is set.
    options.query = "";
    options.fields = std::vector<std::string>{};
    ASSERT_TRUE(client::query_records(c, "sys_user", options));
    const auto r = fake_->requests().at(0);
    EXPECT_EQ(r["raw_query"],
              "sysparm_limit=50&sysparm_offset=0&sysparm_display_value=false&sysparm_exclude_"
              "reference_link=true&sysparm_no_count=true&sysparm_query=");
    // The token goes out as given; the space inside it is neither encoded nor trimmed.
    EXPECT_EQ(logged_header(r, "authorization"), "Bearer tok en");
}

TEST_F(FakePlatform, ReadCreateUpdateAndFind) {
    const ApiClient c = client();
    // The lookup clears the log, so what follows starts from an empty one.
    const std::string id = incident_id(c);

    auto record = client::get_record(c, "incident", id, std::vector<std::string>{"number", "state"},
                                     DisplayValue::True);
    ASSERT_TRUE(record) << record.error().display();
    EXPECT_EQ((*record)["number"], "INC0010001");
    auto requests = fake_->requests();
    EXPECT_EQ(requests.back()["path"], "/api/now/table/incident/" + id);
    EXPECT_EQ(requests.back()["raw_query"],
              "sysparm_display_value=true&sysparm_exclude_reference_link=true&sysparm_fields="
              "number%2Cstate");

    // `urgency` is given first but is sent second, since the JSON object sorts its members. The
    // accented letter stays as raw UTF-8, and only the quotes are escaped.
    auto created = client::create_record(
        c, "incident", json{{"urgency", "2"}, {"short_description", "Printer \xC3\xA9 \"jam\""}});
    ASSERT_TRUE(created) << created.error().display();
    const std::string number = (*created)["number"].get<std::string>();
    requests = fake_->requests();
    // `post` refers into `requests`, so `requests` must not be assigned again while `post` is in
    // use.
    const json& post = requests.back();
    EXPECT_EQ(post["method"], "POST");
    EXPECT_EQ(post["path"], "/api/now/table/incident");
    EXPECT_EQ(post["raw_query"], "");
    EXPECT_EQ(post["body"],
              "{\"short_description\":\"Printer \xC3\xA9 \\\"jam\\\"\",\"urgency\":\"2\"}");
    // The length is taken from what the instance received, which ties the header to the body
    // without a hand-counted number. The two content headers come after the three that every
    // request of this client carries.
    EXPECT_EQ(headers_of(post),
              (Headers{{"Host", host()},
                       {"authorization", "Basic YWRtaW46czNjcmV0"},
                       {"accept", "application/json"},
                       {"content-type", "application/json"},
                       {"content-length", std::to_string(post["body_size"].get<int>())}}));

    const std::string new_id = (*created)["sys_id"].get<std::string>();
    auto updated = client::update_record(c, "incident", new_id, json{{"state", "2"}});
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ((*updated)["state"], "2");
    const json patch = fake_->requests().back();
    EXPECT_EQ(patch["method"], "PATCH");
    EXPECT_EQ(patch["path"], "/api/now/table/incident/" + new_id);
    EXPECT_EQ(patch["body"], R"({"state":"2"})");

    // By number, by form URL, by upper-case sys_id.
    fake_->clear_log();
    // A lookup by number asks for at most two records. One answer is the record, and a second is
    // enough to show that the number is ambiguous, without fetching more.
    auto by_number = client::find_record(c, "incident", number, std::nullopt, DisplayValue::False);
    ASSERT_TRUE(by_number) << by_number.error().display();
    EXPECT_EQ((*by_number)["sys_id"], new_id);
    EXPECT_EQ(fake_->requests().back()["raw_query"],
              "sysparm_limit=2&sysparm_offset=0&sysparm_display_value=false&sysparm_exclude_"
              "reference_link=true&sysparm_no_count=true&sysparm_query=number%3D" +
                  number);
    // A form URL already holds the sys_id, so it is read with a direct request for that record and
    // no search.
    auto by_url = client::find_record(c, "incident", client::record_url(c, "incident", new_id),
                                      std::nullopt, DisplayValue::False);
    ASSERT_TRUE(by_url);
    EXPECT_EQ(fake_->requests().back()["path"], "/api/now/table/incident/" + new_id);
    // The identifier is accepted in upper case but is sent in lower case, so the path must equal
    // the one for `new_id`.
    std::string upper = new_id;
    // `toupper` is defined only for values of an unsigned char and EOF, hence the cast before the
    // call.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(client::find_record(c, "incident", upper, std::nullopt, DisplayValue::False));
    EXPECT_EQ(fake_->requests().back()["path"], "/api/now/table/incident/" + new_id);

    // An empty result list is no HTTP error, so the client itself makes the "not found" and names
    // the table and the number.
    auto missing =
        client::find_record(c, "incident", "INC9999999", std::nullopt, DisplayValue::False);
    EXPECT_EQ(missing.error(), CliError::not_found("incident record with number=INC9999999"));
    // Two records are stored under one number to provoke the conflict.
    fake_->control(
        "records",
        json{{"table", "incident"},
             {"records", json::array({json{{"number", "DUP1"}}, json{{"number", "DUP1"}}})}});
    EXPECT_EQ(client::find_record(c, "incident", "DUP1", std::nullopt, DisplayValue::False).error(),
              CliError::conflict("more than one incident record matched number=DUP1"));
}

TEST_F(FakePlatform, InputsAreCheckedBeforeAnythingIsSent) {
    const ApiClient c = client();
    // A limit of zero is refused only for a single page; with `all` set it is accepted, as the
    // paging test shows.
    QueryOptions zero;
    zero.limit = 0;
    EXPECT_EQ(client::query_records(c, "incident", zero).error(),
              CliError::invalid_input("--limit must be greater than zero"));
    EXPECT_FALSE(client::query_records(c, "bad-table", QueryOptions{}));
    EXPECT_FALSE(client::get_record(c, "incident", "123", std::nullopt, DisplayValue::False));
    EXPECT_FALSE(client::create_record(c, "incident", json::object()));
    EXPECT_FALSE(client::update_record(c, "incident", "xyz", json{{"a", 1}}));
    // The space makes this neither a number, a sys_id nor a form URL.
    EXPECT_EQ(
        client::find_record(c, "incident", "INC 1", std::nullopt, DisplayValue::False).error(),
        CliError::invalid_input("invalid record identifier 'INC 1'"));
    EXPECT_EQ(client::list_attachments(c, "incident", std::string(32, 'a'), 0, false).error(),
              CliError::invalid_input("--limit must be greater than zero"));
    // This is the real point of the test: the refusals above must come from the client and not
    // from an answer, so the log has to be empty.
    EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(FakePlatform, PagesOfAThousandOverOneConnection) {
    // The fake now holds 2500 incidents, numbered from INC0010001, so the last is INC0012500.
    fake_->control("count", json{{"table", "incident"}, {"count", 2500}});
    const ApiClient c = client();
    QueryOptions options;
    options.all = true;
    options.limit = 0;
    options.fields = std::vector<std::string>{"number"};
    auto rows = client::query_records(c, "incident", options);
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(rows->size(), 2500u);
    EXPECT_EQ(rows->back()["number"], "INC0012500");

    const auto requests = fake_->requests();
    // Pages of 1000, 1000 and 500: the third is shorter than a page, which ends the paging without
    // a fourth request.
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<std::string, std::string> pages[] = {
        {"1000", "0"}, {"1000", "1000"}, {"1000", "2000"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i]["query"][0][1], pages[i].first);
        EXPECT_EQ(requests[i]["query"][1][1], pages[i].second);
        // The same client port on each request means that one connection was kept open and used
        // again.
        EXPECT_EQ(requests[i]["client_port"], requests[0]["client_port"]) << "page " << i;
    }

    fake_->control("count", json{{"table", "incident"}, {"count", 1000}});
    fake_->clear_log();
    options.offset = 0;
    // With exactly 1000 records the first page is full and does not show that it is the last. A
    // second request, at offset 1000, is needed to find that nothing follows.
    ASSERT_EQ(client::query_records(c, "incident", options)->size(), 1000u);
    ASSERT_EQ(fake_->requests().size(), 2u);
    EXPECT_EQ(fake_->requests()[1]["query"][1][1], "1000");

    // A caller offset is where paging starts.
    fake_->clear_log();
    options.offset = 10;
    // From offset 10 only 990 of the 1000 records are left, which is less than a page, so one
    // request is enough.
    ASSERT_EQ(client::query_records(c, "incident", options)->size(), 990u);
    EXPECT_EQ(fake_->requests().size(), 1u);
    EXPECT_EQ(fake_->requests()[0]["query"][1][1], "10");
}

TEST_F(FakePlatform, AttachmentsAreListedNewestFirst) {
    const ApiClient c = client();
    const std::string id = incident_id(c, "INC0010004");  // the fourth incident has two files
    auto list = client::list_attachments(c, "incident", id, 10, false);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].file_name, "log-2.txt");
    // Equal times pass too, since both files may have been created within the same second.
    EXPECT_GE((*list)[0].sys_created_on, (*list)[1].sys_created_on);
    const auto r = fake_->requests().back();
    EXPECT_EQ(r["path"], "/api/now/attachment");
    // The order is asked of the instance, by the ORDERBYDESC at the end of the encoded query.
    EXPECT_EQ(r["raw_query"],
              "sysparm_limit=10&sysparm_offset=0&sysparm_query=table_name%3Dincident%5Etable_sys_"
              "id%3D" +
                  id + "%5EORDERBYDESCsys_created_on");

    auto one = client::get_attachment(c, (*list)[1].sys_id);
    ASSERT_TRUE(one) << one.error().display();
    EXPECT_EQ(one->file_name, "log-1.txt");
    EXPECT_EQ(one->table_sys_id, id);
    // The identifier has the right form and so passes the input check; the "not found" has to come
    // from the instance.
    EXPECT_EQ(client::get_attachment(c, std::string(32, '0')).error().kind(),
              CliError::Kind::NotFound);

    fake_->clear_log();
    // With `all` set the limit of 0 is accepted and the page size becomes 1000, as it is for
    // records.
    ASSERT_TRUE(client::list_attachments(c, "incident", id, 0, true));
    EXPECT_EQ(fake_->requests().back()["query"][0][1], "1000");
}

TEST_F(FakePlatform, StreamedUploadAndDownloadThroughSend) {
    const ApiClient c = client();
    const std::string id = incident_id(c);
    // 200003 bytes, with a different ending so that a lost or repeated tail would be noticed.
    const std::string content = std::string(200'000, 'x') + "end";

    // An upload as the attachment commands send it: a streamed body and its own time-out.
    auto url = request_url(c.attachment_api() + "/file");
    ASSERT_TRUE(url);
    url->append_query_pairs(
        {{"table_name", "incident"}, {"table_sys_id", id}, {"file_name", "big log.txt"}});
    // The body callback below holds `offset` and `content` by reference, so both must live until
    // `send` has returned.
    std::size_t offset = 0;
    Request upload;
    upload.method = "POST";
    upload.url = *url;
    upload.headers = {{"content-type", "text/plain"}};
    upload.timeout = std::chrono::seconds(1800);
    // Each call hands over at most `size` bytes and moves `offset` on; once everything is sent it
    // returns 0. With a buffer of 65536, for example, it would give three full pieces, then 3395
    // bytes, then 0.
    upload.body = StreamBody{[&](char* buffer, std::size_t size) -> Result<std::size_t> {
                                 const std::size_t n = std::min(size, content.size() - offset);
                                 std::memcpy(buffer, content.data() + offset, n);
                                 offset += n;
                                 return n;
                             },
                             content.size(), nullptr};
    auto response = c.send(std::move(upload));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 201);
    auto meta = client::read_attachment_result(*response, c);
    ASSERT_TRUE(meta) << meta.error().display();
    EXPECT_EQ(meta->size_bytes, std::to_string(content.size()));
    const auto logged = fake_->requests().back();
    EXPECT_EQ(logged["body_size"], content.size());
    // The length given with the stream is sent as the content length, so the instance knows the
    // size before the first byte.
    EXPECT_EQ(logged_header(logged, "content-length"), std::to_string(content.size()));
    // libcurl adds an Expect header to larger uploads by itself, and the instance must not see
    // one.
    EXPECT_EQ(logged_header(logged, "expect"), std::nullopt);

    // A download writes only a 2xx body into its sink.
    std::string received;
    int calls = 0;
    // Sends a download whose sink collects the bytes and counts its calls. The count is needed
    // besides the text, because a sink called with an empty chunk would leave `received`
    // unchanged.
    auto download_of = [&](const std::string& sys_id) {
        Request download;
        download.url = *request_url(c.attachment_api() + "/" + sys_id + "/file");
        download.sink = [&](std::string_view chunk) -> Result<void> {
            ++calls;
            received.append(chunk);
            return {};
        };
        return c.send(std::move(download));
    };
    auto ok = download_of(meta->sys_id);
    ASSERT_TRUE(ok);
    EXPECT_EQ(received, content);
    // The bytes went to the sink, so none of them are kept in the response a second time.
    EXPECT_TRUE(ok->body.empty());

    received.clear();
    calls = 0;
    auto missing = download_of(std::string(32, 'f'));
    // A 404 is still a successful exchange for `send`; only a failed transfer is an error there.
    // Turning the status into an error is the caller's step, done with `error_from_response`.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // The body of an error answer must not reach the sink, or a download would write it into the
    // user's file.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(client::error_from_response(c.auth_method(), *missing).kind(),
              CliError::Kind::NotFound);
}

TEST_F(FakePlatform, RedirectsLeaveCredentialsBehind) {
    const ApiClient c = client();
    const std::string id = incident_id(c);
    const std::string path = "/api/now/table/incident/" + id;

    // Another host name for the same server.
    fake_->script(json{{"path", path}, {"redirect", fake_->localhost_url() + path}, {"times", 1}});
    auto to_host = client::get_record(c, "incident", id, std::nullopt, DisplayValue::False);
    // Without credentials the target refuses the request.
    ASSERT_FALSE(to_host);
    // The Auth error proves that the redirect was followed and that the target saw no credential.
    EXPECT_EQ(to_host.error().kind(), CliError::Kind::Auth);
    const auto both = fake_->requests();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(logged_header(both[0], "authorization"), "Basic YWRtaW46czNjcmV0");
    EXPECT_EQ(logged_header(both[1], "host"), fmt::format("localhost:{}", fake_->port()));
    EXPECT_EQ(logged_header(both[1], "authorization"), std::nullopt);
    // Only the credential is dropped at the new origin; an ordinary header goes along.
    EXPECT_EQ(logged_header(both[1], "accept"), "application/json");

    // Another port.
    FakeInstance other;
    fake_->script(json{{"path", path}, {"redirect", other.base_url() + path}, {"times", 1}});
    EXPECT_FALSE(client::get_record(c, "incident", id, std::nullopt, DisplayValue::False));
    const auto there = other.requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0]["path"], path);
    EXPECT_EQ(logged_header(there[0], "authorization"), std::nullopt);

    // The same origin keeps them, over a chain of redirects.
    fake_->clear_log();
    // The chain is record path, `/moved`, then the record path again. The rule on the record path
    // works once, so the third request gets the record. The two steps use 308 and 301, and neither
    // may cost a read its credential.
    fake_->script(json{{"path", "/moved"}, {"redirect", path}, {"status", 301}});
    fake_->script(json{{"path", path}, {"redirect", "/moved"}, {"times", 1}, {"status", 308}});
    ASSERT_TRUE(client::get_record(c, "incident", id, std::nullopt, DisplayValue::False));
    const auto kept = fake_->requests();
    ASSERT_EQ(kept.size(), 3u);
    for (const auto& r : kept)
        EXPECT_EQ(logged_header(r, "authorization"), "Basic YWRtaW46czNjcmV0");
}

TEST_F(FakePlatform, TheEleventhRedirectFails) {
    const ApiClient c = client();
    fake_->script(json{{"path", "/api/now/table/incident"}, {"redirect", "/hop/0"}});
    // `{hit}` counts the requests that matched the rule, so `/hop/0` leads to `/hop/1` and so on
    // without end.
    fake_->script(json{{"path_prefix", "/hop/"}, {"redirect", "/hop/{hit}"}});
    auto result = client::query_records(c, "incident", QueryOptions{});
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error().display(),
        fmt::format("HTTP error: error following redirect for url ({}/hop/9)", fake_->base_url()));
    // The first request and ten followed redirects make eleven. The last of them went to `/hop/9`,
    // and the redirect it answered with is the eleventh, which is not followed.
    EXPECT_EQ(fake_->requests().size(), 11u);
}

TEST_F(FakePlatform, ASeeOtherEndsAPatchThatA307Repeats) {
    const ApiClient c = client();
    const std::string id = incident_id(c);
    const std::string path = "/api/now/table/incident/" + id;
    // A client that follows a 303 changes to GET. Here that GET would return the unchanged record,
    // and the update would look as if it had been made, so the answer has to be an error. The rule
    // names PATCH so that such a GET would get through and be noticed.
    fake_->script(json{
        {"method", "PATCH"}, {"path", path}, {"status", 303}, {"redirect", path}, {"times", 1}});
    auto result = client::update_record(c, "incident", id, json{{"state", "2"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              fmt::format("HTTP error: error following redirect for url ({0}{1}): 303 See Other to "
                          "({0}{1}) not followed: a PATCH is repeated only for a 307 or 308",
                          fake_->base_url(), path));
    const auto requests = fake_->requests();
    // One logged request shows that the redirect was refused and not followed as something else.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "PATCH");

    // 307 repeats the PATCH with its body.
    fake_->clear_log();
    fake_->script(json{
        {"method", "PATCH"}, {"path", path}, {"status", 307}, {"redirect", path}, {"times", 1}});
    auto repeated = client::update_record(c, "incident", id, json{{"state", "3"}});
    ASSERT_TRUE(repeated) << repeated.error().display();
    EXPECT_EQ((*repeated)["state"], "3");
    const auto again = fake_->requests();
    // The same path is asked twice: the first PATCH gets the 307, and the second one, with body
    // and content type intact, changes the record.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1]["method"], "PATCH");
    EXPECT_EQ(again[1]["body"], R"({"state":"3"})");
    EXPECT_EQ(logged_header(again[1], "content-type"), "application/json");
}

TEST_F(FakePlatform, BrowserSessionsFollowNoRedirectAndRotateCookies) {
    const ApiClient c = client(AuthMethod::Browser, "JSESSIONID=abc; route=r1", "tok");
    // `pass` lets the request go on to its normal answer, which carries the new cookie along.
    fake_->script(json{{"path", "/api/now/table/sys_user"},
                       {"rotate_cookie", "JSESSIONID"},
                       {"pass", true},
                       {"times", 1}});
    // Nothing is reported until the instance has changed a cookie, so a caller can save the
    // session only when it needs saving.
    EXPECT_EQ(c.session_cookie_if_changed(), std::nullopt);
    ASSERT_TRUE(client::query_records(c, "sys_user", QueryOptions{}));
    auto rotated = c.session_cookie_if_changed();
    ASSERT_TRUE(rotated);
    // Only the cookie that was set anew is replaced. The other one and its place in the text stay
    // the same.
    EXPECT_TRUE(rotated->starts_with("JSESSIONID=")) << *rotated;
    EXPECT_NE(*rotated, "JSESSIONID=abc; route=r1");
    EXPECT_TRUE(rotated->ends_with("; route=r1")) << *rotated;

    ASSERT_TRUE(client::query_records(c, "sys_user", QueryOptions{}));
    const auto requests = fake_->requests();
    ASSERT_EQ(requests.size(), 2u);
    // A browser session sends its token and its cookies and no authorization header. This request
    // still carries the old cookie, because the new one arrives with its answer.
    EXPECT_EQ(headers_of(requests[0]), (Headers{{"Host", host()},
                                                {"x-usertoken", "tok"},
                                                {"accept", "application/json"},
                                                {"cookie", "JSESSIONID=abc; route=r1"}}));
    // The header that is sent and the text that is reported for saving must be the same.
    EXPECT_EQ(logged_header(requests[1], "cookie"), *rotated);

    fake_->script(json{{"path", "/api/now/table/incident"}, {"redirect", "/login.do"}});
    auto redirected = client::query_records(c, "incident", QueryOptions{});
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error(),
              CliError::auth(
                  "browser session expired or was rejected: Korvane API error (302): HTTP 302"));
    // Two requests before and this one make three, so `/login.do` was never asked for. For a
    // browser session the redirect itself is the sign that it has ended.
    EXPECT_EQ(fake_->requests().size(), 3u);
}

TEST_F(FakePlatform, StatusesMapToErrorKinds) {
    const ApiClient c = client();
    const std::string html = "<html>" + std::string(600, 'e') + "</html>";
    // Each rule is what the instance answers with. In the last row the status is 200 but the body
    // is no JSON, which is an error in reading the answer and not one reported by the instance.
    const std::pair<json, CliError> rows[] = {
        {{{"status", 401},
          {"error", {{"message", "Authentication required"}, {"detail", "Required"}}}},
         CliError::auth("Authentication required: Required")},
        {{{"status", 403}, {"error", {{"message", "Forbidden"}, {"detail", nullptr}}}},
         CliError::auth("Forbidden")},
        {{{"status", 404}, {"error", {{"message", "Record not found"}, {"detail", "hidden"}}}},
         CliError::not_found("Record not found: hidden")},
        {{{"status", 409}, {"error", {{"message", "Busy"}, {"detail", ""}}}},
         CliError::conflict("Busy")},
        {{{"status", 429}, {"error", {{"message", "slow down"}}}}, CliError::rate_limit()},
        {{{"status", 500}, {"error", {{"message", "boom"}, {"detail", "stack"}}}},
         CliError::api("boom: stack", 500)},
        {{{"status", 502}, {"body", html}}, CliError::api(html.substr(0, 500), 502)},
        {{{"status", 503}}, CliError::api("HTTP 503", 503)},
        {{{"status", 200}, {"body", "<html>login</html>"}},
         CliError::http({"error decoding response body", "", ""})},
    };
    for (const auto& [rule, expected] : rows) {
        SCOPED_TRACE(rule.dump());
        // Without the reset the rules of earlier rows would stay in place for the same path.
        fake_->reset();
        json scripted = rule;
        scripted["path"] = "/api/now/table/incident";
        fake_->script(scripted);
        auto result = client::query_records(c, "incident", QueryOptions{});
        ASSERT_FALSE(result);
        // The message of an HTTP failure contains the full request URL, and its port is known only
        // at run time. Such a row is therefore compared by its display text, and the empty parts
        // in the table are just placeholders.
        if (expected.kind() == CliError::Kind::Http) {
            EXPECT_EQ(
                result.error().display(),
                fmt::format("HTTP error: error decoding response body for url ({}/api/now/table/"
                            "incident?sysparm_limit=50&sysparm_offset=0&sysparm_display_value="
                            "false&sysparm_exclude_reference_link=true&sysparm_no_count=true)",
                            fake_->base_url()));
        } else {
            EXPECT_EQ(result.error(), expected);
        }
    }
}

TEST_F(FakePlatform, BrokenTransfersAreHttpErrors) {
    const ApiClient c = client();
    // The connection is closed before any answer, which counts as a failure to send. Below it
    // breaks inside the body, after the answer has begun, and the error must tell the two apart.
    fake_->script(json{{"path", "/api/now/table/incident"}, {"drop", "before"}, {"times", 1}});
    auto dropped = client::query_records(c, "incident", QueryOptions{});
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().http_failure()->kind, "error sending request");

    fake_->script(json{{"path", "/api/now/table/sys_user"},
                       {"drop", "midbody"},
                       {"json", {{"result", json::array({1, 2, 3})}}},
                       {"times", 1}});
    auto cut = client::query_records(c, "sys_user", QueryOptions{});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().http_failure()->kind, "request or response body error");
    EXPECT_TRUE(cut.error().display().starts_with(fmt::format(
        "HTTP error: request or response body error for url ({}/api/now/table/sys_user?",
        fake_->base_url())));

    // The client recovers on a new connection.
    EXPECT_TRUE(client::query_records(c, "sys_user", QueryOptions{}));

    // Nothing listens on a port that is held and never listened on.
    const korvane::testing::ReservedPort nobody;
    // The port stays reserved as long as `nobody` lives, so no other process can begin to listen
    // on it during the request.
    const std::string closed = fmt::format("http://127.0.0.1:{}", nobody.number());
    auto refused =
        client::get_record(client(AuthMethod::Basic, "p", std::nullopt, closed), "incident",
                           std::string(32, 'a'), std::nullopt, DisplayValue::False);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              fmt::format("HTTP error: error sending request for url ({}/api/now/table/incident/{}?"
                          "sysparm_display_value=false&sysparm_exclude_reference_link=true)",
                          closed, std::string(32, 'a')));
    // A failed connection ends the program with 1, whereas a refused credential ends it with 3.
    EXPECT_EQ(refused.error().exit_code(), 1);
}

TEST_F(FakePlatform, TheTimeOutCoversTheWholeExchange) {
    const ApiClient c = client();
    // The answer would take 3000 ms, the request may take 300 and the test accepts up to 2000. An
    // end within that range can only be the time-out, with room left for a slow machine.
    fake_->script(json{{"path", "/slow"}, {"delay_ms", 3000}});
    Request request;
    request.url = *request_url(fake_->base_url() + "/slow");
    request.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto response = c.send(std::move(request));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(
        response.error().display(),
        fmt::format("HTTP error: error sending request for url ({}/slow)", fake_->base_url()));
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

// A key on a descriptor that its owner reads, as the workspace reads the terminal: only Esc
// stops the wait.
class EscapeKey final : public util::StopSource {
  public:
    // The descriptor is borrowed: this class neither closes it nor changes its flags.
    explicit EscapeKey(int fd) : fd_(fd) {}
    [[nodiscard]] int fd() const override { return fd_; }
    // Reads one byte at a time. Any other key is consumed and the wait goes on, and so does a read
    // that fails, which is what a non-blocking descriptor gives when it is empty.
    std::optional<util::Stop> check() override {
        char byte = 0;
        if (::read(fd_, &byte, 1) == 1 && byte == '\x1b') return util::Stop::cancel_key();
        return std::nullopt;
    }

  private:
    int fd_;
};

TEST_F(FakePlatform, AWakeOnAnExtraDescriptorAbandonsTheRequestAtOnce) {
    const ApiClient c = client();
    // The instance holds its answer far longer than any loaded machine takes to see a wake: a
    // request that ends while the instance still holds it ("abandoned") was stopped by the wake,
    // not by the answer.
    fake_->script(json{{"path", "/api/now/table/incident"}, {"delay_ms", 30000}});
    // Tells whether the instance saw the given request, counted from 0 in the log, dropped by the
    // client. The client port ties the event to that request, so one that belongs to another
    // connection is not taken for it. The instance may notice the drop a little later, hence the
    // wait.
    const auto abandoned = [this](std::size_t request) {
        const auto requests = fake_->requests();
        if (requests.size() <= request) return false;
        const auto port = requests[request]["client_port"];
        return fake_
            ->wait_for(
                [&](const json& e) {
                    return e["event"] == "abandoned" && e["client_port"] == port;
                },
                std::chrono::seconds(10))
            .has_value();
    };

    int pipe_fds[2];
    // Non-blocking, so that a check with no key waiting returns at once and cannot hold up the
    // request.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::thread key([&] {
        // The key comes once the request is on the server, however loaded the machine is.
        (void)fake_->wait_for([](const json& e) { return e["event"] == "request"; },
                              std::chrono::seconds(10));
        (void)!::write(pipe_fds[1], "\x1b", 1);
    });
    // The key's owner reads it; only Esc stops the request.
    EscapeKey escape(pipe_fds[0]);
    // The wait holds only a pointer, so `escape` must outlive each call that uses it.
    const util::Wait wait{.stops = {&escape}};
    auto result = client::query_records(c, "incident", QueryOptions{}, wait);
    // The thread writes to the pipe, so it has to be finished before the descriptors are closed.
    key.join();
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);

    ASSERT_FALSE(result);
    // The error carries the very stop that the source returned, so a caller can tell a cancelled
    // request from a failed one.
    EXPECT_EQ(result.error().stop(), util::Stop::cancel_key());
    EXPECT_TRUE(abandoned(0));

    // A time limit in the wait abandons the request once it passes, and not before. It leaves
    // the request time to reach the instance.
    const auto start = std::chrono::steady_clock::now();
    // The scripted rule has no limit on its use, so this request is held for 30 seconds as well
    // and only the deadline can end it after one.
    const util::Wait timed{.deadline = start + std::chrono::seconds(1)};
    auto second = client::query_records(c, "incident", QueryOptions{}, timed);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().stop(), util::Stop::time_limit());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The second entry in the log, index 1, must have been dropped on its own connection.
    EXPECT_TRUE(abandoned(1));
}

// Keys on one descriptor and signals on the self-pipe, as the terminal UI watches them: the
// hook is told which descriptor is ready and reads it itself, so nothing is lost or reordered.
class HeardWakes {
  public:
    // The signal watch is in place before `start_typing` can send anything. A SIGWINCH without a
    // handler is ignored by default and would be lost.
    HeardWakes() {
        EXPECT_EQ(::pipe2(keys_, O_CLOEXEC | O_NONBLOCK), 0);
        auto watch = korvane::testing::SignalWatch::install({SIGWINCH});
        EXPECT_TRUE(watch.has_value());
        signals_.emplace(std::move(*watch));
    }
    // The thread is joined first because it uses the pipe and the semaphore. `start_typing` must
    // have been called, since joining a thread that was never started throws.
    ~HeardWakes() {
        sender_.join();
        ::close(keys_[0]);
        ::close(keys_[1]);
    }

    // "x", then a cursor key split across two writes, then a resize. Each piece is written only
    // once the source has read the one before, so the pieces arrive apart and in order however
    // the threads are scheduled; no sleep stands in for that. `ready`, when given, holds the
    // first key back until it answers (a request that has reached the instance).
    void start_typing(std::function<bool()> ready = {}) {
        sender_ = std::thread([this, ready = std::move(ready)] {
            // If the request never arrives, nothing is typed and no signal is sent, so the test
            // fails on the missing stop.
            if (ready && !ready()) return;
            for (std::string_view bytes : {"x", "\x1b[", "A"}) {
                (void)!::write(keys_[1], bytes.data(), bytes.size());
                // Waits until `Keys::check` has read the piece just written. Without this, "x" and
                // the first half of the cursor key could be read together as one entry. If the
                // piece is not read in time, the rest is given up, the resize included.
                if (!read_.try_acquire_for(std::chrono::seconds(10))) return;
            }
            ::kill(::getpid(), SIGWINCH);
        });
    }

    // The keys and the signals, each read by its own source, as the workspace's sources read
    // the terminal and the self-pipe; the resize ends the wait.
    util::Wait wait() { return util::Wait{.stops = {&keys_source_, &resize_source_}}; }

    // What the sources read, one entry for each read, in order of arrival. The sending thread does
    // not touch it; only the two `check` methods write to it.
    std::vector<std::string> heard;

  private:
    struct Keys final : util::StopSource {
        explicit Keys(HeardWakes& w) : wakes(w) {}
        [[nodiscard]] int fd() const override { return wakes.keys_[0]; }
        // One read makes one entry, and the result is always empty, so keys alone never end the
        // wait.
        std::optional<util::Stop> check() override {
            char buffer[16];
            const ssize_t n = ::read(fd(), buffer, sizeof buffer);
            if (n > 0) {
                wakes.heard.emplace_back(buffer, static_cast<std::size_t>(n));
                // Lets the sender write the next piece. It happens only after a read that brought
                // bytes, and the sender takes it before writing again, so the binary semaphore
                // never goes above one.
                wakes.read_.release();
            }
            return std::nullopt;
        }
        HeardWakes& wakes;
    };
    struct Resize final : util::StopSource {
        explicit Resize(HeardWakes& w) : wakes(w) {}
        [[nodiscard]] int fd() const override { return wakes.signals_->fd(); }
        // Goes through the signals that are waiting and passes over others than a resize. The
        // entry is added before the stop is returned, so the list is complete by the time the wait
        // ends.
        std::optional<util::Stop> check() override {
            for (int signal : wakes.signals_->drain()) {
                if (signal == SIGWINCH) {
                    wakes.heard.emplace_back("SIGWINCH");
                    return util::Stop::by_signal(SIGWINCH);
                }
            }
            return std::nullopt;
        }
        HeardWakes& wakes;
    };

    // Index 0 is the reading end, which the `Keys` source watches, and index 1 the writing end,
    // which the sender uses.
    int keys_[2] = {-1, -1};
    // Optional because the watch comes from a call that can fail, and it is moved in within the
    // constructor.
    std::optional<util::SignalScope> signals_;
    // Both sources refer back to this object, so it must stay where it was built. The semaphore,
    // which can be neither copied nor moved, makes sure of that.
    Keys keys_source_{*this};
    Resize resize_source_{*this};
    // Starts at zero, so the sender blocks after its first piece until that has really been read.
    std::binary_semaphore read_{0};
    std::thread sender_;
};

TEST_F(FakePlatform, TheHookHearsKeysSplitSequencesAndResizesInOrderDuringARequest) {
    const ApiClient c = client();
    // Five seconds leave room for the three keys and the resize to arrive while the answer is
    // still held back.
    fake_->script(json{{"path", "/api/now/table/incident"}, {"delay_ms", 5000}});
    HeardWakes wakes;
    // The keys come while the request is under way, not before it has reached the instance.
    wakes.start_typing([this] {
        return fake_
            ->wait_for([](const json& e) { return e["event"] == "request"; },
                       std::chrono::seconds(10))
            .has_value();
    });
    auto result = client::query_records(c, "incident", QueryOptions{}, wakes.wait());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stop(), util::Stop::by_signal(SIGWINCH));
    // Four entries, with the cursor key still in its two pieces: the wait neither joins nor drops
    // what a source reads, and the signal is not moved ahead of the keys.
    EXPECT_EQ(wakes.heard, (std::vector<std::string>{"x", "\x1b[", "A", "SIGWINCH"}));
    const auto port = fake_->requests().at(0)["client_port"];
    // Three seconds are fewer than the five for which the answer is held, which points to a
    // request dropped by the client and not to one that was answered.
    EXPECT_TRUE(fake_->wait_for(
        [&](const json& e) { return e["event"] == "abandoned" && e["client_port"] == port; },
        std::chrono::seconds(3)));
}

TEST(IdleWait, TheSourcesHearKeysSplitSequencesAndResizesInOrderWithoutARequest) {
    HeardWakes wakes;
    // No condition is passed, since there is no request to wait for; the typing may begin before
    // the wait does, and the pipe keeps the first key until then.
    wakes.start_typing();
    const util::SystemClock clock;
    const util::Waiter waiter(clock);
    util::Wait wait = wakes.wait();
    // The deadline is only a safety net. If a piece or the signal were lost, the wait would end
    // with a time limit instead of hanging, and the comparison below would fail.
    wait.deadline = clock.now() + std::chrono::seconds(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.wait(wait), std::unexpected(util::Stop::by_signal(SIGWINCH)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(wakes.heard, (std::vector<std::string>{"x", "\x1b[", "A", "SIGWINCH"}));
}

TEST(FakePlatformTls, OnlyTheThrowawayCaIsTrustedAndOnlyWhereAsked) {
    // An instance of its own, because this one speaks TLS and the shared one is reached over plain
    // HTTP. It holds 20 incidents.
    FakeInstance fake(korvane::testing::FakeInstanceOptions{.incidents = 20, .tls = true});
    auto untrusted =
        ApiClient::create(fake.base_url(), "admin", "p", AuthMethod::Basic, std::nullopt, kClock);
    // Creating a client succeeds even for an instance it does not trust; the certificate matters
    // only once a request is made.
    ASSERT_TRUE(untrusted);
    auto refused = client::query_records(*untrusted, "incident", QueryOptions{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CliError::Kind::Http);
    EXPECT_TRUE(refused.error().display().starts_with(fmt::format(
        "HTTP error: error sending request for url ({}/api/now/table/incident?", fake.base_url())))
        << refused.error().display();
    // The handshake failed, so no request and no credential reached the instance.
    EXPECT_TRUE(fake.requests().empty());

    // The certificate file is given to this one transport, which leaves the client above without
    // it.
    auto transport = make_curl_transport(kClock, CurlTransportOptions{fake.ca_file()});
    ASSERT_TRUE(transport);
    auto trusted = ApiClient::create(fake.base_url(), "admin", "p", AuthMethod::Basic, std::nullopt,
                                     kClock, std::shared_ptr<Transport>(std::move(*transport)));
    ASSERT_TRUE(trusted);
    auto rows = client::query_records(*trusted, "incident", QueryOptions{});
    ASSERT_TRUE(rows) << rows.error().display();
    // The 20 incidents fit into the default page of 50, so one request returns them all.
    EXPECT_EQ(rows->size(), 20u);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0]["tls"], true);

    // The same CA does not vouch for another name than the certificate's.
    auto wrong_host = ApiClient::create(fmt::format("https://127.0.0.2:{}", fake.port()), "admin",
                                        "p", AuthMethod::Basic, std::nullopt, kClock,
                                        std::shared_ptr<Transport>(std::move(*make_curl_transport(
                                            kClock, CurlTransportOptions{fake.ca_file()}))));
    ASSERT_TRUE(wrong_host);
    // Only the failure is checked, not its wording. Trusting the authority must not switch off the
    // check of the host name.
    EXPECT_FALSE(client::query_records(*wrong_host, "incident", QueryOptions{}));
}

}  // namespace
}  // namespace korvane::api
