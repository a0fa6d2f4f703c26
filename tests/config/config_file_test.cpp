/*
 * Checks the configuration file from text to disk and back. The parsing and writing tests work on
 * strings alone, turning TOML into a RawConfig or the reverse and comparing models and error
 * texts. The ConfigFile tests go through a private directory that `env` names: load_config,
 * save_config, a prepared ConfigSave and use_profile act on it, and the tests then look at the
 * file's text, its mode and any leftover temporary files. Many error texts are compared in full,
 * so a change of wording in the code shows up here.
 */
#include "config/config_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/paths.hpp"
#include "config/profiles.hpp"
#include "config_env.hpp"

namespace korvane::config {
namespace {

using test::ConfigDirTest;

// Returns the permission bits with setuid, setgid and sticky, leaving out the file type that
// st_mode also carries. stat follows symbolic links, so a link gives its target's mode. The struct
// starts zeroed, so a failed stat is recorded as a test failure and yields 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(ConfigParsing, DescribesTheFaultWithItsPlace) {
    const auto error =
        parse_config_toml("[profiles.work]\ninstance = \"acme\"\nread_only = \"true\"\n");
    ASSERT_FALSE(error);
    // `read_only = ` takes 12 characters, so the value starts at column 13, and the six carets
    // cover `"true"` with its quotes.
    EXPECT_EQ(error.error(),
              "TOML parse error at line 3, column 13\n"
              "  |\n"
              "3 | read_only = \"true\"\n"
              "  |             ^^^^^^\n"
              "invalid type: string \"true\", expected a boolean");

    const auto syntax = parse_config_toml("a = 1\n\n\n\n\n\n\n\n\nactive_profile = = 2\n");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(
        syntax.error().starts_with("TOML parse error at line 10, column 18\n"
                                   "   |\n"
                                   "10 | active_profile = = 2\n"
                                   "   |                  ^\n"))
        << syntax.error();
}

TEST(ConfigParsing, TableHeadersThatStartWithNoKey) {
    using namespace std::string_view_literals;
    // The TOML reader once asserted (ending the program) on these instead of reporting them.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"[=]\n"sv, "line 1, column 2"},          {"a = 1\n[[,]]\n"sv, "line 2, column 3"},
        {"[\0x]\nk = 1\n"sv, "line 1, column 2"}, {"[\x07]\n"sv, "line 1, column 2"},
        {"[ #]\n"sv, "line 1, column 3"},
    };
    // The `sv` literals carry their length, so the row with an embedded NUL reaches the parser
    // whole; as a plain C string it would end right after `[`. The columns point at the first
    // character that cannot start a key: in `[ #]` the blank is skipped and column 3 is named.
    for (const auto& [text, place] : rows) {
        const auto error = parse_config_toml(text);
        ASSERT_FALSE(error);
        EXPECT_TRUE(error.error().starts_with(fmt::format("TOML parse error at {}\n", place)))
            << error.error();
        EXPECT_NE(error.error().find("expected bare key starting character or string delimiter"),
                  std::string::npos)
            << error.error();
    }
}

TEST(ConfigParsing, NonAsciiLettersWhereTheReaderLooksForBlanks) {
    // The TOML reader's own test for non-ASCII blanks ran into undefined behaviour on letters such
    // as these, in a valid file (a table header's bare key, the first character after a
    // line-ending backslash) as well as in a faulty one.
    const auto valid = parse_config_toml(
        "[profiles.jos\xc3\xa9]\nusername = \"\"\"\\\n  \xd0\x96\xef\xbb\xbd\"\"\"\n");
    ASSERT_TRUE(valid) << valid.error();
    ASSERT_EQ(valid->profiles.count("jos\xc3\xa9"), 1u);
    // The backslash at the end of the line swallows the newline and the two spaces after it, so
    // the value begins with the letter itself. The three bytes that follow the letter must survive
    // as text and not be trimmed as a blank.
    EXPECT_EQ(valid->profiles.at("jos\xc3\xa9").username, "\xd0\x96\xef\xbb\xbd");

    for (const std::string_view letter : {"\xc3\xa9", "\xd0\x96", "\xe3\x80\x81", "\xef\xbb\xbd"}) {
        const auto faulty = parse_config_toml(fmt::format("active_profile = 1{}\n", letter));
        ASSERT_FALSE(faulty);
        // `active_profile = 1` is 18 characters long, so the letter stands at column 19. The place
        // must be that of the letter's first byte, whether the letter takes two bytes or three.
        EXPECT_TRUE(faulty.error().starts_with("TOML parse error at line 1, column 19\n"))
            << faulty.error();
    }
    // A real non-ASCII blank is still named as such.
    const auto blank = parse_config_toml("active_profile = 1\xe2\x80\x83\n");
    ASSERT_FALSE(blank);
    EXPECT_NE(blank.error().find("expected space or tab"), std::string::npos) << blank.error();
}

// The reader builds and walks the tables of headers and dotted keys by recursion: a text past
// the bound is refused before it runs, with the place like any other fault.
TEST(ConfigParsing, TablesNestedPastTheBoundAreRefusedWithTheirPlace) {
    std::string key = "a";
    for (int i = 1; i < 30000; ++i) key += ".a";
    const std::string line = key + " = 1";
    const auto deep = parse_config_toml("\n" + line + "\n");
    ASSERT_FALSE(deep);
    // Each part takes two characters with its dot, so 256 parts fill columns 1 to 512 and the
    // 257th, the first one too many, starts at column 513. The 513 spaces before the caret are the
    // one that follows the margin's bar plus those 512 columns.
    EXPECT_EQ(deep.error(),
              "TOML parse error at line 2, column 513\n"
              "  |\n"
              "2 | " +
                  line +
                  "\n"
                  "  |" +
                  std::string(513, ' ') +
                  "^\n"
                  "tables nest deeper than 256 levels");
}

// The most the bound lets through, every kind of nesting at once: chains of arrays of tables, a
// dotted key to the last level below them, and inline tables and arrays as deep as the reader
// takes them on its own. It is read, and walked, without running out of stack.
TEST(ConfigParsing, TheDeepestNestingAllowedIsRead) {
    std::string text;
    std::string path = "t";
    // The path grows after each header is written, so the headers have 1 to 199 parts, while
    // `path` itself ends up with 200.
    for (int level = 2; level <= 200; ++level, path += ".t") text += "[[" + path + "]]\n";
    std::string key = "k";
    // Adds 55 parts to the first, so the key has 56; under the last header's 199 parts that makes
    // 255 names from the root.
    for (int level = 201; level < 256; ++level) key += ".k";
    std::string value = "1";
    // Each round wraps the value in an array and an inline table, so 127 rounds give 254 levels of
    // value nesting.
    for (int i = 0; i < 127; ++i) value = "{v = [" + value + "]}";
    text += key + " = " + value + "\n";
    const auto parsed = parse_config_toml(text);
    // The message is cut to 300 characters because an error can quote its source line, and the
    // last line here is over a thousand characters long.
    EXPECT_TRUE(parsed) << parsed.error().substr(0, 300);
    // This header has 200 + 1 + 56 = 257 parts, which is past the bound of 256, so adding it makes
    // the same text fail.
    EXPECT_FALSE(parse_config_toml(text + "[" + path + ".t." + key + "]\n"));
}

TEST(ConfigParsing, RefusesWrongTypesWithTheModelsTexts) {
    struct Case {
        const char* toml;
        const char* message;
    };
    // A profile may also be written as an array of its fields in order. Eight elements are too few
    // and twelve too many, while ReadsEveryFormOfTheModel has nine accepted, the ninth being the
    // credential. The `Basic` row shows that the credential's kind is matched with regard to case.
    const Case cases[] = {
        {"active_profile = 5\n", "invalid type: integer `5`, expected a string"},
        {"profiles = []\n", "invalid type: sequence, expected a map"},
        {"default = \"x\"\n", "invalid type: string \"x\", expected struct ProfileConfig"},
        {"[profiles]\nwork = 1.5\n",
         "invalid type: floating point `1.5`, expected struct ProfileConfig"},
        {"[default]\nusername = false\n", "invalid type: boolean `false`, expected a string"},
        {"[default]\nread_only = 1\n", "invalid type: integer `1`, expected a boolean"},
        {"[profiles]\nwork = [\"i\", \"u\", \"basic\", true, \"file\", \"c\", \"s\", \"r\"]\n",
         "invalid length 8, expected struct ProfileConfig with 11 elements"},
        {"[profiles]\nwork = [\"i\", \"u\", \"basic\", true, \"file\", \"c\", \"s\", \"r\", "
         "[\"basic\", \"p\"], \"pw\", \"tok\", \"x\"]\n",
         "invalid length 12, expected 11 elements in sequence"},
        {"[profiles.work]\ncredential = 5\n",
         "invalid type: integer `5`, expected internally tagged enum StoredCredential"},
        {"[profiles.work.credential]\nkind = \"Basic\"\n",
         "unknown variant `Basic`, expected one of `basic`, `browser`, `bearer`, `oauth`"},
        {"[profiles.work.credential]\nkind = \"browser\"\ncookie = \"c\"\n",
         "missing field `user_token`"},
        {"[profiles.work.credential]\nkind = \"oauth\"\naccess_token = \"t\"\nexpires_at = 1.5\n",
         "invalid type: floating point `1.5`, expected i64"},
        {"[profiles.work.credential]\nkind = \"oauth\"\naccess_token = \"t\"\nexpires_at = \"5\"\n",
         "invalid type: string \"5\", expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        const auto parsed = parse_config_toml(c.toml);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().starts_with("TOML parse error at line ")) << parsed.error();
        // The newline in front makes the message the whole last line of the error, so extra words
        // before it would fail the case.
        EXPECT_TRUE(parsed.error().ends_with(std::string("\n") + c.message)) << parsed.error();
    }
}

TEST(ConfigParsing, NeverQuotesAMistypedSecret) {
    const auto parsed =
        parse_config_toml("[default.credential]\nkind = \"basic\"\npassword = 123456\n");
    ASSERT_FALSE(parsed);
    // For a secret field both the source excerpt and the value are left out: other fields report
    // "integer `5`", this one only "integer". The place is still given; `password = ` takes 11
    // characters, so the value is at column 12.
    EXPECT_EQ(parsed.error(),
              "TOML parse error at line 3, column 12\ninvalid type: integer, expected a string");
    // The string is left unclosed, so this fails as syntax before any type is checked, and the
    // error must still keep the line's text to itself.
    const auto syntax =
        parse_config_toml("[default.credential]\nkind = \"basic\"\npassword = \"hunter2\n");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().starts_with("TOML parse error at line 3, column "))
        << syntax.error();
    EXPECT_EQ(syntax.error().find("hunter2"), std::string::npos) << syntax.error();
    // The older `token` field, directly in the profile, is held back in the same way as a
    // credential's password.
    const auto legacy = parse_config_toml("[default]\ntoken = 98765\n");
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error().find("98765"), std::string::npos);
}

// Covers tables, inline tables and arrays for the same structures. Unknown keys are dropped, and
// `Instance` counts as one because keys are matched with regard to case. In the last table `kind`
// comes after `user_token`, so the tag that selects the credential's type need not be first.
TEST(ConfigParsing, ReadsEveryFormOfTheModel) {
    const auto parsed = parse_config_toml(R"(# a comment
unknown = { nested = [1, 2] }
active_profile = " work "

[default]
Instance = "dropped"
instance = ""
password = "legacy"
token = "legacy-token"

[profiles]
arr = ["i", "u", "token", false, "keyring", "c", "s", "r", ["oauth", "at", "rt", 5, "cs"]]
inline = { instance = "x", credential = { kind = "bearer", access_token = "t" } }

[profiles.work]
read_only = true
credential_store = "file"

[profiles.work.credential]
user_token = "u"
kind = "browser"
cookie = "c"
)");
    ASSERT_TRUE(parsed) << parsed.error();
    RawConfig expected;
    // The blanks around the name are kept: parsing does not trim values.
    expected.active_profile = " work ";
    // An empty string is kept as a value that is present, which is not the same as a field left
    // out.
    expected.default_profile.instance = "";
    expected.default_profile.password = "legacy";
    expected.default_profile.token = "legacy-token";
    ProfileConfig arr;
    arr.instance = "i";
    arr.username = "u";
    arr.auth_type = "token";
    arr.read_only = false;
    arr.credential_store = "keyring";
    arr.client_id = "c";
    arr.oauth_scope = "s";
    arr.redirect_uri = "r";
    // The credential is itself an array here, with its kind as the first element and the fields of
    // that kind after it.
    arr.credential = StoredCredential{StoredCredential::OAuth{"at", "rt", 5, "cs"}};
    expected.profiles["arr"] = arr;
    ProfileConfig inline_profile;
    inline_profile.instance = "x";
    inline_profile.credential = StoredCredential{StoredCredential::Bearer{"t"}};
    expected.profiles["inline"] = inline_profile;
    ProfileConfig work;
    work.read_only = true;
    work.credential_store = "file";
    work.credential = StoredCredential{StoredCredential::Browser{"c", "u"}};
    expected.profiles["work"] = work;
    EXPECT_EQ(*parsed, expected);
}

TEST(ConfigWriting, KeepsDeclaredOrderAndQuotesKeys) {
    // The fields are set in the reverse of the order expected in the text, so the output can't
    // simply follow the order of assignment. Profiles come out sorted by byte value, with `A`
    // before `a.b`. Names that are empty or hold a dot or a space are quoted, since a bare `a.b`
    // would read as two nested tables.
    RawConfig config;
    config.active_profile = "a.b";
    ProfileConfig full;
    full.credential = StoredCredential{StoredCredential::Basic{"p\"w\\\x01"}};
    full.redirect_uri = "http://127.0.0.1:8484/callback";
    full.oauth_scope = "useraccount";
    full.client_id = "cid";
    full.credential_store = "file";
    full.read_only = false;
    full.auth_type = "basic";
    full.username = "me";
    full.instance = "acme";
    // The two older fields are read from a file but left out when writing, so saving a loaded
    // configuration removes them.
    full.password = "never written";
    full.token = "never written";
    config.profiles["a.b"] = full;
    config.profiles["b"] = ProfileConfig{};
    config.profiles["A"].instance = "tab\there";
    // A field set to an empty string is written, while an unset field is omitted; profile `b`,
    // with nothing set, is a bare header.
    config.profiles[""].username = "";
    config.profiles["my profile"].read_only = true;
    EXPECT_EQ(encode_config_toml(config).value(),
              R"(active_profile = "a.b"

[default]

[profiles.""]
username = ""

[profiles.A]
instance = "tab\there"

[profiles."a.b"]
instance = "acme"
username = "me"
auth_type = "basic"
read_only = false
credential_store = "file"
client_id = "cid"
oauth_scope = "useraccount"
redirect_uri = "http://127.0.0.1:8484/callback"

[profiles."a.b".credential]
kind = "basic"
password = "p\"w\\\u0001"

[profiles.b]

[profiles."my profile"]
read_only = true
)");
}

TEST(ConfigWriting, RefusesTextThatIsNotUtf8) {
    RawConfig config;
    config.default_profile.instance = "bad\xff";
    const auto text = encode_config_toml(config);
    ASSERT_FALSE(text);
    // The byte 0xff cannot occur in UTF-8. The error names the key and not the value.
    EXPECT_EQ(text.error(), "the value of `instance` is not valid UTF-8");
}

using ConfigFile = ConfigDirTest;

TEST_F(ConfigFile, MissingFileLoadsEmptyAndCreatesNothing) {
    // Neither directory level exists, so loading must treat this as an empty configuration, and
    // saving must create both levels.
    env.set("KORVANE_CONFIG_DIR", (dir / "not" / "yet").string());
    EXPECT_EQ(load_config(env).value(), RawConfig{});
    EXPECT_FALSE(std::filesystem::exists(dir / "not"));
    ASSERT_TRUE(save_config(env, RawConfig{}));
    EXPECT_EQ(testing::read_file(dir / "not" / "yet" / "config.toml"), "[default]\n");
    EXPECT_EQ(mode_of(dir / "not" / "yet" / "config.toml"), 0600u);
}

TEST_F(ConfigFile, ReadFailuresNameThePathAndCause) {
    const std::string path = config_file().string();
    // A file that is not UTF-8 counts as a failed read and is reported as unexpected, whereas the
    // TOML fault below is InvalidInput.
    write_config("active_profile = \"\xff\"\n");
    EXPECT_EQ(
        load_config(env).error(),
        CliError::unexpected("failed to read " + path + ": stream did not contain valid UTF-8"));

    write_config("active_profile = 5\n");
    const auto parse = load_config(env);
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().kind(), CliError::Kind::InvalidInput);
    EXPECT_TRUE(parse.error().text().starts_with("failed to parse " + path +
                                                 ": TOML parse error at line 1, column 18\n"));

    std::filesystem::remove(config_file());
    // With a directory in the file's place, loading must fail: only a missing file may pass for an
    // empty configuration.
    std::filesystem::create_directory(config_file());
    EXPECT_EQ(load_config(env).error(),
              CliError::unexpected("failed to read " + path + ": Is a directory (os error 21)"));
}

TEST_F(ConfigFile, SaveDropsWhatTheModelDoesNotKnow) {
    write_config(
        "# comment\nactive_profile = \"x\"\nstray = 1\n[default]\nInstance = \"i\"\npassword = "
        "\"p\"\n");
    // What is saved is the model and not the old text, so the comment, the unknown `stray`, the
    // miscased `Instance` and the older `password` are all gone after one load and save.
    ASSERT_TRUE(save_config(env, load_config(env).value()));
    EXPECT_EQ(read_config(), "active_profile = \"x\"\n\n[default]\n");
    write_config("");
    EXPECT_EQ(load_config(env).value(), RawConfig{});
}

TEST_F(ConfigFile, SaveReplacesAtomicallyWithOwnerOnlyMode) {
    write_config("[default]\n");
    ::chmod(config_file().c_str(), 0644);
    RawConfig config;
    config.default_profile.instance = "acme";
    const mode_t old_umask = ::umask(0);  // a permissive umask must not widen the file
    ASSERT_TRUE(save_config(env, config));
    ::umask(old_umask);
    // The old file was set to 0644, so 0600 shows that the mode is neither taken over from the
    // replaced file nor widened by the umask of 0.
    EXPECT_EQ(mode_of(config_file()), 0600u);
    EXPECT_EQ(load_config(env).value(), config);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ConfigFile, SaveReplacesASymbolicLinkItself) {
    testing::write_file(dir / "target.toml", "[default]\ninstance = \"old\"\n");
    std::filesystem::create_symlink(dir / "target.toml", config_file());
    RawConfig config;
    config.default_profile.instance = "new";
    ASSERT_TRUE(save_config(env, config));
    // The link gives way to a plain file and its target keeps the old text, so a configuration
    // kept elsewhere through a link is cut loose by the first save.
    EXPECT_FALSE(std::filesystem::is_symlink(config_file()));
    EXPECT_EQ(read_config(), "[default]\ninstance = \"new\"\n");
    EXPECT_EQ(testing::read_file(dir / "target.toml"), "[default]\ninstance = \"old\"\n");
}

TEST_F(ConfigFile, FailedSavesLeaveTheOldStateAndNoTemporaryFile) {
    RawConfig config;
    config.default_profile.instance = "new";

    // A directory in the file's place: the rename fails after everything was written.
    std::filesystem::create_directory(config_file());
    // A file inside lets the test see that the failed save did not clear the directory away.
    testing::write_file(config_file() / "inside", "kept");
    EXPECT_EQ(save_config(env, config).error(),
              CliError::unexpected("failed to replace config file: failed to persist temporary "
                                   "file: Is a directory (os error 21)"));
    EXPECT_EQ(testing::read_file(config_file() / "inside"), "kept");
    EXPECT_TRUE(temp_files().empty());
    std::filesystem::remove_all(config_file());

    // A text the writer cannot encode: nothing is created.
    write_config("[default]\ninstance = \"old\"\n");
    RawConfig bad;
    // 0xc3 opens a two-byte sequence in UTF-8, so a value that ends there is incomplete.
    bad.default_profile.username = "\xc3";
    EXPECT_EQ(save_config(env, bad).error(),
              CliError::unexpected(
                  "failed to encode config: the value of `username` is not valid UTF-8"));
    EXPECT_EQ(read_config(), "[default]\ninstance = \"old\"\n");

    // The directory cannot be created because a file stands in its way.
    testing::write_file(dir / "file", "x");
    env.set("KORVANE_CONFIG_DIR", (dir / "file" / "sub").string());
    EXPECT_EQ(save_config(env, config).error(),
              CliError::unexpected("failed to create " + (dir / "file" / "sub").string() +
                                   ": Not a directory (os error 20)"));
}

TEST_F(ConfigFile, NeverWritesAFileTooLargeToReadBack) {
    write_config("[default]\ninstance = \"old\"\n");
    RawConfig config;
    // The value alone has kMaxConfigBytes characters, so the header and key around it push the
    // file past the limit.
    config.default_profile.instance = std::string(kMaxConfigBytes, 'i');
    EXPECT_EQ(
        save_config(env, config).error(),
        CliError::unexpected("failed to write config file: file would be larger than 16 MiB"));
    EXPECT_EQ(read_config(), "[default]\ninstance = \"old\"\n");
    EXPECT_TRUE(temp_files().empty());

    // The largest file that is written is read back.
    config.default_profile.instance =
        std::string(kMaxConfigBytes - std::string_view("[default]\ninstance = \"\"\n").size(), 'i');
    ASSERT_TRUE(save_config(env, config));
    // The 24 bytes of `[default]`, the key, the quotes and the newlines were taken off the value's
    // length, so the file lands exactly on the limit: a size equal to kMaxConfigBytes is still
    // written and read.
    EXPECT_EQ(std::filesystem::file_size(config_file()), kMaxConfigBytes);
    EXPECT_EQ(load_config(env).value(), config);
}

TEST_F(ConfigFile, UnwritableDirectoryFailsForAnUnprivilegedUser) {
    write_config("[default]\ninstance = \"old\"\n");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(config_file().c_str(), 0644);
    // An ordinary user owns the directory and could write to it, so its write bit is taken away.
    // Root is not held back by mode bits; for root the child switches to another user, for whom
    // 0755 already forbids writing.
    if (::geteuid() != 0) ::chmod(dir.path().c_str(), 0555);
    // The switch of user sets the real, effective and saved ids, so it can't be undone and has to
    // happen in a child. A failed expectation there comes back as a nonzero exit status, which
    // fails this test.
    test::run_in_child(
        [this] {
            RawConfig config;
            config.default_profile.instance = "new";
            EXPECT_EQ(save_config(env, config).error(),
                      CliError::unexpected(
                          "failed to create config file: Permission denied (os error 13)"));
        },
        test::kUnprivilegedUid);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(read_config(), "[default]\ninstance = \"old\"\n");
    EXPECT_TRUE(temp_files().empty());
}

// A save made ready before its text is known: the room is taken at once, the file is nowhere
// to be seen until its commit, and what it holds at the end is the text alone.
TEST_F(ConfigFile, APreparedSaveHoldsItsRoomAndThenOnlyItsText) {
    write_config("[default]\ninstance = \"old\"\n");
    RawConfig config;
    config.default_profile.instance = "new";
    {
        // Reserves 1 MiB and goes out of scope without a commit, which must leave the old file as
        // it was and no temporary file behind.
        auto dropped = ConfigSave::prepare(env, 1 << 20);
        ASSERT_TRUE(dropped) << dropped.error().display();
    }
    EXPECT_EQ(read_config(), "[default]\ninstance = \"old\"\n");
    EXPECT_TRUE(temp_files().empty());

    auto save = ConfigSave::prepare(env, 1 << 20);
    ASSERT_TRUE(save) << save.error().display();
    EXPECT_TRUE(temp_files().empty());
    // commit is called on an rvalue: it uses the prepared save up. The new text is far shorter
    // than the 1 MiB reserved, so the file must shrink to the text or the comparison below would
    // find the rest.
    ASSERT_TRUE(std::move(*save).commit(config));
    EXPECT_EQ(read_config(), "[default]\ninstance = \"new\"\n");
    EXPECT_EQ(mode_of(config_file()), 0600u);
    EXPECT_TRUE(temp_files().empty());
}

// The changes that save under the lock clear what killed saves left: full copies of the file.
TEST_F(ConfigFile, ASaveUnderTheLockRemovesWhatKilledSavesLeft) {
    write_config("[default]\ninstance = \"old\"\npassword = \"p\"\n");
    // The name begins with `.tmp`, the prefix that temp_files() looks for, and stands for a save
    // that was cut off; its copy of the password would otherwise stay on disk.
    testing::write_file(dir / ".tmpK1lled", "[default]\npassword = \"p\"\n");
    // use_profile loads, changes and saves in one call, so the cleanup is reached through an
    // ordinary change and needs no call of its own.
    ASSERT_TRUE(use_profile(env, clock, "default"));
    EXPECT_TRUE(temp_files().empty());
    EXPECT_EQ(load_config(env).value().active_profile, "default");
}

}  // namespace
}  // namespace korvane::config
