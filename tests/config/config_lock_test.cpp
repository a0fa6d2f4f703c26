#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.hpp"
#include "config/profiles.hpp"
#include "config_env.hpp"
#include "fake_secret_store.hpp"
#include "support/test_run.hpp"
#include "util/unique_fd.hpp"

namespace korvane::config {
namespace {

class ConfigLock : public test::ConfigDirTest {
  protected:
    test::FakeKeychain keychain;
};

// Children that save profiles and rewrite file-stored credentials all at once: every change that
// reported success is in the file afterwards.
TEST_F(ConfigLock, ConcurrentChangesAreAllKept) {
    constexpr int kWriters = 8;
    constexpr int kRounds = 5;
    RawConfig seeded;
    for (int i = 0; i < kWriters; ++i) {
        auto& profile = seeded.profiles[fmt::format("s{}", i)];
        profile.instance = "acme";
        profile.credential_store = "file";
    }
    ASSERT_TRUE(save_config(env, seeded));

    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int i = 0; i < kWriters; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int j = 0; j < kRounds; ++j) {
                ProfileConfig profile;
                profile.instance = "acme";
                if (!save_profile(env, clock, fmt::format("c{}-{}", i, j), profile, false))
                    std::_Exit(1);
                StoredCredential token{StoredCredential::Bearer{fmt::format("v{}", j)}};
                if (!store_credential(env, clock, keychain.keychain, fmt::format("s{}", i), token))
                    std::_Exit(2);
            }
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    const RawConfig config = load_config(env).value();
    EXPECT_EQ(config.profiles.size(), static_cast<std::size_t>(kWriters * (kRounds + 1)));
    for (int i = 0; i < kWriters; ++i) {
        for (int j = 0; j < kRounds; ++j) {
            EXPECT_TRUE(config.profiles.contains(fmt::format("c{}-{}", i, j))) << i << " " << j;
        }
        const auto& stored = config.profiles.at(fmt::format("s{}", i)).credential;
        EXPECT_EQ(stored,
                  (StoredCredential{StoredCredential::Bearer{fmt::format("v{}", kRounds - 1)}}))
            << i;
    }
    EXPECT_TRUE(temp_files().empty());
}

// Where there is no directory yet, only a change that saves creates anything.
TEST_F(ConfigLock, NothingIsCreatedUntilAChangeIsSaved) {
    const auto root = dir / "not";
    env.set("KORVANE_CONFIG_DIR", (root / "yet").string());
    EXPECT_EQ(remove_profile(env, clock, "work").value(), false);
    EXPECT_EQ(use_profile(env, clock, "work").error(),
              CliError::not_found("config profile 'work'. Available: none defined"));
    EXPECT_EQ(delete_stored_credential(env, clock, keychain.keychain, "work").error(),
              CliError::not_found("config profile 'work'"));
    EXPECT_FALSE(std::filesystem::exists(root));

    ASSERT_TRUE(use_profile(env, clock, "default"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root / "yet"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.toml", "config.toml.lock"}));
    struct stat st {};
    ASSERT_EQ(::stat((root / "yet" / "config.toml.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(load_config(env).value().active_profile, "default");
}

// A change that must be saved where the directory is missing is made again on what is on disk
// once the lock is held, so a file that appeared in between is changed, not replaced.
TEST_F(ConfigLock, AChangeInAMissingDirectoryIsMadeAgainOnWhatAppeared) {
    env.set("KORVANE_CONFIG_DIR", (dir / "late").string());
    int calls = 0;
    ASSERT_TRUE(update_config(env, clock, [&](RawConfig& config) -> Result<bool> {
        if (++calls == 1) {
            EXPECT_EQ(config, RawConfig{});
            std::filesystem::create_directory(dir / "late");
            testing::write_file(dir / "late" / "config.toml", "[profiles.other]\n");
        }
        config.active_profile = "mine";
        return true;
    }));
    EXPECT_EQ(calls, 2);
    RawConfig expected;
    expected.active_profile = "mine";
    expected.profiles["other"] = {};
    EXPECT_EQ(load_config(env).value(), expected);
}

// The lock file is only ever a plain file of ours; anything else there is reported at once.
TEST_F(ConfigLock, ALockPathThatIsNotAPlainFileIsReported) {
    write_config("[default]\n");
    const auto lock = config_lock_path(env);
    ASSERT_EQ(lock, dir / "config.toml.lock");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "not a regular file"},
        {"directory", [&] { std::filesystem::create_directory(lock); },
         "Is a directory (os error 21)"},
        {"link", [&] { std::filesystem::create_symlink(dir / "elsewhere", lock); },
         "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(lock);
        c.make();
        EXPECT_EQ(use_profile(env, clock, "default").error(),
                  CliError::unexpected("failed to lock " + lock.string() + ": " + c.cause))
            << c.what;
        EXPECT_EQ(read_config(), "[default]\n") << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

// A steady clock that moves a second on at every reading, so that a wait counted on it runs out
// at once.
class HurriedClock final : public util::Clock {
  public:
    [[nodiscard]] util::SteadyTime now() const override {
        return start_ + std::chrono::seconds(readings_++);
    }
    [[nodiscard]] util::CalendarTime calendar_now() const override {
        return system_.calendar_now();
    }

  private:
    util::SystemClock system_;
    util::SteadyTime start_ = system_.now();
    mutable int readings_ = 0;
};

// The wait for a lock that another holder keeps ends by the run's clock, with the change not made.
TEST_F(ConfigLock, ALockHeldPastThePatienceIsReported) {
    write_config("[default]\n");
    ASSERT_TRUE(use_profile(env, clock, "default"));
    const std::string before = read_config();
    const auto lock = config_lock_path(env);
    util::UniqueFd held(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    HurriedClock hurried;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(remove_profile(env, hurried, "default").error(),
              CliError::unexpected("failed to lock " + lock.string() +
                                   ": another process has held it for over 5 seconds"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(read_config(), before);

    held.reset();
    EXPECT_EQ(remove_profile(env, hurried, "default").value(), false);
}

// Refreshes of one profile wait for each other; those of other profiles do not, and share the
// one lock file, which stays empty.
TEST_F(ConfigLock, RefreshesOfOneProfileTakeTurns) {
    write_config("[default]\n");
    testing::TestRun run;
    auto held = lock_profile_refresh(env, run.waiter, run.signals, "work");
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_TRUE(held->held());
    const auto other = lock_profile_refresh(env, run.waiter, run.signals, "other");
    ASSERT_TRUE(other) << other.error().display();
    EXPECT_TRUE(other->held());

    HurriedClock hurried;
    const util::Waiter hurried_waiter(hurried);
    const auto lock = refresh_lock_path(env);
    ASSERT_EQ(lock, dir / "config.toml.oauth-refresh.lock");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lock_profile_refresh(env, hurried_waiter, run.signals, "work").error(),
              CliError::unexpected("failed to lock " + lock.string() +
                                   ": another process has held it for over 60 seconds"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // A turn that comes within the patience is taken.
    auto releasing = std::async(std::launch::async, [held = std::move(*held)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held = RefreshLock();
    });
    const auto next = lock_profile_refresh(env, run.waiter, run.signals, "work");
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_TRUE(next->held());
    releasing.get();
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Ctrl-C ends the wait for another run's refresh.
TEST_F(ConfigLock, AStopEndsTheWaitForARefresh) {
    write_config("[default]\n");
    testing::TestRun run;
    const auto held = lock_profile_refresh(env, run.waiter, run.signals, "work");
    ASSERT_TRUE(held && held->held());
    // A Ctrl-C that comes before the wait watches for it is not the process's end: the outer
    // watch holds it. It is pressed until the wait has ended, whenever the wait begins.
    auto outer = run.signals.watch_stops();
    ASSERT_TRUE(outer);
    auto waiting = std::async(std::launch::async, [&] {
        return lock_profile_refresh(env, run.waiter, run.signals, "work");
    });
    while (waiting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    }
    const auto stopped = waiting.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().stop(), util::Stop::by_signal(SIGINT));
}

// A logout or a sign-in holds off a refresh that starts while it changes the credential, even
// where no refresh has ever run: the refresh must read the credential only once it is changed.
TEST_F(ConfigLock, AHoldOffBeforeAnyRefreshStillHoldsOffTheFirst) {
    write_config("[default]\n");
    testing::TestRun run;
    ASSERT_FALSE(std::filesystem::exists(refresh_lock_path(env)));
    const auto holding = hold_off_profile_refresh(env, run.waiter, run.signals, "work");
    ASSERT_TRUE(holding) << holding.error().display();
    EXPECT_TRUE(holding->held());

    HurriedClock hurried;
    const util::Waiter hurried_waiter(hurried);
    EXPECT_EQ(lock_profile_refresh(env, hurried_waiter, run.signals, "work").error(),
              CliError::unexpected("failed to lock " + refresh_lock_path(env).string() +
                                   ": another process has held it for over 60 seconds"));
}

// Where no lock file can be made the refresh goes on alone; what stands in its place and is not
// a plain file is reported.
TEST_F(ConfigLock, WhereNoRefreshLockCanBeHad) {
    testing::TestRun run;
    env.set("KORVANE_CONFIG_DIR", (dir / "missing").string());
    const auto alone = lock_profile_refresh(env, run.waiter, run.signals, "work");
    ASSERT_TRUE(alone) << alone.error().display();
    EXPECT_FALSE(alone->held());

    env.set("KORVANE_CONFIG_DIR", dir.path().string());
    const auto lock = refresh_lock_path(env);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_EQ(lock_profile_refresh(env, run.waiter, run.signals, "work").error(),
              CliError::unexpected("failed to lock " + lock.string() + ": not a regular file"));
}

}  // namespace
}  // namespace korvane::config
