// Shows the real window with a prepared player and saves what the screen shows of it as PNG:
//   orvantis-window-shot connected|fresh|small OUT.png
// Run under an X server (Xvfb); the layout test and the README's pictures come from it.
// "small" is the connected window on a screen too small for it: the keyboard's focus goes to the
// stop button, and OUT.png is the whole screen then, with the button's own picture beside it in
// OUT.png.button.png.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QPushButton>
#include <QTest>

#include "UiFixtures.h"
#include "core/Paths.h"
#include "status/RuntimeStatus.h"

using namespace orv;

namespace {

void PrepareConnected(const test::UiSandbox& sandbox, const AppConfig& config, test::FakeServices& services) {
    services.SetInstalled(true);
    services.SetRunning(true);
    for (int i = 1; i <= 42; ++i) test::WriteFile(config.CategoryDir("music") + "/track" + std::to_string(i) + ".mp3", "");
    test::WriteFile(config.cache_dir + "/playlist_tomorrow.xml", "<Playlist/>");
    RuntimeStatus status;
    status.SetStatusFile(config.RuntimeStatusPath());
    status.SetPoint("123456789", "Кофейня на Садовой");
    status.SetConnection(true);
    status.SetCacheStats(42, 182ull << 30, 734ull << 20, 10ull << 30, true);
    status.SetPlayback("playing", "Утренний джаз 03.mp3");
    (void)sandbox;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvantis-window-shot connected|fresh OUT.png\n");
        return 2;
    }
    const std::string scenario = argv[1];
    QApplication app(argc, argv);
    test::UiSandbox sandbox;
    auto services = std::make_shared<test::FakeServices>();
    AppConfig config;
    if (scenario == "connected" || scenario == "small") {
        config = sandbox.Config(
            "[playout]\nstation_id=123456789\nplayer_password=7654321\nplayer_session_id=S1\n[system]\nautostart=1\n");
        PrepareConnected(sandbox, config, *services);
    } else if (scenario == "fresh") {
        services->SetInstalled(false);
        config = sandbox.Config();
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    ui::WindowOptions options = sandbox.Options(services);
    options.trayAvailable = [] { return false; };
    ui::MainWindow window(config, options);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 20000)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    window.UpdateInfo();
    QTest::qWait(300);
    if (scenario == "small") {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window, 20000)) {
            std::fprintf(stderr, "the window did not become active\n");
            return 1;
        }
        auto* stop = window.findChild<QPushButton*>(QStringLiteral("stopButton"));
        stop->setFocus(Qt::TabFocusReason);
        QTest::qWait(300);
        const QPixmap screen = window.screen()->grabWindow(0);
        const QString out = QString::fromLocal8Bit(argv[2]);
        if (!screen.save(out, "PNG") || !stop->grab().save(out + QStringLiteral(".button.png"), "PNG")) {
            std::fprintf(stderr, "could not write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const QPixmap shot = window.screen()->grabWindow(0, origin.x(), origin.y(), window.width(), window.height());
    if (!shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
