/*
 * Covers the life of table metadata outside the network: building it from dictionary and choice
 * rows, encoding it, and storing and loading it as a cache file per profile and table. The build
 * tests work on fixture rows, and the same built metadata feeds the cache tests. Those write files
 * either through the store or by hand, so that the loader also meets content the store would not
 * produce. Much of the rest is about failure: which message a bad file gives, what may be read at
 * all, and what remains on disk when a store cannot finish.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "config/config_env.hpp"
#include "metadata/build.hpp"
#include "metadata/cache.hpp"
#include "metadata/reader.hpp"
#include "support/cli_error_print.hpp"
#include "support/temp_dir.hpp"
#include "util/environment.hpp"

namespace korvane::metadata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The macro must expand to a string literal, as it is joined to the path after it; the path climbs
// out of the support directory to reach the fixtures.
const std::string kFixtures = KORVANE_TEST_SUPPORT_DIR "/../metadata/fixtures/";

// Splits a JSON array into one value per row, the form the builder takes. A file that is not valid
// JSON throws, which fails the calling test.
std::vector<json> fixture_rows(const std::string& name) {
    return json::parse(testing::read_file(kFixtures + name)).get<std::vector<json>>();
}

// The fetch time is a constant because it is written into the cache file, which a test compares
// byte for byte with a stored copy.
TableMetadata incident_metadata() {
    return build_table_metadata("incident", fixture_rows("sys_dictionary_rows.json"),
                                fixture_rows("sys_choice_rows.json"), 1714557600);
}

// A cache directory of its own for each test, named by the run's environment as the program
// reads it.
class CacheTest : public ::testing::Test {
  protected:
    // Spells out the expected layout by hand, independently of cache_path, so that a test can
    // check one against the other.
    fs::path file(const std::string& profile, const std::string& table) const {
        return dir_.path() / "metadata" / profile / (table + ".json");
    }
    // Puts any bytes where the cache for "work" and "incident" belongs, without going through the
    // store. It creates the directories first, as no store may have run yet.
    void write_cache(const std::string& content) const {
        fs::create_directories(file("work", "incident").parent_path());
        testing::write_file(file("work", "incident"), content);
    }
    // Lists temporary files still beside the cache file. The directory must exist, since
    // directory_iterator throws otherwise, so a store or write_cache has to come first.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file("work", "incident").parent_path()))
            if (entry.path().filename().string().starts_with(".tmp"))
                names.push_back(entry.path().filename());
        return names;
    }

    // Must stay above env_, whose initialiser reads its path.
    testing::TempDir dir_;
    const util::Environment env_{{"KORVANE_CACHE_DIR", dir_.path().native()}};
};

TEST(MetadataQueries, AskForActiveNamedEntries) {
    // The two tables mark entries in use in opposite ways: the dictionary asks for active=true,
    // the choices for inactive=false.
    EXPECT_EQ(dictionary_query("incident"),
              (MetadataQuery{"sys_dictionary",
                             "name=incident^elementISNOTEMPTY^active=true",
                             {"element", "column_label", "internal_type", "reference", "mandatory",
                              "read_only"}}));
    EXPECT_EQ(choice_query("incident"),
              (MetadataQuery{"sys_choice",
                             "name=incident^elementISNOTEMPTY^inactive=false",
                             {"element", "value", "label", "sequence"}}));
}

TEST(MetadataBuild, RowsBecomeSortedFieldsAndChoices) {
    const TableMetadata m = incident_metadata();
    EXPECT_EQ(m.table, "incident");
    EXPECT_EQ(m.fetched_at, 1714557600u);

    // Joining name and label shows the order and the text in one list. Two rows named "state" both
    // stay, the plain one ahead of the override, and an empty label is kept as it is.
    std::vector<std::string> names;
    for (const auto& f : m.fields) names.push_back(f.name + "/" + f.label);
    EXPECT_EQ(names, (std::vector<std::string>{"a/A", "assigned_to/Assigned to", "caller_id/Caller",
                                               "number/Number", "short_description/", "state/State",
                                               "state/State (override)", "u_custom/u_custom"}));
    EXPECT_EQ(*m.field("caller_id"),
              (FieldMetadata{"caller_id", "Caller", "reference", "sys_user", false, false}));
    EXPECT_EQ(*m.field("number"),
              (FieldMetadata{"number", "Number", "string", std::nullopt, true, true}));
    EXPECT_EQ(*m.field("u_custom"),
              (FieldMetadata{"u_custom", "u_custom", "string", std::nullopt, true, false}));
    EXPECT_FALSE(m.field("short_description")->mandatory);  // a JSON boolean is not a text
    EXPECT_EQ(m.field("state")->reference, std::nullopt);   // empty reference
    EXPECT_EQ(m.field("state")->label, "State");            // the first of equal names

    // Gives the choices of a field in stored order. The lookup throws for a field without choices,
    // so it suits only fields known to have some.
    auto values = [&](const std::string& field) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& c : m.choices.at(field)) out.emplace_back(c.value, c.sequence);
        return out;
    };
    using Seq = std::vector<std::pair<std::string, std::int64_t>>;
    // The sequence outranks the value: "2" comes last because its sequence is 7, while "6", "7"
    // and "8" share 0.
    EXPECT_EQ(values("state"), (Seq{{"1", -5}, {"6", 0}, {"7", 0}, {"8", 0}, {"2", 7}}));
    // The sequences reach both ends of the 64-bit range, where a comparison by subtraction would
    // overflow.
    EXPECT_EQ(values("impact"), (Seq{{"2", INT64_MIN}, {"3", 0}, {"1", INT64_MAX}}));
    // Fields without choices get no entry in the map, which is why the lookup for "number" below
    // has to cope with a missing key.
    EXPECT_EQ(m.choices.size(), 2u);
    EXPECT_EQ(m.choice_label("state", "6"), "Resolved");
    EXPECT_EQ(m.choice_label("state", "3"), std::nullopt);  // its row had no label
    EXPECT_EQ(m.choice_label("number", "6"), std::nullopt);
}

TEST(MetadataBuild, RowTextAndSchemaRows) {
    // An object yields its value first and its display value when there is no value. Anything that
    // does not end in a text gives nothing: a bare number, a value that is a number, a missing
    // member, or a row that is no object. An empty text is still a text.
    const json row = json::parse(R"({"s": "", "o": {"display_value": "D", "value": "V"},
        "d": {"display_value": "D"}, "n": 5, "bad": {"value": 1}})");
    EXPECT_EQ(row_text(row, "s"), "");
    EXPECT_EQ(row_text(row, "o"), "V");
    EXPECT_EQ(row_text(row, "d"), "D");
    EXPECT_EQ(row_text(row, "n"), std::nullopt);
    EXPECT_EQ(row_text(row, "bad"), std::nullopt);
    EXPECT_EQ(row_text(row, "missing"), std::nullopt);
    EXPECT_EQ(row_text(json::array(), "s"), std::nullopt);

    const TableMetadata m = incident_metadata();
    const std::vector<json> rows = schema_rows(m);
    ASSERT_EQ(rows.size(), m.fields.size());
    // Rows follow the sorted fields, so index 2 is "caller_id", after "a" and "assigned_to"; by
    // the same count index 5 is the first "state".
    EXPECT_EQ(rows[2], json::parse(R"({"field": "caller_id", "label": "Caller", "type": "reference",
        "reference": "sys_user", "mandatory": false, "read_only": false, "choices": 0})"));
    // The number of choices for the field, not the choices themselves: the five listed for "state"
    // in the test before.
    EXPECT_EQ(rows[5]["choices"], 5);
    EXPECT_EQ(rows[5]["reference"], nullptr);

    const TableMetadata empty = build_table_metadata("u_empty", {}, {}, 0);
    // The JSON value sorts its members by name, whereas the cache text below keeps table,
    // fetched_at, fields and choices in that order, indented by two spaces and with no newline at
    // the end. A change to either form shows up here.
    EXPECT_EQ(serialize_value(empty).dump(),
              R"({"choices":{},"fetched_at":0,"fields":[],"table":"u_empty"})");
    EXPECT_EQ(*encode_cache(empty),
              "{\n  \"table\": \"u_empty\",\n  \"fetched_at\": 0,\n  \"fields\": [],\n"
              "  \"choices\": {}\n}");
}

TEST_F(CacheTest, StoreWritesTheGoldenFileAndLoadReadsItBack) {
    const TableMetadata m = incident_metadata();
    ASSERT_TRUE(store_cache(env_, "work", m));
    const fs::path path = file("work", "incident");
    EXPECT_EQ(cache_path(env_, "work", "incident"), path);
    // Set KORVANE_UPDATE_GOLDEN=1 to rewrite the golden file after a deliberate change.
    if (std::getenv("KORVANE_UPDATE_GOLDEN") != nullptr)
        testing::write_file(kFixtures + "incident_cache.json", testing::read_file(path));
    // When the golden file has just been rewritten, this compares the cache with its own copy and
    // holds trivially; the check has force only in a run without the variable.
    EXPECT_EQ(testing::read_file(path), testing::read_file(kFixtures + "incident_cache.json"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The wider mask takes in the set-user-ID, set-group-ID and sticky bits, so none of those may
    // be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(leftovers().empty());

    auto loaded = load_cached(env_, "work", "incident");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, m);

    // A second store replaces the file; a pair never fetched has no cache.
    TableMetadata changed = m;
    // One differing member is enough to tell the second file from the first.
    changed.fetched_at = 5;
    ASSERT_TRUE(store_cache(env_, "work", changed));
    EXPECT_EQ((*load_cached(env_, "work", "incident"))->fetched_at, 5u);
    // Another table and another profile are each tried alone, so both parts of the key are shown
    // to count.
    EXPECT_EQ(load_cached(env_, "work", "problem").value(), std::nullopt);
    EXPECT_EQ(load_cached(env_, "other", "incident").value(), std::nullopt);
}

// What a writer killed between naming its file and committing it left (where files cannot be
// nameless) goes with the next store; a name of another pattern stays.
TEST_F(CacheTest, AStoreRemovesWhatKilledStoresLeft) {
    const TableMetadata m = incident_metadata();
    // The first store creates the directory that the two files below are placed in.
    ASSERT_TRUE(store_cache(env_, "work", m));
    const fs::path dir = file("work", "incident").parent_path();
    // Both names have six characters after ".tmp", so length alone does not tell them apart; the
    // hyphen in the second does.
    testing::write_file(dir / ".tmpAb12Cd", "{\"half\": ");
    testing::write_file(dir / ".tmp-notes", "mine");
    ASSERT_TRUE(store_cache(env_, "work", m));
    EXPECT_EQ(leftovers(), std::vector<std::string>{".tmp-notes"});
}

TEST_F(CacheTest, NamesAreCheckedTableFirst) {
    const CliError bad_table =
        CliError::invalid_input("invalid table name '../x'; use letters, digits, and underscores");
    const CliError bad_profile =
        CliError::invalid_input("invalid profile name 'a b'; use letters, digits, '-' and '_'");
    // Both names are bad here and the error is about the table, which fixes the order of the
    // checks.
    EXPECT_EQ(load_cached(env_, "a b", "../x").error(), bad_table);
    EXPECT_EQ(load_cached(env_, "a b", "incident").error(), bad_profile);
    // The longest profile name allowed is 64 characters: 65 are refused here and 64 accepted
    // below. With no file present, that acceptance is a success without a value.
    EXPECT_EQ(load_cached(env_, std::string(65, 'p'), "incident").error().kind(),
              CliError::Kind::InvalidInput);
    EXPECT_TRUE(load_cached(env_, std::string(64, 'p'), "incident"));
    EXPECT_EQ(load_cached(env_, "", "incident").error().kind(), CliError::Kind::InvalidInput);
    EXPECT_EQ(load_cached(env_, "work", "").error().kind(), CliError::Kind::InvalidInput);

    // A store takes the table name from the metadata itself, so that name needs the same check as
    // one passed to the loader.
    TableMetadata escaping;
    escaping.table = "../x";
    EXPECT_EQ(store_cache(env_, "work", escaping).error(), bad_table);
    // From metadata/work, the name "../x" would lead to metadata/x.json, so this is where a file
    // would have landed.
    EXPECT_FALSE(fs::exists(dir_.path() / "metadata" / "x.json"));
}

TEST_F(CacheTest, ReaderAcceptsArrayFormsExtraMembersAndOldFiles) {
    // Structs may be written as arrays of their members in order, or as objects, and the two forms
    // may be mixed within one file.
    write_cache(R"([
        "incident", 0,
        [["number", "Number", "string", null, true, false],
         {"label": "S", "name": "state", "internal_type": "integer", "mandatory": false,
          "read_only": true, "reference": "x", "extra": {"dup": 1, "dup": 2}}],
        {"state": [["1", "New", -5], {"sequence": 2, "label": "Two", "value": "2"}],
         "impact": [], "impact": [["1", "High", 1]]},
        "a fifth element"
    ])");
    // The array form has exactly four elements; the extra member above makes five.
    auto five = load_cached(env_, "work", "incident");
    ASSERT_FALSE(five);
    EXPECT_TRUE(five.error().text().ends_with(
        ": invalid length 5, expected struct TableMetadata with 4 elements"))
        << five.error().text();

    // As an object, the table accepts its members in any order and skips those it does not know.
    // Repeated names inside a skipped member do no harm, although a repeated member of the struct
    // itself is an error.
    write_cache(R"({"fields": [["number", "Number", "string", null, true, false],
        {"label": "S", "name": "state", "internal_type": "integer", "mandatory": false,
         "read_only": true, "extra": {"dup": 1, "dup": 2}}],
        "choices": {"state": [["1", "New", -5]], "impact": [], "impact": [["1", "High", 1]]},
        "unknown": [1, 2], "table": "incident", "fetched_at": 86400})");
    auto loaded = load_cached(env_, "work", "incident");
    ASSERT_TRUE(loaded && *loaded) << loaded.error().text();
    const TableMetadata& m = **loaded;
    EXPECT_EQ(m.fetched_at, 86400u);  // a day after 1970: still returned
    EXPECT_EQ(m.fields[0],
              (FieldMetadata{"number", "Number", "string", std::nullopt, true, false}));
    // A reference left out reads the same as an explicit null.
    EXPECT_EQ(m.fields[1].reference, std::nullopt);
    EXPECT_EQ(m.choices.at("state")[0], (ChoiceMetadata{"1", "New", -5}));
    EXPECT_EQ(m.choices.at("impact").size(), 1u);  // a map key given twice keeps its last value
}

TEST_F(CacheTest, CorruptFilesNameTheFileAndTheFault) {
    const std::string valid_field =
        R"({"name": "n", "label": "l", "internal_type": "t", "mandatory": true, "read_only": false})";
    // Builds a file that is right apart from the part passed in, so each row below has a single
    // fault to report.
    auto table = [&](const std::string& fields, const std::string& choices = "{}",
                     const std::string& fetched = "1") {
        return R"({"table": "incident", "fetched_at": )" + fetched + R"(, "fields": )" + fields +
               R"(, "choices": )" + choices + "}";
    };
    // The messages separate two kinds of bad number. An integer outside the range is an invalid
    // value, such as -1 for u64, or 9223372036854775808, one more than i64 holds. A number with a
    // fraction part is an invalid type, even 2.0, which is whole. The last row nests 300 arrays
    // under an unknown member, so the depth limit of 256 applies to skipped content too.
    const std::pair<std::string, std::string> rows[] = {
        {"{", "parse error at line 1, column 2"},
        {"", "parse error at line 1, column 1"},
        {R"({"table": "incident", "fields": [], "choices": {}})", "missing field `fetched_at`"},
        {R"({"table": "a", "table": "b", "fetched_at": 1, "fields": [], "choices": {}})",
         "duplicate field `table`"},
        {"5", "invalid type: integer `5`, expected struct TableMetadata"},
        {R"("text")", R"(invalid type: string "text", expected struct TableMetadata)"},
        {R"(["incident", 1, []])",
         "invalid length 3, expected struct TableMetadata with 4 elements"},
        {table(R"([["n", "l", "t", null, true]])"),
         "invalid length 5, expected struct FieldMetadata with 6 elements"},
        {table("[]", R"({"state": [["1", "New"]]})"),
         "invalid length 2, expected struct ChoiceMetadata with 3 elements"},
        {table("[]", "{}", "-1"), "invalid value: integer `-1`, expected u64"},
        {table("[]", "{}", "1.5"), "invalid type: floating point `1.5`, expected u64"},
        {table("[]", "{}", R"("1")"), R"(invalid type: string "1", expected u64)"},
        {table("[]", R"({"state": [{"value": "1", "label": "x", "sequence": 2.0}]})"),
         "invalid type: floating point `2.0`, expected i64"},
        {table("[]",
               R"({"state": [{"value": "1", "label": "x", "sequence": 9223372036854775808}]})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {table(R"([{"name": "n", "label": "l", "internal_type": "t", "mandatory": "true",
                    "read_only": false}])"),
         R"(invalid type: string "true", expected a boolean)"},
        {table(R"([{"name": "n", "label": "l", "internal_type": "t", "reference": 5,
                    "mandatory": true, "read_only": false}])"),
         "invalid type: integer `5`, expected a string"},
        {table("[" + valid_field + R"(, {"name": "m"}])"), "missing field `label`"},
        {table(R"({"n": 1})"), "invalid type: map, expected a sequence"},
        {table("[]", "[]"), "invalid type: sequence, expected a map"},
        {table("[null]"), "invalid type: null, expected struct FieldMetadata"},
        {R"({"deep": )" + std::string(300, '[') + std::string(300, ']') + "}",
         "values nest deeper than 256 levels"},
    };
    // The path is part of each expected message, so a user can tell which file to look at.
    const std::string path = file("work", "incident").string();
    for (const auto& [content, reason] : rows) {
        write_cache(content);
        auto got = load_cached(env_, "work", "incident");
        ASSERT_FALSE(got) << content;
        EXPECT_EQ(got.error().kind(), CliError::Kind::Unexpected);
        const std::string& text = got.error().text();
        EXPECT_TRUE(text.starts_with("failed to parse " + path + ": ")) << text;
        // Searches for the reason instead of comparing the whole text, as other words may surround
        // it.
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    }

    // The byte 0xff cannot occur in UTF-8. It is reported as a failure to read, not to parse, so
    // the text is checked before any JSON is looked at.
    write_cache("{\"table\": \"\xff\"}");
    EXPECT_EQ(
        load_cached(env_, "work", "incident").error(),
        CliError::unexpected("failed to read " + path + ": stream did not contain valid UTF-8"));
    fs::remove(path);
    // A directory can stand at the path as well; 21 is the Linux error number for it.
    fs::create_directory(path);
    EXPECT_EQ(load_cached(env_, "work", "incident").error(),
              CliError::unexpected("failed to read " + path + ": Is a directory (os error 21)"));
}

// What stands at the cache file's path is checked before a byte of it is read: a FIFO would wait
// for a writer forever, and a device such as /dev/zero would be read forever. Each case runs in
// a child that an alarm ends, so that a reader that waits fails the test instead of hanging it.
TEST_F(CacheTest, OnlyARegularFileOfBoundedSizeIsRead) {
    const fs::path path = file("work", "incident");
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {[&] { fs::create_symlink("/dev/zero", path); }, "not a regular file"},
        // Sparse, and valid JSON up to where it is cut: only its size refuses it.
        {[&] {
             testing::write_file(path, "{\"table\": \"incident\"");
             // One byte over the bound, to test the limit exactly; growing the file this way fills
             // it with zero bytes.
             fs::resize_file(path, kMaxCacheBytes + 1);
         },
         "file is larger than 64 MiB"},
    };
    for (const auto& [make, cause] : cases) {
        SCOPED_TRACE(cause);
        // Writes a file only to have its directories created; the file then goes so that the case
        // can put its own kind of entry at the path.
        write_cache("");
        fs::remove(path);
        make();
        // The alarm's default action ends the process that receives it, so it is set inside the
        // child and the test program itself carries on.
        config::test::run_in_child([&] {
            ::alarm(10);
            EXPECT_EQ(load_cached(env_, "work", "incident").error(),
                      CliError::unexpected("failed to read " + path.string() + ": " + cause));
        });
        // Removes the symbolic link itself, not the device it points to.
        fs::remove(path);
    }
    // At the bound the file is still read (and then found not to be metadata).
    testing::write_file(path, "");
    // Exactly the permitted size, filled with zero bytes. The error changes from a failure to read
    // to a failure to parse, which shows that the size check let it through.
    fs::resize_file(path, kMaxCacheBytes);
    const auto at_bound = load_cached(env_, "work", "incident");
    ASSERT_FALSE(at_bound);
    EXPECT_TRUE(at_bound.error().text().starts_with("failed to parse ")) << at_bound.error().text();
}

// The cache is only ever written as large as it is read back: metadata past the bound is not
// written at all, and the file it would have replaced goes, as it is older than what was fetched.
// (The bound itself is the reader's, checked above; real tables well past 16 MiB are cached end
// to end.)
TEST_F(CacheTest, MetadataTooLargeToReadBackIsNotWritten) {
    TableMetadata m = incident_metadata();
    std::vector<ChoiceMetadata>& states = m.choices["state"];
    // Each choice takes more than its label's kilobyte.
    for (std::size_t i = 0; i <= kMaxCacheBytes / 1024; ++i) {
        // With a bound of 64 MiB the loop runs 65537 times, once more than 65536, so the labels
        // alone exceed the bound by 1024 bytes before any JSON around them is counted.
        states.push_back({std::to_string(i), std::string(1024, 'l'), 0});
    }
    const fs::path path = file("work", "incident");
    // Stands for an older cache, so that its removal can be seen.
    write_cache("{\"table\": \"incident\"}");
    // The store still reports success although it writes nothing: the metadata in hand is good,
    // and only the copy for later is given up.
    ASSERT_TRUE(store_cache(env_, "work", m));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CacheTest, FailedStoresLeaveTheOldFile) {
    const TableMetadata m = incident_metadata();
    // Content that is not even JSON, so that any rewriting of the file would show.
    write_cache("old content");
    const fs::path path = file("work", "incident");

    // A write cut short by the file size limit.
    ::signal(SIGXFSZ, SIG_IGN);
    // Keeps the limits of the whole process, to be put back as soon as the store returns. That
    // comes before the first assertion, since a failing ASSERT leaves the function and later tests
    // would inherit the small limit.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Lowers only the soft limit; the hard one stays, so the process may raise it again. The
    // signal is ignored because its default action would kill the process, whereas now the write
    // fails with error 27.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto written = store_cache(env_, "work", m);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              CliError::unexpected("failed to write metadata cache: File too large (os error 27)"));
    // The failed write went to another file, so the old one is whole and the partial one is gone.
    EXPECT_EQ(testing::read_file(path), "old content");
    EXPECT_TRUE(leftovers().empty());

    // A rename onto a directory.
    fs::remove(path);
    // A plain file cannot be renamed over a directory, so this store gets as far as its last step
    // and fails there.
    fs::create_directories(path / "inside");
    auto renamed = store_cache(env_, "work", m);
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().text().starts_with("failed to replace metadata cache: "))
        << renamed.error().text();
    // The failed replacement must not have cleared the way by deleting what stood at the path.
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_TRUE(leftovers().empty());

    // A file where the profile's directory belongs.
    testing::write_file(dir_.path() / "metadata" / "blocked", "x");
    // The profile name is valid, but a file occupies the place of its directory, so the store
    // fails before it can write anything. The rest of the message comes from the system and is
    // left unchecked.
    auto created = store_cache(env_, "blocked", m);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().text().starts_with(
        "failed to create " + (dir_.path() / "metadata" / "blocked").string() + ": "))
        << created.error().text();
}

}  // namespace
}  // namespace korvane::metadata
