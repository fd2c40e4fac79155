#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "helpers/Programs.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"

namespace orv {
namespace {

using test::TempDir;

// The window is a library built into the program and loaded from memory for the window role
// alone: a copy of the program, with nothing beside it, opens it and maps Qt.
TEST(WindowRole, LoadsTheWindowLibraryBuiltIntoTheProgram) {
    TempDir dir;
    const std::string exe = test::CopyProgramTo("orvantis", dir.path());
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "home");
    platform::ChildProcess window;
    platform::ChildProcess::Options options;
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (dir / "runtime"), "HOME=" + (dir / "home")};
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    ASSERT_TRUE(window.Start(exe, {}, options));
    const std::string maps = "/proc/" + std::to_string(window.pid()) + "/maps";
    bool loaded = false;
    for (int i = 0; i < 300 && !loaded && window.running(); ++i) {
        const std::string mapped = test::ReadFileText(maps);
        loaded = mapped.find("memfd:orvantis-window") != std::string::npos &&
                 mapped.find("libQt6Widgets") != std::string::npos;
        if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(loaded) << test::ReadFileText(dir / "err");
    EXPECT_TRUE(window.running()) << test::ReadFileText(dir / "err");
    window.Send(platform::ChildProcess::Signal::Kill);
    window.WaitFor(20000);
}

}  // namespace
}  // namespace orv
