#include <gtest/gtest.h>

#include <cerrno>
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
