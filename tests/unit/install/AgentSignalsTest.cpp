// The agent's cross-process signals: the session lock handed over through the stop flag, the
// flag itself, and the window's alive and stop files as the service judges them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/ManualClock.h"
#include "helpers/TempDir.h"
#include "install/AgentLock.h"
#include "platform/AgentStopFlag.h"
#include "platform/FileSystem.h"
#include "status/ProcessSignals.h"

namespace orv {
namespace {

// The session's runtime folder, pointed at a temporary one for the test's life.
class ScopedRuntimeFolder {
public:
    // Saves any earlier value, makes the folder with owner-only rights and points XDG_RUNTIME_DIR
    // at it.
    explicit ScopedRuntimeFolder(const std::string& path) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) old_ = old;
        ::mkdir(path.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    // Restores the earlier value, or removes the variable when there was none.
    ~ScopedRuntimeFolder() {
        if (old_.empty()) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    }

private:
    std::string old_;
};

class AgentLockTest : public ::testing::Test {
protected:
    // The log goes under dir/logs, so the lock's messages can be read back through Log().
    void SetUp() override { Logger::Init(dir / "logs"); }
    void TearDown() override { Logger::Reset(); }
    std::string Log() const { return test::ReadFileText(dir / ("logs/" + std::string(kLogFileName))); }

    test::TempDir dir;
    // Members are built in declaration order, so the runtime folder and the installed clock exist
    // before any test body runs.
    ScopedRuntimeFolder runtime{dir / "run"};
    ManualClock clock{platform::DateTime{2026, 12, 14, 9, 0, 0, 0}};
    platform::ScopedClock installed{clock};
    platform::AgentStopFlag flag{dir / "shared/agent-stop"};
};

// With no holder, the lock is taken on the first try, no stop is requested, and the tick stays at
// its starting 1000.
TEST_F(AgentLockTest, FreeLockIsTakenAtOnceWithoutAStopRequest) {
    platform::InstanceLock lock("OrvantisAudioAgent");
    EXPECT_TRUE(TakeAgentLock(lock, flag));
    EXPECT_FALSE(flag.IsSet());
    EXPECT_EQ(clock.TickMs(), 1000u);
}

// While the lock stays held, the new agent sets the stop flag and then gives up after 60000 ms on
// the manual tick, sixty attempts.
TEST_F(AgentLockTest, OlderAgentThatNeverGivesWayEndsTheNewOneAfterSixtyAttempts) {
    platform::InstanceLock older("OrvantisAudioAgent");
    ASSERT_EQ(older.TryAcquire(), platform::InstanceLock::Result::Acquired);
    platform::InstanceLock lock("OrvantisAudioAgent");
    EXPECT_FALSE(TakeAgentLock(lock, flag));
    EXPECT_TRUE(flag.IsSet());
    EXPECT_EQ(clock.TickMs() - 1000, 60000u);
    const std::string log = Log();
    // The first and last occurrence are at the same position, so the stop request is logged once
    // rather than on every attempt.
    EXPECT_EQ(log.find("Audio agent already running, requesting old agent stop"),
              log.rfind("Audio agent already running, requesting old agent stop"))
        << "logged once";
    EXPECT_NE(log.find("Audio agent mutex is still locked after stop request"), std::string::npos);
}

// No manual clock here, so the wait is real. WaitFor(0) returns at once. When the flag is already
// set, WaitFor returns true without waiting, and a Set from another thread 50 ms later ends the
// wait.
TEST(AgentStopFlagTest, SetResetAndAWaitThatSeesASetFromAnotherThread) {
    test::TempDir dir;
    const platform::AgentStopFlag flag(dir / "run/agent-stop");
    EXPECT_FALSE(flag.IsSet());
    EXPECT_FALSE(flag.WaitFor(0));
    ASSERT_TRUE(flag.Set());
    EXPECT_TRUE(flag.IsSet());
    EXPECT_TRUE(flag.WaitFor(60000)) << "already set: no wait";
    flag.Reset();
    EXPECT_FALSE(flag.IsSet());

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        flag.Set();
    });
    EXPECT_TRUE(flag.WaitFor(60000));
    setter.join();
}

TEST(AgentStopFlagTest, PlantedLinkOrPipeIsReplacedNeverFollowed) {
    test::TempDir dir;
    const std::string target = dir / "victim";
    test::WriteFile(target, "keep");
    platform::MakeDirectory(dir / "run");
    const platform::AgentStopFlag flag(dir / "run/agent-stop");
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "link");
        // Plants a pipe or a link to target at the flag's path.
        ASSERT_EQ(pipe ? ::mkfifo(flag.path().c_str(), 0666) : ::symlink(target.c_str(), flag.path().c_str()), 0);
        EXPECT_TRUE(flag.Set());
        EXPECT_TRUE(flag.IsSet());
        flag.Reset();
        // After Reset nothing is left at the path, not even the link itself.
        EXPECT_FALSE(platform::LinkStat(flag.path()));
    }
    EXPECT_EQ(test::ReadFileText(target), "keep");
}

// The flag's folder is shared with the group: whatever else is put at the flag's name (a folder
// full of files, a link, a pipe) is no stop request, which would end every agent at its start,
// and Reset clears it away without following a link inside it. Set puts the flag in its place.
TEST(AgentStopFlagTest, AnythingButAFileIsNoStopRequestAndIsClearedAway) {
    test::TempDir dir;
    const std::string victim = dir / "elsewhere/victim";
    const platform::AgentStopFlag flag(dir / "run/agent-stop");
    const struct {
        const char* name;
        std::function<void(const std::string& at)> plant;
    } cases[] = {
        {"folder with files and a link",
         [&](const std::string& at) {
             test::WriteFile(at + "/deep/er/file", "x");
             ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (at + "/deep/out").c_str()), 0);
         }},
        {"link to a folder", [&](const std::string& at) { ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), at.c_str()), 0); }},
        {"named pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(victim, "keep");
        platform::MakeDirectory(dir / "run");
        c.plant(flag.path());
        EXPECT_FALSE(flag.IsSet());
        EXPECT_FALSE(flag.WaitFor(0));
        // Reset reports OtherRemoved when something other than the flag was there, and Clear when
        // nothing was.
        EXPECT_EQ(flag.Reset(), platform::AgentStopFlag::Cleared::OtherRemoved);
        EXPECT_FALSE(platform::LinkStat(flag.path()));
        EXPECT_EQ(flag.Reset(), platform::AgentStopFlag::Cleared::Clear);

        c.plant(flag.path());
        // Set over a planted object leaves a regular file at the path, which IsSet then accepts.
        EXPECT_TRUE(flag.Set());
        EXPECT_TRUE(flag.IsSet());
        EXPECT_TRUE(platform::LinkStat(flag.path())->isRegular);
        EXPECT_EQ(flag.Reset(), platform::AgentStopFlag::Cleared::Clear);
        EXPECT_EQ(test::ReadFileText(victim), "keep");
    }
}

TEST(UiSignalsTest, AliveFileCountsForTwentySecondsAndNotFromTheFuture) {
    test::TempDir dir;
    ManualClock clock{platform::DateTime{2026, 12, 14, 9, 0, 0, 0}};
    platform::ScopedClock installed{clock};
    AppConfig config;
    config.cache_dir = dir / "cache";
    EXPECT_FALSE(IsUiAliveRecent(config)) << "no file";
    TouchUiAlive(config.cache_dir);
    const int64_t touched = clock.UtcNowMs();
    const struct {
        int64_t ageMs;
        bool alive;
    } cases[] = {{0, true}, {20000, true}, {20001, false}, {-1000, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::SetLastWriteTime(UiAlivePath(config.cache_dir), touched - c.ageMs));
        EXPECT_EQ(IsUiAliveRecent(config), c.alive) << c.ageMs;
    }
}

TEST(UiSignalsTest, StopFileIsMarkedAndCleared) {
    test::TempDir dir;
    AppConfig config;
    config.cache_dir = dir / "cache";
    EXPECT_FALSE(IsUiStopRequested(config));
    MarkUiStopRequested(config.cache_dir);
    EXPECT_TRUE(IsUiStopRequested(config));
    ClearUiStopRequested(config.cache_dir);
    EXPECT_FALSE(IsUiStopRequested(config));
}

}  // namespace
}  // namespace orv
