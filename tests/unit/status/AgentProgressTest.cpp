#include "status/AgentProgress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "helpers/ManualClock.h"
#include "helpers/SharedFolder.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

using test::TempDir;

uint64_t TickInFile(const std::string& dir) {
    const auto bytes = platform::ReadFile(AgentProgressPath(dir), 8);
    if (!bytes || bytes->size() != 8) return 0;
    uint64_t tick = 0;
    for (int i = 0; i < 8; ++i) tick |= uint64_t(static_cast<unsigned char>((*bytes)[size_t(i)])) << (8 * i);
    return tick;
}

TEST(AgentProgress, OnlyTheProgressThreadWritesAndAtMostEveryFiveSeconds) {
    TempDir dir;
    ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0}, 0, 50000000);
    platform::ScopedClock scoped(clock);
    std::thread([&] { UpdateAgentProgress(dir.path()); }).join();
    EXPECT_EQ(TickInFile(dir.path()), 0u) << "another thread proves nothing";

    SetAgentProgressThread();
    UpdateAgentProgress(dir.path());
    EXPECT_EQ(TickInFile(dir.path()), 50000000u);
    clock.Advance(4999);
    UpdateAgentProgress(dir.path());
    EXPECT_EQ(TickInFile(dir.path()), 50000000u);
    clock.Advance(1);
    UpdateAgentProgress(dir.path());
    EXPECT_EQ(TickInFile(dir.path()), 50005000u);
}

TEST(AgentProgress, HangIsJudgedFromTheLaterOfTickAndLaunch) {
    TempDir dir;
    ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0}, 0, 1000000);
    platform::ScopedClock scoped(clock);
    auto writeTick = [&](uint64_t tick) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i) bytes[size_t(i)] = char((tick >> (8 * i)) & 0xff);
        ASSERT_TRUE(platform::WriteFileAtomic(AgentProgressPath(dir.path()), bytes));
    };
    const uint64_t launch = 1000000;
    // No file: from the launch; exactly 180,000 ms is not yet hung.
    clock.Advance(180000);
    EXPECT_FALSE(AgentProgressExpired(dir.path(), launch));
    clock.Advance(1);
    EXPECT_TRUE(AgentProgressExpired(dir.path(), launch));
    // A tick from an earlier agent or from the future is ignored.
    writeTick(launch - 1);
    EXPECT_TRUE(AgentProgressExpired(dir.path(), launch));
    writeTick(clock.TickMs() + 1);
    EXPECT_TRUE(AgentProgressExpired(dir.path(), launch));
    writeTick(clock.TickMs() - 10);
    EXPECT_FALSE(AgentProgressExpired(dir.path(), launch));
}

// The service (root) reads the tick every 5 s in a folder the group writes. A member's link, at
// the tick or at the log folder, must not make it open what the link names: a device node there
// (a hardware watchdog) acts on being opened. Here a file stands for the device, with a fresh
// tick that would hide a hang if it were read.
TEST(AgentProgress, HangCheckNeverOpensWhatAMemberLinkedInItsPlace) {
    if (!test::RunningAsRoot()) GTEST_SKIP() << "planting another user's link needs root";
    struct Case {
        const char* name;
        std::function<void(const std::string& logs, const std::string& device)> plant;
    };
    const Case cases[] = {
        {"link at the tick file",
         [](const std::string& logs, const std::string& device) {
             test::MakeShared(logs);
             test::PlantMemberLink(device, AgentProgressPath(logs));
         }},
        {"link at the log folder",
         [](const std::string& logs, const std::string& device) {
             test::PlantMemberLink(std::filesystem::path(device).parent_path(), logs);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0}, 0, 1000000);
        platform::ScopedClock scoped(clock);
        const std::string data = dir / "data";
        const std::string logs = data + "/logs";
        const std::string device = dir / "dev/audio-agent-progress.tick";
        test::MakeShared(data);
        std::string bytes(8, '\0');
        const uint64_t fresh = 1000000 + 180000;
        for (int i = 0; i < 8; ++i) bytes[size_t(i)] = char((fresh >> (8 * i)) & 0xff);
        test::WriteFile(device, bytes);
        c.plant(logs, device);
        test::OpenWatch opens(device);
        ASSERT_TRUE(opens.ok());

        clock.Advance(181000);
        EXPECT_TRUE(AgentProgressExpired(logs, 1000000)) << "judged from the launch alone";
        EXPECT_EQ(opens.OpensSoFar(), 0);
    }
}

}  // namespace
}  // namespace orv
