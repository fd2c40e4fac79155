/*
 * Runs the operator window once per session. If the instance lock is held elsewhere, a second
 * start sends a show request over a local socket to the first window. The first start builds the
 * QApplication, loads the system config, starts logging and asks for any deferred update. It then
 * builds the MainWindow with a serialized system service controller and listens on the socket for
 * later starts.
 */
#include "ui/WindowRole.h"

#include <memory>

#include <QApplication>

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "status/ProcessSignals.h"
#include "ui/MainWindow.h"
#include "ui/ServiceController.h"
#include "ui/ShowRequests.h"
#include "update/PendingUpdate.h"

namespace orv::ui {

namespace {

// An update staged to be applied when the window next starts is asked for now.
void RequestDeferredUpdate(const AppConfig& config) {
    if (!DeferredUpdateWaits(config)) return;
    RequestDeferredUpdateApply(config);
    Logger::Info("Deferred player update requested on UI launch");
}

}  // namespace

std::string WindowSocketPath() { return CombinePath(platform::InstanceLock::RuntimeFolder(), "window.sock"); }

bool RaiseRunningWindow() { return SendShowRequest(WindowSocketPath()); }

int RunWindow() {
    platform::InstanceLock lock("Orvantis.Ui");
    // Only HeldElsewhere turns this start into a raise; any other lock result still runs a window.
    if (lock.TryAcquire() == platform::InstanceLock::Result::HeldElsewhere) {
        RaiseRunningWindow();
        // Exits with 0 whether or not a running window answered the raise.
        return 0;
    }
    // QApplication keeps references to argc and argv, so they must live in this frame until exec
    // returns.
    int argc = 1;
    char name[] = "orvantis";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Closing hides the window into the tray; only the operator's stop ends the process.
    QApplication::setQuitOnLastWindowClosed(false);

    WindowOptions options;
    options.environment = ConfigEnvironment::System();
    const AppConfig config = AppConfig::Load(options.environment);
    Logger::Init(config.log_dir);
    // Comes after Logger::Init so that its log line is written.
    RequestDeferredUpdate(config);

    options.services = std::make_shared<SerializedServices>(MakeSystemServiceController(ExePath()));
    options.folders = platform::CurrentUserFolders();
    options.exePath = ExePath();
    options.administrator = platform::IsAdministrator();
    MainWindow window(config, options);
    QObject::connect(&window, &MainWindow::finished, &app, &QApplication::quit);

    // The listener and its reference to window live in this frame until exec returns.
    ShowRequestListener showRequests([&window] { window.Open(); });
    // A failure to listen is only logged; the window still runs, but later starts cannot raise it.
    if (!showRequests.Listen(WindowSocketPath())) {
        Logger::Error("Window could not listen for a second start at " + WindowSocketPath());
    }

    window.show();
    return app.exec();
}

}  // namespace orv::ui
