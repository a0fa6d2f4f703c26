/*
 * Checks how the config file path and the cache directory are derived from an environment passed
 * in as a value. The first test feeds a table of variables to config_path and cache_dir and
 * compares the exact text. The second empties HOME so that the lookup falls through to the user
 * database and then, for a user with no home, to relative paths.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

#include "config_env.hpp"

namespace korvane::config {
namespace {

using Env = std::map<std::string, std::string>;

TEST(Paths, FollowTheFirstRuleThatApplies) {
    struct Case {
        Env env;
        const char* config;
        const char* cache;
    };
    // The two lookups treat odd values differently. An empty KORVANE_CONFIG_DIR is skipped, so
    // XDG_CONFIG_HOME "/x" gives "/x/korvane/config.toml", while an empty KORVANE_CACHE_DIR is
    // taken and gives "". A relative XDG_CONFIG_HOME is used, a relative XDG_CACHE_HOME is not.
    const Case cases[] = {
        {{{"KORVANE_CONFIG_DIR", "/k"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
         "/k/config.toml",
         "/h/.cache/korvane"},
        {{{"KORVANE_CONFIG_DIR", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
         "/x/korvane/config.toml",
         "/h/.cache/korvane"},
        {{{"KORVANE_CONFIG_DIR", "rel/dir"}, {"HOME", "/h"}},
         "rel/dir/config.toml",
         "/h/.cache/korvane"},
        {{{"KORVANE_CONFIG_DIR", " /spaced "}, {"HOME", "/h"}},
         " /spaced /config.toml",
         "/h/.cache/korvane"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}},
         "relative/korvane/config.toml",
         "/h/.cache/korvane"},
        {{{"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", "/xc"}, {"HOME", "/h"}},
         "/h/.config/korvane/config.toml",
         "/xc/korvane"},
        {{{"KORVANE_CACHE_DIR", ""}, {"XDG_CACHE_HOME", "/xc"}, {"HOME", "/h"}},
         "/h/.config/korvane/config.toml",
         ""},
        {{{"KORVANE_CACHE_DIR", "/c"}, {"HOME", "/h"}}, "/h/.config/korvane/config.toml", "/c"},
        {{{"HOME", "/h\xff"}}, "/h\xff/.config/korvane/config.toml", "/h\xff/.cache/korvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        util::Environment env;
        for (const auto& [name, value] : c.env) env.set(name, value);
        // native() gives the raw text, so spaces and the byte \xff must come through unchanged.
        EXPECT_EQ(config_path(env).native(), c.config);
        EXPECT_EQ(cache_dir(env).native(), c.cache);
    }
}

TEST(Paths, FallBackToTheUserDatabaseThenToRelativePaths) {
    // Nothing in the run's environment names a place, and HOME is empty: the process's own
    // environment, whatever it holds, plays no part.
    const util::Environment env{{"HOME", ""}};
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(config_path(env), std::filesystem::path(me->pw_dir) / ".config/korvane/config.toml");
    EXPECT_EQ(cache_dir(env), std::filesystem::path(me->pw_dir) / ".cache/korvane");
    // An unset HOME must lead to the same place as an empty one.
    EXPECT_EQ(config_path(util::Environment{}), config_path(env));

    // The skip stands after the checks above so that those run for an ordinary user too.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a home";
    test::run_in_child(
        [&env] {
            EXPECT_EQ(config_path(env).native(), ".config/config.toml");
            EXPECT_EQ(cache_dir(env).native(), ".cache/korvane");
        },
        test::kUnprivilegedUid);
}

}  // namespace
}  // namespace korvane::config
