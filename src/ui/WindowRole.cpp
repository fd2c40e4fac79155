#include "ui/WindowRole.h"

#include <memory>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include "core/AppConfig.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "platform/Ini.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "status/ProcessSignals.h"
#include "ui/MainWindow.h"
#include "ui/ServiceController.h"

namespace orv::ui {

namespace {

constexpr int kRaiseWaitMs = 2000;
constexpr char kShowRequest[] = "show\n";

// An update staged to be applied when the window next starts is asked for now.
void RequestDeferredUpdate(const AppConfig& config) {
    const std::string pending = CombinePath(config.UpdatesDir(), "pending_update.ini");
    if (!FileExists(pending)) return;
    const std::string applyOn = IniReadString(pending, "update", "apply_on").value_or("immediate").substr(0, 63);
    if (ToLower(applyOn) != "next_ui_launch") return;
    RequestDeferredUpdateApply(config);
    Logger::Info("Deferred player update requested on UI launch");
}

}  // namespace

std::string WindowSocketPath() { return CombinePath(platform::InstanceLock::RuntimeFolder(), "window.sock"); }

bool RaiseRunningWindow() {
    // The socket's waits need an application object; a second start has none yet.
    int argc = 1;
    char name[] = "orvantis";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(WindowSocketPath()));
    if (!socket.waitForConnected(kRaiseWaitMs)) return false;
    socket.write(kShowRequest);
    const bool sent = socket.waitForBytesWritten(kRaiseWaitMs);
    socket.disconnectFromServer();
    return sent;
}

int RunWindow() {
    platform::InstanceLock lock("Orvantis.Ui");
    if (lock.TryAcquire() == platform::InstanceLock::Result::HeldElsewhere) {
        RaiseRunningWindow();
        return 0;
    }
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
    RequestDeferredUpdate(config);

    options.services = std::make_shared<SerializedServices>(MakeSystemServiceController(ExePath()));
    options.folders = platform::CurrentUserFolders();
    options.exePath = ExePath();
    options.administrator = platform::IsAdministrator();
    MainWindow window(config, options);
    QObject::connect(&window, &MainWindow::finished, &app, &QApplication::quit);

    // We hold the instance lock, so a socket left at the path is a dead window's.
    QLocalServer server;
    const QString socketPath = QString::fromStdString(WindowSocketPath());
    QLocalServer::removeServer(socketPath);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(socketPath)) Logger::Error("Window could not listen for a second start at " + WindowSocketPath());
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&server, &window] {
        while (QLocalSocket* client = server.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, &window, [client, &window] {
                if (client->readAll().contains("show")) window.Open();
            });
        }
    });

    window.show();
    const int code = app.exec();
    server.close();
    return code;
}

}  // namespace orv::ui
