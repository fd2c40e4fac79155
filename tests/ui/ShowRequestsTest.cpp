// A second start asks the running window to show itself over the session's local socket.
#include <gtest/gtest.h>

#include "helpers/TempDir.h"
#include "ui/ShowRequests.h"
#include "ui/UiFixtures.h"

namespace orv::ui {
namespace {

TEST(ShowRequestsTest, ASecondStartReachesTheRunningWindowAndALeftoverSocketIsReplaced) {
    test::TempDir dir;
    const std::string path = dir / "window.sock";
    EXPECT_FALSE(SendShowRequest(path)) << "no window listens yet";

    int shown = 0;
    test::WriteFile(path, "");  // what a window that died may leave at the path
    ShowRequestListener running([&shown] { ++shown; });
    ASSERT_TRUE(running.Listen(path));
    for (int request = 1; request <= 2; ++request) {
        ASSERT_TRUE(SendShowRequest(path));
        EXPECT_TRUE(test::WaitFor([&] { return shown == request; })) << "request " << request;
    }
}

}  // namespace
}  // namespace orv::ui
