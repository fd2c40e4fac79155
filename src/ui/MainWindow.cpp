#include "ui/MainWindow.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "schedule/Playlist.h"
#include "server/PointAuth.h"
#include "status/AgentProgress.h"
#include "status/ProcessSignals.h"
#include "ui/ConnectButton.h"
#include "ui/Drawing.h"
#include "ui/WindowLayout.h"
#include "ui/WindowLink.h"

namespace orv::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(const char* text) { return QString::fromUtf8(text); }
QRect ToRect(const Box& b) { return QRect(b.x, b.y, b.w, b.h); }
QRect ToRect(const Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// Controls draw dark on white, like the cards they sit on.
void PaintOnWhite(QWidget* widget) {
    QPalette palette = widget->palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) palette.setColor(role, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, ToColor(kMainText));
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

template <typename W>
W* Place(W* widget, const char* name, const Box& box, const QFont& font) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(ToRect(box));
    widget->setFont(font);
    PaintOnWhite(widget);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* text, const char* name, const Box& box, const QFont& font) {
    auto* label = Place(new QLabel(Q(text), parent), name, box, font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Colours the panel's line that reads `line` exactly; the rest keeps the panel's own colour.
void ColourLine(QPlainTextEdit* panel, const QString& line, Rgb colour) {
    for (QTextBlock block = panel->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text() != line) continue;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(ToColor(colour));
        cursor.mergeCharFormat(format);
        return;
    }
}

// How often the window looks again for a tray that was not there.
constexpr int kTrayWatchMs = 3000;
// How often the window measures the cache itself while the agent's file does not say.
constexpr uint64_t kMeasureEveryMs = 60000;

// The drawn page: background, cards, artwork and texts, with the controls on it; and the focus
// mark of the controls whose style draws none (the status panel, the check box, the stop button).
class WindowPage final : public QWidget {
public:
    WindowPage(const QImage& artwork, QWidget* parent) : QWidget(parent), artwork_(artwork) {
        setFixedSize(kClientWidth, kClientHeight);
    }
    void AddRinged(QWidget* widget) { ringed_.push_back(widget); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ToColor(kBackground));
        for (const Box& card : kCards) FillRoundRect(painter, ToRect(card), kCardCorner, kCardFill, kCardBorder);
        if (!artwork_.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(ToRect(kArtworkBox), artwork_);
        }

        painter.setPen(ToColor(kMainText));
        painter.setFont(MakeFont(kTitleFontPx, QFont::DemiBold));
        for (const DrawnText& title : kTitles) {
            painter.drawText(ToRect(title.rect), Qt::AlignLeft | Qt::AlignTop, Q(title.text));
        }

        painter.setPen(ToColor(kSecondaryText));
        painter.setFont(MakeFont(kSecondaryFontPx, QFont::Normal));
        painter.drawText(ToRect(kTagline.rect), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Q(kTagline.text));
        painter.drawText(ToRect(kDescription.rect), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         Q(kDescription.text));
        painter.drawText(ToRect(kVersionRect), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                         Q(std::string(kVersionPrefix) + kPlayerVersion));

        for (const QWidget* widget : ringed_) {
            if (!widget->hasFocus()) continue;
            QRect box = widget->geometry();
            // A check box's box is wider than what it shows, and runs under the hint beside it.
            if (qobject_cast<const QCheckBox*>(widget)) box.setWidth(std::min(box.width(), widget->sizeHint().width() + 4));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(ToColor(kAccent), kFocusRingWidth));
            painter.setBrush(Qt::NoBrush);
            const int gap = kFocusRingGap;
            painter.drawRoundedRect(QRectF(box.adjusted(-gap, -gap, gap, gap)), 6, 6);
        }
    }

private:
    const QImage& artwork_;
    std::vector<const QWidget*> ringed_;
};

}  // namespace

// Hands the connect worker's reports to the window's thread.
class MainWindow::PostingSink final : public ConnectSink {
public:
    PostingSink(std::shared_ptr<WindowLink> link, MainWindow* window) : link_(std::move(link)), window_(window) {}
    void SetHint(const std::string& text) override {
        link_->Post([w = window_, t = Q(text)] { w->SetHint(t); });
    }
    void SetContacts(const Contacts& contacts) override {
        link_->Post([w = window_, contacts] { w->contacts_ = contacts; });
    }
    void SetConfig(const AppConfig& config) override {
        link_->Post([w = window_, config] { w->ApplyConfig(config); });
    }
    void SetButtonText(const std::string& text) override {
        link_->Post([w = window_, t = Q(text)] { w->connectButton_->setText(t); });
    }
    void RefreshPanel() override {
        link_->Post([w = window_] { w->UpdateInfo(); });
    }
    void MarkFailedField(ConnectField field) override {
        link_->Post([w = window_, field] { w->failedField_ = field; });
    }
    void ServicesTried() override {
        link_->Post([w = window_] { w->servicesTried_ = true; });
    }

private:
    std::shared_ptr<WindowLink> link_;
    MainWindow* window_;
};

bool AskStopConfirmation(QWidget* window) {
    QMessageBox box(QMessageBox::NoIcon, Q(text::kConfirmTitle), Q(text::kConfirmQuestion),
                    QMessageBox::Yes | QMessageBox::No, window);
    box.setInformativeText(Q(text::kConfirmDetails));
    box.button(QMessageBox::Yes)->setText(Q(text::kYes));
    box.button(QMessageBox::No)->setText(Q(text::kNo));
    return box.exec() == QMessageBox::Yes;
}

MainWindow::MainWindow(AppConfig config, WindowOptions options)
    : config_(std::move(config)),
      options_(std::move(options)),
      status_(std::make_shared<RuntimeStatus>()),
      authUrl_(AuthUrlFromPlaylistUrl(config_.playlist_url)),
      entries_(options_.folders, options_.exePath),
      link_(std::make_shared<WindowLink>(this)) {
    setWindowTitle(Q(kWindowTitle));
    setMaximumSize(kClientWidth, kClientHeight);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToColor(kBackground));
    setPalette(palette);
    const QIcon icon(QStringLiteral(":/orvantis/icon.png"));
    if (!icon.isNull()) setWindowIcon(icon);
    artwork_.load(QStringLiteral(":/orvantis/artwork.png"));

    status_->SetPoint(config_.station_id, config_.point_name);
    // Opening the window resumes playback after an operator's stop.
    ClearUiStopRequested(config_.cache_dir);
    CreateControls();
    FitToScreen();
    if (!AddTrayIcon()) {
        // A window started with the session often comes before the panel's tray.
        trayWatch_ = new QTimer(this);
        connect(trayWatch_, &QTimer::timeout, this, [this] {
            if (AddTrayIcon()) trayWatch_->stop();
        });
        trayWatch_->start(kTrayWatchMs);
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        page_->update();
        // The page itself parks the focus during a connect: scrolling to it would jump to its centre.
        if (now && now != page_ && page_->isAncestorOf(now)) {
            scroll_->ensureWidgetVisible(now, kFocusRingGap * 2, kFocusRingGap * 2);
        }
    });

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &MainWindow::UpdateInfo);
    timer_->start(1000);
    UpdateInfo();

    // A connect made without the server saved no session: try the server again at once.
    if (HasSavedCredentials() && config_.player_session_id.empty()) {
        SetHint(Q(text::kReconnecting));
        QMetaObject::invokeMethod(this, &MainWindow::Connect, Qt::QueuedConnection);
    }
}

MainWindow::~MainWindow() {
    // The controls go before the window does, and their focus with them.
    if (qApp) disconnect(qApp, nullptr, this, nullptr);
    cancel_.Cancel({});
    link_->Cut();
    // The workers use the window's members until they end; nothing they post arrives any more.
    JoinWorkers();
    platform::RemoveFile(UiAlivePath(config_.cache_dir));
}

void MainWindow::JoinWorkers() {
    if (connectThread_.joinable()) connectThread_.join();
    if (restartThread_.joinable()) restartThread_.join();
    if (measureThread_.joinable()) measureThread_.join();
}

void MainWindow::CreateControls() {
    const QFont textFont = MakeFont(kTextFontPx, QFont::Normal);
    const QFont accentFont = MakeFont(kTextFontPx, QFont::DemiBold);

    auto* page = new WindowPage(artwork_, this);
    page->setObjectName(QStringLiteral("page"));
    page_ = page;
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrollArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(page_);
    scroll_->viewport()->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    QWidget* const parent = page_;

    MakeLabel(parent, text::kPointIdLabel, "pointIdLabel", kPointIdLabelBox, textFont);
    pointIdEdit_ = Place(new QLineEdit(Q(config_.station_id), parent), "pointIdEdit", kPointIdEditBox, textFont);
    MakeLabel(parent, text::kPasswordLabel, "passwordLabel", kPasswordLabelBox, textFont);
    // Never filled in: an empty field means the saved password.
    passwordEdit_ = Place(new QLineEdit(parent), "passwordEdit", kPasswordEditBox, textFont);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    connect(pointIdEdit_, &QLineEdit::returnPressed, this, &MainWindow::Connect);
    connect(passwordEdit_, &QLineEdit::returnPressed, this, &MainWindow::Connect);

    connectButton_ = new ConnectButton(Q(text::kConnect), parent);
    connectButton_->setObjectName(QStringLiteral("connectButton"));
    connectButton_->setGeometry(ToRect(kConnectButtonBox));
    connectButton_->setFont(accentFont);
    connect(connectButton_, &QAbstractButton::clicked, this, &MainWindow::Connect);

    autostartCheck_ = Place(new QCheckBox(Q(text::kAutostart), parent), "autostartCheck", kAutostartBox, textFont);
    autostartCheck_->setChecked(InitialAutostartChecked(config_, entries_));
    connect(autostartCheck_, &QCheckBox::clicked, this, &MainWindow::AutostartClicked);

    hintLabel_ = MakeLabel(parent, text::kInitialHint, "hintLabel", kHintBox, accentFont);
    hintLabel_->setWordWrap(true);
    // The commands in the hints are there to be copied.
    hintLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    statusPanel_ = Place(new QPlainTextEdit(parent), "statusPanel", kStatusPanelBox, textFont);
    statusPanel_->setReadOnly(true);
    statusPanel_->setFrameShape(QFrame::NoFrame);
    // The keyboard scrolls and selects in it too; the page marks it while it has the focus.
    statusPanel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    statusPanel_->setFocusPolicy(Qt::StrongFocus);
    page->AddRinged(statusPanel_);

    stopButton_ = Place(new QPushButton(Q(text::kStop), parent), "stopButton", kStopButtonBox, textFont);
    stopButton_->setAutoFillBackground(false);
    connect(stopButton_, &QPushButton::clicked, this, &MainWindow::StopClicked);
    page->AddRinged(autostartCheck_);
    page->AddRinged(stopButton_);
}

void MainWindow::FitToScreen() {
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    // Before the first show the frame is not known yet: the drawing's frame stands for it.
    const QSize frame = isVisible() && frameGeometry().size() != size()
                            ? frameGeometry().size() - size()
                            : QSize(kFrameWidth - kClientWidth, kFrameHeight - kClientHeight);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    int height = std::min(kClientHeight, room.height() - frame.height());
    int width = kClientWidth + (height < kClientHeight ? scrollBar : 0);
    width = std::min(width, room.width() - frame.width());
    if (width < kClientWidth && height >= kClientHeight) height = std::min(kClientHeight + scrollBar, room.height() - frame.height());
    width = std::max(width, 200);
    height = std::max(height, 200);
    setMaximumSize(std::max(width, kClientWidth), std::max(height, kClientHeight));
    resize(width, height);
    // A window placed partly off its screen comes back inside it.
    if (isVisible()) {
        QRect placed = frameGeometry();
        if (!room.contains(placed)) {
            placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() - placed.width() + 1)));
            placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() - placed.height() + 1)));
            move(placed.topLeft());
        }
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!screenWatched_ && windowHandle()) {
        screenWatched_ = true;
        const auto watch = [this](QScreen* screen) {
            if (screen) connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::FitToScreen, Qt::UniqueConnection);
            FitToScreen();
        };
        connect(windowHandle(), &QWindow::screenChanged, this, watch);
        watch(windowHandle()->screen());
    } else {
        FitToScreen();
    }
}

bool MainWindow::AddTrayIcon() {
    if (tray_) return true;
    const bool available =
        options_.trayAvailable ? options_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!available) return false;
    QIcon icon = windowIcon();
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setToolTip(Q(kWindowTitle));
    trayMenu_ = new QMenu(this);
    connect(trayMenu_->addAction(Q(text::kTrayOpen)), &QAction::triggered, this, &MainWindow::Open);
    trayMenu_->addSeparator();
    connect(trayMenu_->addAction(Q(text::kTrayExit)), &QAction::triggered, this, &MainWindow::ExitFromTray);
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) Open();
    });
    tray_->show();
    return true;
}

bool MainWindow::HasSavedCredentials() const {
    return IsDigits(config_.station_id, 9) && IsDigits(config_.player_password, 7);
}

void MainWindow::SetHint(const QString& text) { hintLabel_->setText(text); }

void MainWindow::ApplyConfig(AppConfig config) {
    if (config.cache_dir != config_.cache_dir) {
        // An alive file nobody touches any more would tell of a window long gone.
        platform::RemoveFile(UiAlivePath(config_.cache_dir));
        if (closing_) MarkUiStopRequested(config.cache_dir);
    }
    // The log follows where this session may write; a new group membership needs a new sign-in.
    if (config.log_dir != config_.log_dir && Logger::LogDir() == config_.log_dir) {
        if (platform::IsWritableDirectory(config.log_dir)) {
            Logger::Init(config.log_dir);
        } else {
            Logger::Info("UI log stays in " + config_.log_dir + " until the next sign-in: " + config.log_dir +
                         " is not writable for this session yet");
        }
    }
    config_ = std::move(config);
}

void MainWindow::Connect() {
    if (connecting_ || closing_) return;
    connecting_ = true;
    failedField_ = ConnectField::None;
    servicesTried_ = false;
    // A disabled button hands its focus on to the next control, where a second key press would
    // change something else: the page holds it until the connect ends.
    if (connectButton_->hasFocus()) page_->setFocus(Qt::OtherFocusReason);
    connectButton_->setEnabled(false);
    SetHint(Q(text::kCheckingAccess));
    // The previous worker has posted its end already; at most its return is left.
    if (connectThread_.joinable()) connectThread_.join();

    ConnectRequest request;
    request.pointId = pointIdEdit_->text().toStdString();
    request.password = passwordEdit_->text().toStdString();
    request.autostart = autostartCheck_->isChecked();
    request.administrator = options_.administrator;
    request.config = config_;
    request.authUrl = authUrl_;
    request.exePath = options_.exePath;
    try {
        connectThread_ = std::thread([this, request = std::move(request)] {
            PostingSink sink(link_, this);
            ConnectContext context{sink, *options_.services, *status_, entries_, cancel_, options_.environment};
            StartPlayer(request, context);
            link_->Post([this] { ConnectFinished(); });
        });
    } catch (const std::system_error&) {
        Logger::Error("Could not start the connect worker");
        connecting_ = false;
        connectButton_->setEnabled(true);
        SetHint(Q(text::kConnectNotStarted));
    }
}

void MainWindow::ConnectFinished() {
    if (connectThread_.joinable()) connectThread_.join();
    connecting_ = false;
    connectButton_->setEnabled(true);
    // The connect tried the services itself and said why they do not run. One that ended before
    // them (a refused password, say) tried nothing.
    if (servicesTried_) healthCheck_.ConnectEnded(options_.services->IsRunning(), platform::CurrentClock().TickMs());
    FocusAfterConnect();
    UpdateInfo();
}

void MainWindow::FocusAfterConnect() {
    QLineEdit* field = failedField_ == ConnectField::PointId   ? pointIdEdit_
                       : failedField_ == ConnectField::Password ? passwordEdit_
                                                                : nullptr;
    if (field) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        return;
    }
    const QWidget* focused = QApplication::focusWidget();
    if (!focused || focused == page_ || focused == this) connectButton_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::AutostartClicked() {
    const bool enable = autostartCheck_->isChecked();
    SaveAutostartDesired(config_, enable);
    if (!entries_.SetUiAutostart(enable)) {
        SetHint(Q(text::kAutostartFailed));
    } else {
        SetHint(Q(enable ? text::kAutostartOn : text::kAutostartOff));
    }
    UpdateInfo();
}

void MainWindow::Open() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::ExitFromTray() { StopAndClose(); }

void MainWindow::StopClicked() {
    const bool yes = options_.confirmStop ? options_.confirmStop(this) : AskStopConfirmation(this);
    if (yes) StopAndClose();
}

void MainWindow::StopAndClose() {
    // The stop file exists before the agent is asked to stop, so the service starts no new one;
    // and a connect still running can no longer clear it.
    cancel_.Cancel([this] {
        MarkUiStopRequested(config_.cache_dir);
        platform::RemoveFile(UiAlivePath(config_.cache_dir));
    });
    closing_ = true;
    RequestAudioAgentRestart(config_);
    timer_->stop();
    if (tray_) tray_->hide();
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        emit finished();
        return;
    }
    event->ignore();
    // Without a tray the hidden window could never be reached again.
    if (tray_) {
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::UpdateInfo() {
    if (!statusPanel_ || closing_) return;
    TouchUiAlive(config_.cache_dir);
    const bool running = options_.services->IsRunning();
    using Installation = ServiceController::Installation;
    if (running) {
        installation_ = Installation::Installed;
    } else if (const auto found = options_.services->QueryInstallation(); found != Installation::Unknown) {
        installation_ = found;
    }
    const bool installed = installation_ == Installation::Installed;
    const uint64_t now = platform::CurrentClock().TickMs();

    // Started from elsewhere (a terminal, say): the hint of why they were not running is stale.
    if (running && runningSeen_ == false && !connecting_ && !restarting_) {
        Logger::Info("Service is running again");
        SetHint(Q(text::kServiceStarted));
    }
    runningSeen_ = running;

    // A masked unit is the administrator's decision: nothing tries to start it.
    if (healthCheck_.TryBegin({installed, running, HasSavedCredentials(), connecting_, restarting_}, now)) {
        // Tries while the start keeps failing are no news.
        if (!healthCheck_.failing()) {
            Logger::Error("Service is stopped while credentials are configured, attempting restart");
            SetHint(Q(text::kRestarting));
        }
        restarting_ = true;
        if (restartThread_.joinable()) restartThread_.join();
        // Starting can take up to 15 s per service: never on the window's thread.
        restartThread_ = std::thread([this] {
            const bool started = options_.services->Start();
            link_->Post([this, started] { RestartFinished(started); });
        });
    }

    std::optional<RuntimeSnapshot> agent;
    if (running) agent = CurrentAgentStatus();
    bool hasTomorrow = false;
    if (!agent) {
        MeasureCacheIfDue(now);
        hasTomorrow = FileExists(CombinePath(config_.cache_dir, "playlist_tomorrow.xml"));
    }
    const ServiceState service = running                                 ? ServiceState::Running
                                 : installed                             ? ServiceState::Stopped
                                 : installation_ == Installation::Masked ? ServiceState::Masked
                                                                         : ServiceState::NotInstalled;
    const RuntimeSnapshot shown =
        ShownStatus(service, agent, status_->Snapshot(), figures_, hasTomorrow, config_.max_data_bytes);
    QString text = Q(BuildStatusText(contacts_, shown));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Unchanged text keeps its colours: setting it anew would reset them.
    if (statusPanel_->toPlainText() == text) return;
    // Nor does a refresh move the panel under an operator who scrolled it.
    QScrollBar* bar = statusPanel_->verticalScrollBar();
    const int scrolled = bar->value();
    statusPanel_->setPlainText(text);
    if (const auto output = AudioOutputLineFor(shown); output && output->alarm) {
        ColourLine(statusPanel_, Q(output->text), kAlarmText);
    }
    bar->setValue(scrolled);
}

std::optional<RuntimeSnapshot> MainWindow::CurrentAgentStatus() {
    const std::string path = config_.RuntimeStatusPath();
    const platform::Clock& clock = platform::CurrentClock();
    const uint64_t maxAgeMs = AgentStatusMaxAgeMs(config_);
    std::optional<RuntimeSnapshot> current;
    if (const auto file = platform::Stat(path); file && file->isRegular &&
        AgentStatusCurrent(ReadAgentProgressTick(config_.log_dir), clock.TickMs(), file->lastWriteUtcMs,
                           clock.UtcNowMs(), maxAgeMs)) {
        RuntimeSnapshot snapshot;
        // A file that says nothing of playback is not one the agent wrote.
        if (RuntimeStatus::LoadFromFile(path, snapshot) && !snapshot.playbackStatus.empty()) current = snapshot;
    }
    if (agentCurrent_ != current.has_value()) {
        agentCurrent_ = current.has_value();
        if (current) {
            Logger::Info("Player status is current again: " + path);
        } else {
            Logger::Info("Player status is missing, unreadable or older than " + std::to_string(maxAgeMs / 1000) +
                         " s while the service runs: " + path);
        }
    }
    return current;
}

void MainWindow::MeasureCacheIfDue(uint64_t nowTickMs) {
    if (measuring_ || (measuredTickMs_ && nowTickMs - *measuredTickMs_ < kMeasureEveryMs)) return;
    if (measureThread_.joinable()) measureThread_.join();
    try {
        measureThread_ = std::thread([this, config = config_] {
            const CacheFigures figures = MeasureCache(config);
            link_->Post([this, figures] { MeasuringFinished(figures); });
        });
    } catch (const std::system_error&) {
        Logger::Error("Could not start the cache measuring worker");
    }
    // Counted from the start: a failed start waits as long as a walk.
    measuring_ = measureThread_.joinable();
    measuredTickMs_ = nowTickMs;
}

void MainWindow::MeasuringFinished(CacheFigures figures) {
    if (measureThread_.joinable()) measureThread_.join();
    measuring_ = false;
    figures_ = figures;
    UpdateInfo();
}

void MainWindow::RestartFinished(bool started) {
    if (restartThread_.joinable()) restartThread_.join();
    restarting_ = false;
    switch (healthCheck_.Finished(started)) {
        case HealthCheckGate::Outcome::Started:
            Logger::Info("Service restart from UI health check succeeded");
            SetHint(Q(text::kServiceStarted));
            break;
        case HealthCheckGate::Outcome::FirstFailure:
            Logger::Error("Service restart from UI health check failed; trying again every minute");
            SetHint(Q(text::kRestartFailed));
            break;
        case HealthCheckGate::Outcome::StillFailing: break;
    }
    UpdateInfo();
}

}  // namespace orv::ui
