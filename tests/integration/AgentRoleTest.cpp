// The real `orvantis --agent`: it stops on the shared stop flag, and a second agent of the same
// session makes the first give way and then runs itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "helpers/Programs.h"
#include "helpers/TempDir.h"
#include "platform/AgentStopFlag.h"
#include "platform/ChildProcess.h"

namespace orv {
namespace {

bool WaitUntil(const std::function<bool()>& done, int ms) {
    // Polls every 50 ms for up to ms milliseconds, then checks once more, so a condition that
    // turns true during the last sleep still counts.
    for (int waited = 0; waited < ms; waited += 50) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search picks up again one character after each hit, so overlapping occurrences are
    // counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class AgentRoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (platform::AgentStopFlag::SharedRunFolder()) {
            GTEST_SKIP() << "an installed player's /run/orvantis would carry the test's stop requests";
        }
        // The program is copied beside its INI, whose data_dir=data puts the log and the stop flag
        // under dir/data.
        exe = test::CopyProgramTo("orvantis", dir.path());
        test::WriteFile(dir / "Orvantis.ini", "[storage]\ndata_dir=data\n");
        ::mkdir((dir / "run").c_str(), 0700);
    }

    bool StartAgent(platform::ChildProcess& agent) const {
        platform::ChildProcess::Options options;
        // A private runtime folder and SDL's dummy audio driver let the agent run without the
        // user's session or any sound hardware.
        options.extraEnv = {"XDG_RUNTIME_DIR=" + (dir / "run"), "SDL_AUDIODRIVER=dummy"};
        return static_cast<bool>(agent.Start(exe, {"--agent"}, options));
    }
    std::string Log() const { return test::ReadFileText(dir / "data/logs/Orvantis.log"); }

    test::TempDir dir;
    std::string exe;
    // The test sets and reads this same file, so its path has to match the one the agent watches.
    const platform::AgentStopFlag flag{dir / "data/run/agent-stop"};
};

TEST_F(AgentRoleTest, StopFlagEndsTheAgentInOrder) {
    platform::ChildProcess agent;
    ASSERT_TRUE(StartAgent(agent));
    // Waiting for this line means the agent's start-up, which resets the flag, has already
    // happened when the test sets it.
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Scheduler waiting for point configuration") != std::string::npos; },
                          30000))
        << Log();
    EXPECT_FALSE(flag.IsSet()) << "reset at start";
    ASSERT_TRUE(flag.Set());
    EXPECT_EQ(agent.WaitFor(30000), 0);
    EXPECT_NE(Log().find("Scheduler stopped"), std::string::npos);
}

TEST_F(AgentRoleTest, SecondAgentMakesTheFirstGiveWayAndRuns) {
    platform::ChildProcess first;
    ASSERT_TRUE(StartAgent(first));
    // Waiting for the first start line makes sure the first agent holds its place before the
    // second one is launched.
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Audio agent started") == 1; }, 30000)) << Log();

    platform::ChildProcess second;
    ASSERT_TRUE(StartAgent(second));
    // The first agent should exit cleanly once the second one asks it to give way.
    EXPECT_EQ(first.WaitFor(30000), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Audio agent started") == 2; }, 30000)) << Log();
    const std::string log = Log();
    EXPECT_EQ(Count(log, "Audio agent already running, requesting old agent stop"), 1u);
    EXPECT_EQ(Count(log, "Audio agent mutex is still locked after stop request"), 0u);
    EXPECT_FALSE(flag.IsSet()) << "the new agent reset the request that stopped the old one";
    // WaitFor returning false means the second agent was still running after 1.5 s.
    EXPECT_FALSE(second.WaitFor(1500)) << "the second agent keeps running";

    ASSERT_TRUE(second.Send(platform::ChildProcess::Signal::Terminate));
    EXPECT_EQ(second.WaitFor(30000), 0);
}

}  // namespace
}  // namespace orv
