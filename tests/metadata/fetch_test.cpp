/*
 * Tests reading table metadata over the API, from the paged queries to the cache file that
 * results. One group runs against a fake instance and inspects the requests it logged; the other
 * swaps in a transport that generates choice rows in memory, so that very long reads can be
 * counted. Together they check that paging stops at the right page, that a failed or oversized
 * read leaves no cache, and that references are looked up with a limited query. Cache assertions
 * go through the same environment as the fetch, so both see one temporary directory.
 */
#include "metadata/fetch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api/transport.hpp"
#include "metadata/cache.hpp"
#include "support/fake_instance.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clock.hpp"
#include "util/environment.hpp"

namespace korvane::metadata {
namespace {

using nlohmann::json;

// When the tests' metadata is fetched: 2024-05-01 10:00:00 UTC.
constexpr std::int64_t kFetchedAt = 1'714'557'600;

// Joins a fake instance, a clock started at a known time and a cache directory of its own to one
// client. The order of the members matters: env_ reads the path of cache_ while it is being built,
// and client_, declared last, is destroyed first, while the instance and clock it was made with
// still exist.
class MetadataAgainstTheFake : public ::testing::Test {
  protected:
    // The client is made here and not in a constructor because ASSERT_TRUE returns from the
    // function it stands in. A fatal failure in SetUp also keeps the test body from running, so
    // the tests may dereference client_.
    void SetUp() override {
        auto client = api::ApiClient::create(fake_.base_url(), std::string_view("admin"), "pw",
                                             AuthMethod::Basic, std::nullopt, clock_);
        ASSERT_TRUE(client) << client.error().display();
        client_.emplace(std::move(*client));
    }

    // Returns the logged requests whose path is exactly that of the table, in the order of the
    // log. Requests made before the last clear_log are not among them.
    std::vector<json> requests_to(std::string_view table) const {
        std::vector<json> out;
        for (const auto& r : fake_.requests())
            if (r["path"] == "/api/now/table/" + std::string(table)) out.push_back(r);
        return out;
    }

    testing::FakeInstance fake_;
    testing::TestClock clock_{util::CalendarTime(std::chrono::seconds(kFetchedAt))};
    testing::TempDir cache_;
    const util::Environment env_{{"KORVANE_CACHE_DIR", cache_.path().native()}};
    std::optional<api::ApiClient> client_;
};

TEST_F(MetadataAgainstTheFake, ExactlyAThousandDictionaryRowsTakeTwoPages) {
    json rows = json::array();
    for (int i = 0; i < 1000; ++i) {
        // Counting from 1000 gives each name four digits, so sorting by text gives the same order
        // as the numbers and u_field_1000 comes first.
        rows.push_back({{"name", "u_big"},
                        {"element", "u_field_" + std::to_string(1000 + i)},
                        {"column_label", "Field " + std::to_string(i)},
                        {"internal_type", "string"},
                        {"reference", ""},
                        {"mandatory", "false"},
                        {"read_only", "false"},
                        {"active", "true"}});
    }
    fake_.control("records", {{"table", "sys_dictionary"}, {"records", rows}});
    // Clears the log so that the counts below cover the fetch alone.
    fake_.clear_log();

    auto metadata = fetch_table_metadata(*client_, env_, "default", "u_big");
    ASSERT_TRUE(metadata) << metadata.error().display();
    EXPECT_EQ(metadata->fields.size(), 1000u);
    EXPECT_EQ(metadata->fields.front().name, "u_field_1000");
    // Fetched at the run's time, which the cache keeps with it.
    EXPECT_EQ(metadata->fetched_at, static_cast<std::uint64_t>(kFetchedAt));

    auto dictionary = requests_to("sys_dictionary");
    // The first page comes back full, which cannot show that it is the last. A second request from
    // offset 1000 finds no rows and ends the read.
    ASSERT_EQ(dictionary.size(), 2u);
    // The query is logged as a list of name and value pairs, so this comparison fixes the order of
    // the parameters as well as their values.
    const json first_query = json::array(
        {json::array({"sysparm_limit", "1000"}), json::array({"sysparm_offset", "0"}),
         json::array({"sysparm_display_value", "false"}),
         json::array({"sysparm_exclude_reference_link", "true"}),
         json::array({"sysparm_no_count", "true"}),
         json::array({"sysparm_query", "name=u_big^elementISNOTEMPTY^active=true"}),
         json::array({"sysparm_fields",
                      "element,column_label,internal_type,reference,mandatory,read_only"})});
    EXPECT_EQ(dictionary[0]["query"], first_query);
    // Index 1 is the offset pair, as in the first query above.
    EXPECT_EQ(dictionary[1]["query"][1], json::array({"sysparm_offset", "1000"}));
    EXPECT_EQ(requests_to("sys_choice").size(), 1u);

    // The cache now holds exactly what was fetched, owner-only.
    auto path = cache_path(env_, "default", "u_big");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto cached = load_cached(env_, "default", "u_big");
    // The outer result says whether the cache could be read, the inner one whether there was a
    // cache at all. Both must hold before the double dereference below.
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ(**cached, *metadata);
}

TEST_F(MetadataAgainstTheFake, AFailedQueryCachesNothing) {
    // Only the choice query is made to fail. Metadata with fields but no choices must not reach
    // the cache, where it would pass for complete.
    fake_.script({{"path", "/api/now/table/sys_choice"},
                  {"status", 500},
                  {"error", {{"message", "boom"}, {"detail", "down"}}}});
    auto metadata = fetch_table_metadata(*client_, env_, "default", "incident");
    ASSERT_FALSE(metadata);
    EXPECT_EQ(metadata.error().display(), "Korvane API error (500): boom: down");
    auto cached = load_cached(env_, "default", "incident");
    // A missing cache is a success without a value, not an error.
    ASSERT_TRUE(cached);
    EXPECT_FALSE(cached->has_value());
}

TEST_F(MetadataAgainstTheFake, ResolutionQueriesAndRefusals) {
    // "@me" asks the platform for the signed-in user.
    auto me = resolve_reference(*client_, ResolveKind::User, "@me");
    ASSERT_TRUE(me) << me.error().display();
    auto users = requests_to("sys_user");
    ASSERT_EQ(users.size(), 1u);
    // Guards against a loop that finds no query parameter and so checks nothing.
    bool saw_query = false;
    for (const auto& pair : users[0]["query"]) {
        if (pair[0] == "sysparm_query") {
            saw_query = true;
            EXPECT_EQ(pair[1], "sys_id=javascript:gs.getUserID()");
        }
        if (pair[0] == "sysparm_limit") {
            EXPECT_EQ(pair[1], "6");
        }
    }
    EXPECT_TRUE(saw_query);

    // Typed script is refused before anything is sent.
    fake_.clear_log();
    // This is the very expression that "@me" was turned into above; it is accepted from the
    // program but not as typed input.
    auto script = resolve_reference(*client_, ResolveKind::User, "javascript:gs.getUserID()");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().kind(), CliError::Kind::InvalidInput);
    EXPECT_TRUE(fake_.requests().empty());

    // Eight groups of one name are reported as the six that were asked for.
    json groups = json::array();
    for (int i = 0; i < 8; ++i) {
        // Pads the number to 32 hexadecimal digits, which gives each group a distinct sys_id.
        groups.push_back({{"sys_id", fmt::format("{:032x}", 0xabc0 + i)},
                          {"name", "Twins"},
                          {"description", ""},
                          {"active", "true"}});
    }
    fake_.control("records", {{"table", "sys_user_group"}, {"records", groups}});
    auto twins = resolve_reference(*client_, ResolveKind::Group, "Twins");
    ASSERT_FALSE(twins);
    EXPECT_EQ(twins.error().display(),
              "conflict: 6 records matched 'Twins'; use an exact user name, email, group name, "
              "or sys_id");
}

// An instance without dictionary rows whose choice rows run to `total` (none: they never end), each
// page the rows from its offset; every row has new text but no sys_id. `label` pads each page's
// first row.
class GeneratedChoices : public api::Transport {
  public:
    GeneratedChoices(std::optional<std::uint64_t> total, std::size_t label)
        : total_(total), label_(label, 'x') {}

    // Answers from memory by reading the offset out of the URL. A request for any other table gets
    // an empty result, so a dictionary read ends at once and only choice pages are counted.
    api::TransferResult perform(const api::TransferRequest& request, const util::Wait&) override {
        if (request.url.find("/sys_choice?") == std::string::npos) {
            return api::Response{200, {}, R"({"result":[]})", request.url};
        }
        ++pages;
        const auto at = request.url.find("sysparm_offset=");
        // The text "sysparm_offset=" is 15 characters long, so the number starts there; stoull
        // stops at the first character that is not a digit.
        const std::uint64_t offset = std::stoull(request.url.substr(at + 15));
        std::uint64_t end = offset + 1000;
        // Keeps the end from falling below the offset. With a total of 110000, offset 109000 gives
        // a full page and offset 110000 gives an empty one.
        if (total_) end = std::min(end, std::max(offset, *total_));
        // A few bytes a row: the bound on rows is reached without megabytes of text.
        std::string body = R"({"result":[)";
        for (std::uint64_t i = offset; i < end; ++i) {
            if (i > offset) body += ',';
            // Only the first row of a page has content. Its value is the offset, so no two pages
            // are alike, and the label sets the size of the page.
            body += i == offset ? fmt::format(R"({{"value":"{}","label":"{}"}})", i, label_)
                                : std::string("{}");
        }
        body += "]}";
        return api::Response{200, {}, std::move(body), request.url};
    }

    std::uint64_t pages = 0;

  private:
    std::optional<std::uint64_t> total_;
    std::string label_;
};

// Lives as long as the program, and so longer than the clients built on it.
const util::SystemClock kClock;

// No request leaves the process, since the transport passed in answers in place of the network;
// the address only serves to build URLs.
api::ApiClient client_over(std::shared_ptr<api::Transport> transport) {
    return *api::ApiClient::create("https://acme.korvane.com", std::string_view("admin"), "pw",
                                   AuthMethod::Basic, std::nullopt, kClock, std::move(transport));
}

TEST(MetadataRows, AReadThatNeverRepeatsEndsAtItsBound) {
    testing::TempDir cache;
    const util::Environment env{{"KORVANE_CACHE_DIR", cache.path().native()}};
    // The largest real tables (110,000 choices) are read whole.
    auto real = std::make_shared<GeneratedChoices>(110'000, 10);
    auto rows = read_metadata_rows(client_over(real), "incident", choice_query("incident"));
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(rows->size(), 110'000u);
    // 110 full pages hold the 110000 rows, and one empty page ends the read.
    EXPECT_EQ(real->pages, 111u);

    // New rows for ever: the read ends once it holds a million, and nothing is cached.
    auto endless = std::make_shared<GeneratedChoices>(std::nullopt, 10);
    auto metadata = fetch_table_metadata(client_over(endless), env, "default", "incident");
    ASSERT_FALSE(metadata);
    EXPECT_EQ(metadata.error().kind(), CliError::Kind::Unexpected);
    EXPECT_EQ(metadata.error().display(),
              "the metadata of table 'incident' is too large to hold: its sys_choice rows so far "
              "number more than 1000000");
    // After 1000 pages the read holds exactly 1000000 rows, which is still within the bound; page
    // 1001 takes it past.
    EXPECT_EQ(endless->pages, 1001u);
    auto cached = load_cached(env, "default", "incident");
    ASSERT_TRUE(cached);
    EXPECT_FALSE(cached->has_value());

    // Few rows of much text end at the bound on bytes, before the page past it is decoded.
    auto wide = std::make_shared<GeneratedChoices>(std::nullopt, 400'000);
    rows = read_metadata_rows(client_over(wide), "u_wide", choice_query("u_wide"), {},
                              MetadataLimits{.rows = 1'000'000, .bytes = 1 << 20});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().display(),
              "the metadata of table 'u_wide' is too large to hold: its sys_choice rows so far "
              "take more than 1 MiB");
    // Each page carries a label of 400000 bytes plus about 3000 bytes of empty rows. Two pages
    // stay under the 1048576 bytes allowed, and the third goes over while the row count is still
    // far from its own limit.
    EXPECT_EQ(wide->pages, 3u);
}

}  // namespace
}  // namespace korvane::metadata
