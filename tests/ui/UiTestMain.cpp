#include <cstdlib>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

#include "helpers/TempDir.h"

// The window's tests need one application object for the whole run; without a display they
// draw offscreen, on a screen with room for the window and, beside it, a small one (1024 x 600)
// that a test may move the window to.
int main(int argc, char** argv) {
    orv::test::TempDir screens;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen") {
        const std::string config = screens / "screens.json";
        orv::test::WriteFile(config,
                             R"({"screens":[{"name":"main","x":0,"y":0,"width":1280,"height":1024,"logicalDpi":96},)"
                             R"({"name":"small","x":1280,"y":0,"width":1024,"height":600,"logicalDpi":96}]})");
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
