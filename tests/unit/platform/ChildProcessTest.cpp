#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "platform/Process.h"

namespace orv::platform {
namespace {

// The service logs the error of a window or agent it could not start, whichever step failed:
// in this process, or in the child before it ran the program.
TEST(ChildProcessTest, FailedStartTellsTheCause) {
    test::TempDir tmp;
    struct Case {
        const char* what;
        std::string exe;
        ChildProcess::Options options;
        int error;
    };
    ChildProcess::Options newSession;
    newSession.newSession = true;
    ChildProcess::Options missingFolder;
    missingFolder.workingDir = tmp / "missing";
    ChildProcess::Options pipedNewSession = newSession;
    pipedNewSession.pipeStdout = true;
    const std::vector<Case> cases = {
        {"a missing program", tmp / "missing", {}, ENOENT},
        {"a missing program in a new session", tmp / "missing", newSession, ENOENT},
        {"a missing working folder", "/bin/true", missingFolder, ENOENT},
        {"a folder as the program", tmp.path(), newSession, EACCES},
        {"piped output in a new session", "/bin/true", pipedNewSession, EINVAL},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        const auto started = child.Start(c.exe, {}, c.options);
        EXPECT_FALSE(started) << c.what;
        EXPECT_EQ(started.error(), c.error) << c.what;
        EXPECT_FALSE(child.running()) << c.what;
    }
}

TEST(ChildProcessTest, SecondStartWhileRunningIsRefused) {
    ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sleep", {"5"}, {}));
    const auto again = child.Start("/bin/true", {}, {});
    EXPECT_FALSE(again);
    EXPECT_EQ(again.error(), EBUSY);
    ASSERT_TRUE(child.Send(ChildProcess::Signal::Kill));
    EXPECT_TRUE(child.WaitFor(10000));
}

// The service gives an agent the player's group on top of its user's own: the program runs with
// exactly the groups it is given, whatever the account database says of that user.
TEST(ChildProcessTest, RunAsGivesTheProgramTheGroupsAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a program as another user";
    test::TempDir tmp;
    ChildProcess::Options options;
    options.runAs = ChildProcess::Identity{65534, 65534, {65534, 4242}};
    options.stdoutPath = tmp / "ids";
    ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "id -u; id -g; sed -n 's/^Groups:\\t*//p' /proc/self/status"}, options));
    ASSERT_EQ(child.WaitFor(10000), 0);
    std::istringstream out(test::ReadFileText(tmp / "ids"));
    std::string uid, gid, groupsLine;
    std::getline(out, uid);
    std::getline(out, gid);
    std::getline(out, groupsLine);
    EXPECT_EQ(uid, "65534");
    EXPECT_EQ(gid, "65534");
    std::istringstream groupWords(groupsLine);
    std::set<std::string> groups;
    for (std::string g; groupWords >> g;) groups.insert(g);
    EXPECT_EQ(groups, (std::set<std::string>{"4242", "65534"}));
}

TEST(ProcessTest, LookUpsGiveNoValueForWhatIsNotThere) {
    const auto self = ExecutablePath();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->front(), '/');
    EXPECT_TRUE(FindInPath("sh"));
    EXPECT_FALSE(FindInPath("orvantis-no-such-program"));
    EXPECT_FALSE(GetEnv("ORVANTIS_NO_SUCH_VARIABLE"));
}

}  // namespace
}  // namespace orv::platform
