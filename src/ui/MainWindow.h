#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QImage>
#include <QWidget>

#include "core/AppConfig.h"
#include "status/RuntimeStatus.h"
#include "ui/Autostart.h"
#include "ui/ConnectFlow.h"
#include "ui/HealthCheck.h"
#include "ui/ServiceController.h"
#include "ui/StatusPanel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSystemTrayIcon;
class QTimer;

namespace orv::ui {

class ConnectButton;
class WindowLink;

// What the window works against; tests substitute the services, folders and the question.
struct WindowOptions {
    std::shared_ptr<ServiceController> services;
    // Where the configuration comes from; loaded again once the services are installed.
    ConfigEnvironment environment;
    platform::UserFolders folders;
    std::string exePath;
    bool administrator = false;
    // Asks before stop and close; true for a yes. Empty: a message box asks.
    std::function<bool(QWidget* window)> confirmStop;
    // Whether the desktop shows tray icons; empty: ask Qt.
    std::function<bool()> trayAvailable;
};

// The operator window. Everything here runs on the window's thread; workers reach it only
// through its link.
//
// The two workers touch nothing else of the window: the connect worker uses the service
// controller, `status_`, `entries_`, `cancel_` and the environment (all safe from its thread)
// and posts its reports through `link_`; the restart worker calls the service controller's Start
// and posts its end. The destructor joins both before any of these goes away.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    MainWindow(AppConfig config, WindowOptions options);
    ~MainWindow() override;

    // The commands, as the controls and the tray menu give them.
    void Connect();
    void AutostartClicked();
    void Open();
    void ExitFromTray();
    void StopClicked();

    // Rebuilds the status panel; also proves the window alive and checks the service's health.
    void UpdateInfo();

    bool HasSavedCredentials() const;
    bool connecting() const { return connecting_; }
    bool closing() const { return closing_; }
    bool trayAdded() const { return tray_ != nullptr; }
    bool measuring() const { return measuring_; }
    bool restarting() const { return restarting_; }
    const AppConfig& config() const { return config_; }
    QMenu* trayMenu() const { return trayMenu_; }

signals:
    // The window is gone for good: the operator stopped playback.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class PostingSink;

    void CreateControls();
    // Sizes the window to its screen's free area: the whole page when it fits, else as much as
    // fits, the rest scrolled to.
    void FitToScreen();
    // Adds the tray icon once the desktop shows a tray; true when it is there.
    bool AddTrayIcon();
    // The agent's status file while the agent keeps it current and it says what plays.
    std::optional<RuntimeSnapshot> CurrentAgentStatus();
    // At most once a minute, off the window's thread.
    void MeasureCacheIfDue(uint64_t nowTickMs);
    void MeasuringFinished(CacheFigures figures);
    void FocusAfterConnect();
    void SetHint(const QString& text);
    void ApplyConfig(AppConfig config);
    void StopAndClose();
    void ConnectFinished();
    void RestartFinished(bool started);
    void JoinWorkers();

    AppConfig config_;
    WindowOptions options_;
    std::shared_ptr<RuntimeStatus> status_;
    std::string authUrl_;
    Contacts contacts_;
    DesktopEntries entries_;
    HealthCheckGate healthCheck_;
    ConnectCancel cancel_;
    std::shared_ptr<WindowLink> link_;
    std::thread connectThread_;
    std::thread restartThread_;
    std::thread measureThread_;
    bool connecting_ = false;
    bool restarting_ = false;
    bool measuring_ = false;
    bool closing_ = false;
    ConnectField failedField_ = ConnectField::None;
    bool servicesTried_ = false;  // by the connect under way
    std::optional<bool> runningSeen_;
    // As last known: a manager that cannot be asked changes nothing.
    ServiceController::Installation installation_ = ServiceController::Installation::NotInstalled;
    std::optional<CacheFigures> figures_;
    std::optional<uint64_t> measuredTickMs_;
    std::optional<bool> agentCurrent_;  // as last logged
    bool screenWatched_ = false;

    QImage artwork_;
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QLineEdit* pointIdEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    ConnectButton* connectButton_ = nullptr;
    QCheckBox* autostartCheck_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QPlainTextEdit* statusPanel_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QTimer* timer_ = nullptr;
    QTimer* trayWatch_ = nullptr;
};

// A message box with the stop question; true for a yes.
bool AskStopConfirmation(QWidget* window);

}  // namespace orv::ui
