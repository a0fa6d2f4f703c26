#include "config/trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config_env.hpp"
#include "support/cli_error_print.hpp"
#include "support/temp_dir.hpp"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// Directories made under a fresh private one; the other user is the unprivileged test uid,
// seen from whoever runs the tests (root in CI: root's own are trusted either way).
class TrustChecks : public ::testing::Test {
  protected:
    fs::path make(const std::string& name, mode_t mode, uid_t owner = ::geteuid()) {
        const fs::path path = dir_ / name;
        fs::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        }
        return path;
    }

    testing::TempDir dir_;
};

TEST_F(TrustChecks, WhereOthersMayWriteOrOwnTheDirectoryItIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    const uid_t other = test::kUnprivilegedUid;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* below;  // the configuration directory under it, when that is still missing
        std::optional<std::string> refusal;  // after "refusing to use the configuration directory "
    };
    const std::string quoted = "it's here";
    const Case cases[] = {
        {"own", 0700, 0, nullptr, std::nullopt},
        // Private user groups: the user's group is the user's own.
        {"group", 0770, 0, nullptr, std::nullopt},
        // Others may add files, never take away or swap the program's own.
        {"sticky", 01777, 0, nullptr, std::nullopt},
        {"sticky-parent", 01777, 0, "korvane", std::nullopt},
        {"open", 0777, 0, nullptr, "{dir}: other users can write to it; run `chmod o-w {dir}`"},
        {"open-parent", 0777, 0, "korvane/deeper",
         "{dir}/korvane/deeper: other users can write to {dir}, which holds it; run `chmod o-w "
         "{dir}`"},
        {"theirs", 0755, other, nullptr,
         "{dir}: it is owned by uid 4242, not by you (root); make it yours (as root: `chown 0 "
         "{dir}`) or set KORVANE_CONFIG_DIR to a directory of your own"},
        // Made by them, so theirs to swap: the owner is named before the mode.
        {"theirs-open", 0777, other, nullptr,
         "{dir}: it is owned by uid 4242, not by you (root); make it yours (as root: `chown 0 "
         "{dir}`) or set KORVANE_CONFIG_DIR to a directory of your own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path made = make(c.name, c.mode, c.owner);
        const fs::path checked = c.below ? made / c.below : made;
        const auto result = check_config_directory(checked);
        if (!c.refusal) {
            EXPECT_TRUE(result) << result.error().text();
            continue;
        }
        std::string expected = "refusing to use the configuration directory " + *c.refusal;
        for (auto at = expected.find("{dir}"); at != std::string::npos;
             at = expected.find("{dir}")) {
            expected.replace(at, 5, made.string());
        }
        EXPECT_EQ(result.error(), CliError::unexpected(expected));
    }

    // A path that is not one shell word is quoted in the command.
    const fs::path odd = make(quoted, 0777);
    EXPECT_EQ(check_config_directory(odd).error().text(),
              "refusing to use the configuration directory " + odd.string() +
                  ": other users can write to it; run `chmod o-w '" + dir_.path().string() +
                  "/it'\\''s here'`");
}

TEST_F(TrustChecks, AFileIsTrustedWhenItIsTheUsersOrRoots) {
    struct stat status {};
    status.st_uid = 0;
    EXPECT_TRUE(check_config_file("/c/config.toml", status));
    status.st_uid = ::geteuid();
    EXPECT_TRUE(check_config_file("/c/config.toml", status));
    status.st_uid = test::kUnprivilegedUid;
    const uid_t me = ::geteuid();
    const std::string owners =
        me == 0 ? "you (root)" : "you (uid " + std::to_string(me) + ") or root";
    EXPECT_EQ(check_config_file("/c/config.toml.lock", status).error(),
              CliError::unexpected("refusing to use /c/config.toml.lock: it is owned by uid 4242, "
                                   "not by " +
                                   owners + "; remove it or make it yours (as root: `chown " +
                                   std::to_string(me) + " /c/config.toml.lock`)"));
}

}  // namespace
}  // namespace korvane::config
