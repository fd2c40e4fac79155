/*
 * Tests the connect flow: StartPlayer checks the point ID and password, asks a reference server
 * running as a separate process for the point's configuration, saves it with the password
 * protected, then restarts, starts or installs the services through FakeServices, reporting each
 * step to a ConnectSink. RecordingSink keeps every call, so tests compare the whole hint sequence
 * and tell from an empty config that nothing was handed over. The fixture runs the flow on the
 * test's thread under a ManualClock, so retry waits advance time without sleeping.
 * WindowConnectTest drives MainWindow, whose connect runs on a worker, and FreshMachineTest builds
 * a machine tree in which the system folder cannot exist until the fake installation makes it and
 * takes the point over.
 */
#include <httplib.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "UiFixtures.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "helpers/ManualClock.h"
#include "helpers/RawHttpServer.h"
#include "helpers/RefServerProcess.h"
#include "install/PointTakeover.h"
#include "net/HttpTransport.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/SecretProtector.h"
#include "server/PointAuth.h"
#include "status/ProcessSignals.h"
#include "ui/ConnectFlow.h"

namespace orv {
namespace {

using Install = ui::ServiceController::InstallResult;

// Hints are appended in order; config stays empty unless SetConfig was called, which is how tests
// see that nothing was handed to the window.
class RecordingSink final : public ui::ConnectSink {
public:
    void SetHint(const std::string& text) override { hints.push_back(text); }
    void SetContacts(const ui::Contacts& c) override { contacts = c; }
    void SetConfig(const AppConfig& c) override { config = c; }
    void SetButtonText(const std::string& text) override { button = text; }
    void RefreshPanel() override { ++refreshes; }
    void MarkFailedField(ui::ConnectField f) override { field = f; }
    void ServicesTried() override {}

    std::vector<std::string> hints;
    ui::Contacts contacts;
    std::optional<AppConfig> config;
    std::string button;
    int refreshes = 0;
    ui::ConnectField field = ui::ConnectField::None;
};

// The first hint of every connect that reaches the server.
constexpr char kCheck[] = "Проверяю доступ к серверу...";

class ConnectFlowTest : public ::testing::Test {
protected:
    // clock is declared before scoped, so it exists when scoped is built from it; the server and
    // config built in the body already run under the manual clock, which is what the retry test
    // reads.
    ConnectFlowTest() : scoped(clock) {
        // Written before the server process starts, so the server knows point 123456789 with
        // password 7654321 and its contacts.
        test::WriteFile(serverDir / "points/123456789.json",
                        R"({"password":"7654321","name":"Кофейня","managerName":"Анна","managerPhone":"+7 900",)"
                        R"("supportEmail":"help@example.org"})");
        server = std::make_unique<test::RefServerProcess>(serverDir.path());
        // The playlist URL template points at the reference server; Connect derives the auth URL
        // from it.
        config = sandbox.Config("[network]\nplaylist_url=" + server->Url("/api/playlists/{pointId}/{yyyyMMdd}.xml") +
                                "\n");
        // The logger writes into this test's sandbox, and the destructor resets it so the next
        // test starts without it.
        Logger::Init(config.log_dir);
    }
    ~ConnectFlowTest() override { Logger::Reset(); }

    // Reaches the server's admin endpoints, which set faults and a point's desired state.
    void Post(const std::string& path, const std::string& body) {
        const HttpReply reply = PostJson(server->Url(path), body);
        ASSERT_TRUE(reply.ok()) << path << ": " << reply.body;
    }

    // StartPlayer runs to its end on this thread, so the sink can be read right after. An empty
    // authUrl means the one derived from the playlist URL; tests pass a raw server's URL to answer
    // with their own reply.
    void Connect(const std::string& pointId, const std::string& password, const std::string& authUrl = "") {
        ui::ConnectRequest request;
        request.pointId = pointId;
        request.password = password;
        request.config = config;
        request.authUrl = authUrl.empty() ? AuthUrlFromPlaylistUrl(config.playlist_url) : authUrl;
        ui::ConnectContext context{sink, services, status, entries, cancel, environment};
        ui::StartPlayer(request, context);
    }

    // Reads the data ini, giving nullopt when the key was never written; that is how the tests
    // check that nothing was saved.
    std::optional<std::string> Saved(const char* section, const char* key) {
        return platform::IniReadString(config.data_ini_path, section, key);
    }
    std::string Log() { return test::ReadFileText(config.log_dir + "/Orvantis.log"); }

    ManualClock clock;
    platform::ScopedClock scoped;
    test::TempDir serverDir;
    std::unique_ptr<test::RefServerProcess> server;
    test::UiSandbox sandbox;
    ConfigEnvironment environment = sandbox.Environment();
    AppConfig config;
    RecordingSink sink;
    test::FakeServices services;
    RuntimeStatus status;
    ui::DesktopEntries entries{sandbox.Folders(), sandbox.root / "program/orvantis"};
    ui::ConnectCancel cancel;
};

// With the agent already running, neither start nor install is called; the restart shows only as
// the stop file at AgentStopPath, which the agent reads to pick up the new point.
TEST_F(ConnectFlowTest, AcceptedPointIsSavedWithItsPasswordProtectedAndTheRunningAgentRestarted) {
    services.SetRunning(true);
    Connect("123456789", "7654321");
    EXPECT_EQ(sink.hints, (std::vector<std::string>{kCheck, "Устанавливаю и запускаю службу...",
                                                     "Служба запущена. Трансляция продолжится."}));
    EXPECT_EQ(Saved("playout", "station_id"), "123456789");
    EXPECT_EQ(Saved("playout", "point_name"), "Кофейня") << "the agent shows the point by its name";
    EXPECT_EQ(Saved("network", "playlist_url"), server->Url("/api/playlists/{pointId}/{yyyyMMdd}.xml"));
    EXPECT_EQ(Saved("network", "audio_base_url"), server->Url("/media/"));
    EXPECT_EQ(Saved("network", "heartbeat_url"), server->Url("/api/player/heartbeat"));
    // The stored value must differ from the password and unprotect back to it with the machine key
    // under the data folder.
    const std::string stored = Saved("playout", "player_password").value_or("");
    EXPECT_NE(stored, "7654321");
    EXPECT_EQ(platform::UnprotectSecret(platform::MachineKeyPath(config.data_dir), stored), "7654321");
    EXPECT_FALSE(Saved("playout", "player_session_id").value_or("").empty());
    EXPECT_EQ(sink.button, "Сохранить и перезапустить");
    EXPECT_EQ(sink.contacts.managerName, "Анна");
    EXPECT_EQ(sink.contacts.supportEmail, "help@example.org");
    EXPECT_EQ(sink.config->station_id, "123456789");
    const RuntimeSnapshot s = status.Snapshot();
    EXPECT_EQ(s.pointName, "Кофейня");
    EXPECT_EQ(s.connectionStatus, "connected");
    EXPECT_EQ(services.starts(), 0);
    EXPECT_EQ(services.installs(), 0);
    EXPECT_TRUE(platform::LinkStat(AgentStopPath(config)).has_value()) << "the agent reads the new point";
    EXPECT_TRUE(FileExists(sandbox.Folders().applications + "/Тавиола Плеер.desktop"));
    EXPECT_TRUE(FileExists(sandbox.Folders().desktop + "/Тавиола Плеер.desktop"));
    EXPECT_EQ(Log().find("7654321"), std::string::npos) << "the password never reaches the log";
}

// An empty password field falls back to the password already in config, so the connect still
// succeeds.
TEST_F(ConnectFlowTest, EmptyPasswordFieldUsesTheSavedPassword) {
    services.SetRunning(true);
    config.player_password = "7654321";
    Connect("123456789", "");
    EXPECT_EQ(sink.hints.back(), "Служба запущена. Трансляция продолжится.");
}

TEST_F(ConnectFlowTest, RefusedOrStoppedPointSavesNothingAndStartsNothing) {
    struct Case {
        const char* what;
        std::string password;
        std::string desiredState;
        std::string hint;
        std::string playback;
        std::string logLine;
    };
    // The second case posts desiredState stopped; the first uses a wrong password and posts
    // nothing.
    const std::vector<Case> cases = {
        {"wrong password", "1111111", "", "Неверный ID или пароль", "not playing",
         "Authentication denied for point 123456789"},
        {"stopped by the server", "7654321", R"({"desiredState":"stopped"})",
         "Обратитесь к вашему менеджеру Тавиола. Воспроизведение невозможно", "stopped",
         "Authentication accepted but playback is forbidden for point 123456789"},
    };
    for (const auto& c : cases) {
        if (!c.desiredState.empty()) Post("/admin/points/123456789/desired-state", c.desiredState);
        // Only the sink is reset per case; the data ini and status are shared, so the
        // nothing-saved checks hold across both cases.
        sink = {};
        Connect("123456789", c.password);
        EXPECT_EQ(sink.hints.back(), c.hint) << c.what;
        EXPECT_FALSE(Saved("playout", "station_id")) << c.what;
        EXPECT_FALSE(sink.config) << c.what;
        // A refusal leaves playback at "not playing", while a point stopped by the server reports
        // "stopped"; both count as connected.
        EXPECT_EQ(status.Snapshot().playbackStatus, c.playback) << c.what;
        EXPECT_EQ(status.Snapshot().connectionStatus, "connected") << c.what;
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.what;
        EXPECT_EQ(services.starts() + services.installs(), 0) << c.what;
    }
}

TEST_F(ConnectFlowTest, WithoutTheServerThePointIsSavedWithoutSessionAndPlaysFromCache) {
    struct Case {
        const char* what;
        std::string fault;
        std::string working, done;
        std::vector<std::string> logLines;
    };
    // times -1 keeps the fault active for every request; "status" answers with the status given,
    // "drop" closes the connection without an answer.
    const std::vector<Case> cases = {
        {"server error", R"({"pathPrefix":"/api/player/auth","kind":"status","status":500,"times":-1})",
         "Сервер временно недоступен. Запускаю локальное воспроизведение.",
         "Сервер временно недоступен. Локальное воспроизведение запущено.",
         {"Auth server error, status=500", "Server auth endpoint returned temporary error, starting local cached playout"}},
        {"no answer", R"({"pathPrefix":"/api/player/auth","kind":"drop","times":-1})",
         "Сервер недоступен. Запускаю локальное воспроизведение.",
         "Сервер недоступен. Локальное воспроизведение запущено.",
         {"Auth download attempt 1 failed, status=0", "Auth download attempt 3 failed, status=0",
          "Auth download failed, status=0", "Server is unavailable during connect, starting local cached playout"}},
    };
    for (const auto& c : cases) {
        Post("/admin/faults", c.fault);
        sink = {};
        services.SetRunning(true);
        // An old session id is planted so the test can see the flow overwrite it with an empty
        // value rather than leave it.
        platform::IniWriteString(config.data_ini_path, "playout", "player_session_id", "OLD");
        Connect("123456789", "7654321");
        // The working hint appears twice before the final one, after the first hint of the server
        // check.
        EXPECT_EQ(sink.hints, (std::vector<std::string>{kCheck, c.working, c.working, c.done})) << c.what;
        EXPECT_EQ(Saved("playout", "station_id"), "123456789") << c.what;
        EXPECT_EQ(Saved("playout", "player_session_id"), "") << c.what;
        EXPECT_EQ(status.Snapshot().connectionStatus, "not connected") << c.what;
        // For "no answer" the log shows attempts 1 and 3, then the final failure, which ties to
        // the three attempts timed by the next test.
        for (const auto& line : c.logLines) EXPECT_NE(Log().find(line), std::string::npos) << c.what << ": " << line;
        httplib::Client admin(server->baseUrl());
        // Faults are cleared through a direct client so the next case starts against a healthy
        // server.
        ASSERT_TRUE(admin.Delete("/admin/faults"));
    }
}

// With every auth request dropped, the manual clock advances by exactly three times kAuthRetryMs
// during the connect, and the server records no heartbeat.
TEST_F(ConnectFlowTest, ServersThreeAttemptsComeASecondApart) {
    Post("/admin/faults", R"({"pathPrefix":"/api/player/auth","kind":"drop","times":-1})");
    services.SetRunning(true);
    const uint64_t before = clock.TickMs();
    Connect("123456789", "7654321");
    EXPECT_EQ(clock.TickMs() - before, 3 * ui::kAuthRetryMs);
    EXPECT_EQ(test::RefServerProcess::Records(serverDir.path(), "heartbeats.ndjson").size(), 0u);
}

TEST_F(ConnectFlowTest, ReplyWithoutPlaylistOrHeartbeatUrlSavesNothingButKeepsTheContacts) {
    // Answers any request with a name, a playlist URL and contacts, but no audio or heartbeat URL.
    test::RawHttpServer raw([](test::RawConnection& connection, const std::string&) {
        connection.Respond(200, R"({"name":"X","playlistUrl":"http://a/api/p","managerName":"Анна"})",
                           "Content-Type: application/json\r\n");
    });
    Connect("123456789", "7654321", raw.Url("/api/player/auth"));
    // The incomplete reply is refused, yet its contacts still reach the sink.
    EXPECT_EQ(sink.hints.back(), "Сервер ответил неполной конфигурацией");
    EXPECT_EQ(sink.contacts.managerName, "Анна");
    EXPECT_FALSE(Saved("playout", "station_id"));
}

// The point ID must be exactly 9 digits and the password exactly 7; each refusal gives a single
// hint, marks the field to correct, and sends no request at all.
TEST_F(ConnectFlowTest, MalformedIdOrPasswordIsRefusedBeforeAnyRequest) {
    test::RawHttpServer raw([](test::RawConnection& connection, const std::string&) { connection.Respond(200, "{}"); });
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"12345678a", "7654321", "ID локации должен состоять из 9 цифр"},
        {"12345678", "7654321", "ID локации должен состоять из 9 цифр"},
        {"1234567890", "7654321", "ID локации должен состоять из 9 цифр"},
        {"123456789", "765432", "Пароль должен состоять из 7 цифр"},
        {"123456789", "765 321", "Пароль должен состоять из 7 цифр"},
        {"123456789", "", "Пароль должен состоять из 7 цифр"},  // nothing saved either
    };
    for (const auto& [id, password, hint] : cases) {
        sink = {};
        Connect(id, password, raw.Url("/api/player/auth"));
        EXPECT_EQ(sink.hints, std::vector<std::string>{hint}) << id << " " << password;
        // The window puts the focus into the field to correct.
        EXPECT_EQ(sink.field, hint.starts_with("ID") ? ui::ConnectField::PointId : ui::ConnectField::Password) << id;
    }
    EXPECT_TRUE(raw.Requests().empty());
}

// Installation is tried only when the services are not installed; each InstallResult maps to its
// own hint, and the stop file that restarts the agent appears only when the services were
// installed and their start works.
TEST_F(ConnectFlowTest, ServiceOutcomesEachEndInTheirHint) {
    struct Case {
        bool installed;
        bool startWorks;
        Install install;
        std::string hint;
        bool agentRestart;
    };
    const std::vector<Case> cases = {
        {false, true, Install::Started, "Служба запущена. Трансляция продолжится.", false},
        {false, true, Install::InstallFailed, "Не удалось установить службу. Нужны права администратора.", false},
        {false, true, Install::NotStarted, "Служба установлена, но не запустилась. Проверьте права администратора.",
         false},
        {false, true, Install::NoElevation,
         "Службы не установлены, а pkexec не найден. Установите их командой: sudo /opt/orvantis/orvantis "
         "--install-start 1",
         false},
        {false, true, Install::Refused, "Установка служб отменена: нужен пароль администратора.", false},
        {true, true, Install::Started, "Служба запущена. Трансляция продолжится.", true},
        {true, false, Install::Started,
         "Служба не запущена. Запустите службы командой: sudo /opt/orvantis/orvantis --install-start 1",
         false},
    };
    for (const auto& c : cases) {
        test::FakeServices fake;
        fake.SetInstalled(c.installed);
        fake.SetStartResult(c.startWorks);
        fake.SetInstallResult(c.install);
        // Removed before each case so a stop file seen afterwards belongs to this case.
        platform::RemoveFile(AgentStopPath(config));
        sink = {};
        ui::ConnectRequest request;
        request.pointId = "123456789";
        request.password = "7654321";
        request.config = config;
        request.authUrl = AuthUrlFromPlaylistUrl(config.playlist_url);
        // The path that the hints' printed commands name.
        request.exePath = "/opt/orvantis/orvantis";
        ui::ConnectContext context{sink, fake, status, entries, cancel, environment};
        ui::StartPlayer(request, context);
        EXPECT_EQ(sink.hints.back(), c.hint) << c.hint;
        EXPECT_EQ(fake.installs(), c.installed ? 0 : 1) << c.hint;
        EXPECT_EQ(platform::LinkStat(AgentStopPath(config)).has_value(), c.agentRestart) << c.hint;
    }
}

// The command a hint prints works as printed, wherever the program lies.
TEST(InstallCommand, QuotesThePathOnlyWhereTheShellNeedsIt) {
    // A plain path stays bare; a space or non-ASCII letters put it in single quotes; an embedded
    // single quote is closed, escaped and reopened as '\''.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/orvantis/orvantis", "sudo /opt/orvantis/orvantis --install-start 1"},
        {"/home/anna/Загрузки/orvantis", "sudo '/home/anna/Загрузки/orvantis' --install-start 1"},
        {"/home/anna/my player/orvantis", "sudo '/home/anna/my player/orvantis' --install-start 1"},
        {"/tmp/it's/orvantis", "sudo '/tmp/it'\\''s/orvantis' --install-start 1"},
    };
    for (const auto& [path, command] : cases) EXPECT_EQ(ui::InstallCommand(path), command) << path;
}

// With a stop already requested and the connect cancelled before it starts, the flow saves nothing
// and starts nothing, and the stop mark stays.
TEST_F(ConnectFlowTest, CancelledConnectLeavesTheOperatorsStopAndTheConfigurationAlone) {
    MarkUiStopRequested(config.cache_dir);
    cancel.Cancel({});
    services.SetRunning(true);
    Connect("123456789", "7654321");
    EXPECT_TRUE(IsUiStopRequested(config));
    EXPECT_FALSE(Saved("playout", "station_id"));
    EXPECT_EQ(services.starts(), 0);
}

// The window's side of a connect: one worker at a time, and a window closed meanwhile.
class WindowConnectTest : public ConnectFlowTest {
protected:
    // Each window reads its config from the sandbox and uses the shared FakeServices, so tests can
    // hold its calls from outside.
    std::unique_ptr<ui::MainWindow> Open() {
        auto options = sandbox.Options(shared);
        return std::make_unique<ui::MainWindow>(sandbox.Config(), options);
    }
    std::shared_ptr<test::FakeServices> shared = std::make_shared<test::FakeServices>();
};

// HoldCalls keeps the first worker blocked inside the install until Release; the second Connect
// meanwhile must neither start a worker nor enable the button, and a single install proves it.
TEST_F(WindowConnectTest, SecondPressWhileConnectingStartsNoSecondWorker) {
    shared->SetRunning(true);
    shared->SetInstalled(false);
    shared->HoldCalls();
    auto window = Open();
    test::Control<QLineEdit>(*window, "pointIdEdit")->setText("123456789");
    test::Control<QLineEdit>(*window, "passwordEdit")->setText("7654321");
    auto* button = test::Control<QAbstractButton>(*window, "connectButton");
    window->Connect();
    shared->WaitUntilHeld();
    window->Connect();
    EXPECT_TRUE(window->connecting());
    EXPECT_FALSE(button->isEnabled());
    shared->Release();
    EXPECT_TRUE(test::WaitFor([&] { return !window->connecting(); }));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(shared->installs(), 1);
    EXPECT_EQ(window->config().station_id, "123456789");
    EXPECT_EQ(test::Control<QLabel>(*window, "hintLabel")->text().toStdString(),
              "Служба запущена. Трансляция продолжится.");
    EXPECT_EQ(button->text().toStdString(), "Сохранить и перезапустить");
}

// The server's contacts come after the status lines, which stay in view; and a refresh leaves
// the panel where the operator scrolled it.
TEST_F(WindowConnectTest, ContactsLeaveTheStatusLinesInViewAndRefreshesKeepTheScroll) {
    // A RuntimeStatus writing the status file the window reads plays the role of the running
    // agent.
    shared->SetRunning(true);
    RuntimeStatus agent;
    agent.SetStatusFile(config.RuntimeStatusPath());
    agent.SetConnection(true);
    agent.SetAudioOutput("ok", "");
    agent.SetPlayback("playing", "a.mp3");
    auto window = Open();
    window->show();
    test::Control<QLineEdit>(*window, "pointIdEdit")->setText("123456789");
    test::Control<QLineEdit>(*window, "passwordEdit")->setText("7654321");
    window->Connect();
    ASSERT_TRUE(test::WaitFor([&] { return !window->connecting(); }));
    auto* panel = test::Control<QPlainTextEdit>(*window, "statusPanel");
    ASSERT_NE(panel->toPlainText().toStdString().find("Ваш менеджер: Анна"), std::string::npos)
        << panel->toPlainText().toStdString();
    // Finds the first block starting with the text and checks that its cursor rectangle lies
    // inside the viewport; false when no block starts so.
    const auto lineInView = [panel](const QString& start) {
        for (QTextBlock block = panel->document()->begin(); block.isValid(); block = block.next()) {
            if (!block.text().startsWith(start)) continue;
            const QRect at = panel->cursorRect(QTextCursor(block));
            return at.top() >= 0 && at.bottom() <= panel->viewport()->height();
        }
        return false;
    };
    EXPECT_TRUE(lineInView(QStringLiteral("Плеер:")));
    EXPECT_TRUE(lineInView(QStringLiteral("Сейчас играет:")));

    QScrollBar* bar = panel->verticalScrollBar();
    // Without enough contacts to scroll, the scroll check below would prove nothing.
    ASSERT_GT(bar->maximum(), 0) << "the contacts need scrolling here";
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    agent.SetPlayback("playing", "b.mp3");
    window->UpdateInfo();
    ASSERT_NE(panel->toPlainText().toStdString().find("Сейчас играет: b.mp3"), std::string::npos);
    // UpdateInfo rewrote the panel with the new track, but the scroll position stays where it was
    // set.
    EXPECT_EQ(bar->value(), scrolled);
}

// The window is told to exit while its worker is held inside the install; it must wait for the
// worker when destroyed, drop what the worker posted, and leave the stop request recorded.
TEST_F(WindowConnectTest, WindowStoppedAndGoneDuringAConnectOutlivesNothingOfIt) {
    shared->SetInstalled(false);
    shared->HoldCalls();
    auto window = Open();
    test::Control<QLineEdit>(*window, "pointIdEdit")->setText("123456789");
    test::Control<QLineEdit>(*window, "passwordEdit")->setText("7654321");
    window->Connect();
    shared->WaitUntilHeld();
    window->ExitFromTray();
    // Release must come from another thread, because reset() blocks this one until the worker
    // ends.
    std::thread releaser([this] { shared->Release(); });
    window.reset();  // waits for the worker; what it posts meanwhile never arrives
    releaser.join();
    // Flushes any events still queued, so a post that reached the destroyed window would show up
    // here.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(IsUiStopRequested(config));
}

// With a saved ID and password but no session, opening the window alone starts a connect, shown by
// its first hint, and ends with a session id saved.
TEST_F(WindowConnectTest, SavedPointWithoutSessionReconnectsByItself) {
    services.SetRunning(true);
    shared->SetRunning(true);
    config = sandbox.Config("[network]\nplaylist_url=" + server->Url("/api/playlists/{pointId}/{yyyyMMdd}.xml") +
                            "\n[playout]\nstation_id=123456789\nplayer_password=7654321\n");
    auto window = Open();
    EXPECT_EQ(test::Control<QLabel>(*window, "hintLabel")->text().toStdString(), "Подключаюсь по сохраненным данным...");
    EXPECT_TRUE(test::WaitFor([&] {
        return test::Control<QLabel>(*window, "hintLabel")->text() == QString("Служба запущена. Трансляция продолжится.");
    }));
    EXPECT_FALSE(platform::IniReadString(config.data_ini_path, "playout", "player_session_id").value_or("").empty());
}

// A machine where nothing is installed yet: the system's data folder cannot be made (a file
// stands where its parent would be), so the window saves into the user's own folder. The fake
// installation makes the system's folder and takes the point over into it, as installation does.
class FreshMachineTest : public ConnectFlowTest {
protected:
    // The program folder holds the ini with the server's playlist URL; HOME is the only variable
    // the environment answers, so the user's fallback folder lies under machine/home/shop.
    FreshMachineTest() {
        test::WriteFile(machine / "program/Orvantis.ini",
                        "[network]\nplaylist_url=" + server->Url("/api/playlists/{pointId}/{yyyyMMdd}.xml") + "\n");
        EXPECT_TRUE(EnsureDirectoryTree(machine / "etc/orvantis"));
        environment.exeDir = machine / "program";
        environment.commonDataDir = machine / "var/lib";
        environment.machineKeyPath = installedKey;
        environment.getEnv = [home = machine / "home/shop"](const char* name) {
            return std::string(name) == "HOME" ? std::optional<std::string>(home) : std::nullopt;
        };
        Reset();
    }

    // Back to a machine where nothing is installed and nothing is saved.
    void Reset() {
        // A plain file put where var stands keeps the system data folder under var/lib from being
        // made, so the config falls back to the user folder; removing home clears anything saved
        // earlier.
        std::filesystem::remove_all(machine / "var");
        std::filesystem::remove_all(machine / "home");
        test::WriteFile(machine / "var", "no folder here yet");
        config = AppConfig::Load(environment);
        sink = {};
        services.SetInstalled(false);
        services.SetRunning(false);
        // Set again on every Reset, since a test may replace the install action.
        services.SetInstallAction([this] { Install(); });
    }

    // Removes the blocking file, makes the system folder, and takes the user folder's point over
    // into the system ini with the installed key; the outcome is kept in taken for the checks.
    void Install() {
        platform::RemoveFile(machine / "var");
        EnsureDirectoryTree(systemDir);
        taken = TakeOverUserPoint(userDir, ::getuid(), systemDir + "/Orvantis.ini", installedKey);
    }

    test::TempDir machine;
    const std::string userDir = UserFallbackDataDir(machine / "home/shop");
    const std::string systemDir = PlayerFolderUnder(machine / "var/lib");
    const std::string installedKey = machine / "etc/orvantis/machine.key";
    PointTakeover taken;
};

// Whichever key the session reads, the window ends with the system folder, the plain password and
// the same session id as the one saved in the user folder.
TEST_F(FreshMachineTest, OnceInstalledTheFlowHandsTheWindowTheSystemFolderWithThePointTakenOver) {
    struct Case {
        const char* what;
        std::string key;  // that the window's session reads the installed machine key with
    };
    const std::vector<Case> cases = {
        {"machine key readable", installedKey},
        // The group that may read it joins this session only at the next sign-in.
        {"machine key not readable yet", machine / "etc/orvantis/not-readable.key"},
    };
    for (const auto& c : cases) {
        environment.machineKeyPath = c.key;
        Reset();
        ASSERT_EQ(config.data_dir, userDir) << c.what;

        Connect("123456789", "7654321");
        EXPECT_EQ(taken.pointId, "123456789") << c.what << ": " << taken.outcome.why;
        EXPECT_EQ(sink.hints.back(), "Служба запущена. Трансляция продолжится.") << c.what;
        ASSERT_TRUE(sink.config) << c.what;
        EXPECT_EQ(sink.config->data_dir, systemDir) << c.what;
        EXPECT_EQ(sink.config->cache_dir, systemDir + "/cache") << c.what;
        EXPECT_EQ(sink.config->log_dir, systemDir + "/logs") << c.what;
        EXPECT_EQ(sink.config->station_id, "123456789") << c.what;
        EXPECT_EQ(sink.config->player_password, "7654321") << c.what;
        EXPECT_EQ(sink.config->player_session_id,
                  platform::IniReadString(userDir + "/Orvantis.ini", "playout", "player_session_id")) << c.what;
        EXPECT_FALSE(sink.config->player_session_id.empty()) << c.what;
    }
}

// A packaged player: the services and the system's data folder are there from the start, but the
// signed-in user is not yet in the player's group. The point waits in the user's own folder, the
// elevated installation (the user joins the group) takes it over, and the hint asks for a new
// sign-in; in the group, the same connect starts the services without elevation.
TEST_F(FreshMachineTest, OutsideThePlayersGroupTheConnectJoinsItThroughTheInstallation) {
    // The system folder exists from the start, so the config loads it directly; only membership in
    // the group changes between the two passes.
    for (const bool inGroup : {false, true}) {
        SCOPED_TRACE(inGroup ? "in the group" : "outside the group");
        Reset();
        platform::RemoveFile(machine / "var");
        ASSERT_TRUE(EnsureDirectoryTree(systemDir));
        config = AppConfig::Load(environment);
        ASSERT_EQ(config.data_dir, systemDir);
        services.SetInstalled(true);
        services.SetSessionInGroup(inGroup);
        const int installsBefore = services.installs();

        Connect("123456789", "7654321");
        ASSERT_TRUE(sink.config);
        EXPECT_EQ(sink.config->data_dir, systemDir);
        EXPECT_EQ(sink.config->station_id, "123456789");
        EXPECT_EQ(sink.config->player_password, "7654321");
        if (inGroup) {
            // In the group, the services start without an installation and nothing is written into
            // the user's folder.
            EXPECT_EQ(services.installs(), installsBefore);
            EXPECT_FALSE(FileExists(userDir + "/Orvantis.ini"));
            EXPECT_EQ(sink.hints.back(), "Служба запущена. Трансляция продолжится.");
        } else {
            // Outside the group, one installation runs, takes the point over, and the copy left in
            // the user's folder keeps the password protected.
            EXPECT_EQ(services.installs(), installsBefore + 1);
            EXPECT_EQ(taken.pointId, "123456789") << taken.outcome.why;
            EXPECT_NE(platform::IniReadString(userDir + "/Orvantis.ini", "playout", "player_password").value_or(""),
                      "7654321")
                << "kept under the user's own key, not in plain text";
            EXPECT_EQ(sink.hints.back(),
                      "Служба запущена. Трансляция продолжится. Вы добавлены в группу orvantis: "
                      "выйдите из системы и войдите снова, чтобы она начала действовать.");
        }
    }
}

// A packaged machine already plays a point: the installation keeps it, and the window says so
// rather than that the new one plays.
TEST_F(FreshMachineTest, OutsideTheGroupAMachineThatPlaysAPointKeepsItAndTheWindowSaysSo) {
    // The system ini already names point 111111111, so the takeover keeps it; the window gets that
    // point, a hint naming it, and a log line that the new point was not taken over.
    platform::RemoveFile(machine / "var");
    ASSERT_TRUE(EnsureDirectoryTree(systemDir));
    ASSERT_TRUE(platform::IniWriteString(systemDir + "/Orvantis.ini", "playout", "station_id", "111111111"));
    config = AppConfig::Load(environment);
    services.SetInstalled(true);
    services.SetSessionInGroup(false);

    Connect("123456789", "7654321");
    ASSERT_TRUE(sink.config);
    EXPECT_EQ(sink.config->station_id, "111111111");
    EXPECT_EQ(sink.hints.back(),
              "Точка не сменилась: на этом компьютере уже подключена точка 111111111. Вы добавлены в группу "
              "orvantis: выйдите из системы, войдите снова и подключитесь ещё раз, чтобы сменить точку.");
    EXPECT_NE(test::ReadFileText(Logger::LogPath()).find("the point 123456789 was not taken over"), std::string::npos);
}

// The connect is cancelled inside the installation: the stop mark must land in the system cache
// the services read, while the window's config stays on the user folder.
TEST_F(FreshMachineTest, StopDuringTheInstallationReachesTheFolderTheServicesRead) {
    services.SetInstallAction([this] {
        Install();
        cancel.Cancel({});
    });
    Connect("123456789", "7654321");
    EXPECT_TRUE(FileExists(UiStopRequestedPath(systemDir + "/cache")));
    ASSERT_TRUE(sink.config);
    EXPECT_EQ(sink.config->data_dir, userDir) << "a window that is going is not moved";
}

// On a fresh machine, the window starts in the user folder and after a connect moves its config,
// its log, its alive mark, its status panel, the autostart setting and the stop mark to the system
// folder.
TEST_F(FreshMachineTest, WindowOnceInstalledShowsSignalsAndLogsInTheSystemFolder) {
    auto shared = std::make_shared<test::FakeServices>();
    shared->SetInstalled(false);
    shared->SetInstallAction([this] { Install(); });
    auto options = sandbox.Options(shared);
    options.environment = environment;
    // Confirms every stop, so StopClicked needs no dialog.
    options.confirmStop = [](QWidget*) { return true; };
    Logger::Init(config.log_dir);
    ui::MainWindow window(config, options);
    ASSERT_TRUE(FileExists(UiAlivePath(userDir + "/cache")));

    test::Control<QLineEdit>(window, "pointIdEdit")->setText("123456789");
    test::Control<QLineEdit>(window, "passwordEdit")->setText("7654321");
    window.Connect();
    ASSERT_TRUE(test::WaitFor([&] { return !window.connecting(); }));
    EXPECT_EQ(window.config().data_dir, systemDir);
    EXPECT_TRUE(window.HasSavedCredentials());
    EXPECT_FALSE(FileExists(UiAlivePath(userDir + "/cache"))) << "nobody touches it any more";
    EXPECT_EQ(Logger::LogDir(), systemDir + "/logs");

    // What the services write there is what the panel shows.
    RuntimeStatus played;
    played.SetStatusFile(systemDir + "/cache/runtime_status.ini");
    played.SetPlayback("playing", "Песня из службы");
    // The alive mark is written only on this refresh, into the system cache the window now uses.
    window.UpdateInfo();
    EXPECT_TRUE(FileExists(UiAlivePath(systemDir + "/cache")));
    EXPECT_NE(test::Control<QPlainTextEdit>(window, "statusPanel")->toPlainText().toStdString().find("Песня из службы"),
              std::string::npos);

    auto* autostart = test::Control<QCheckBox>(window, "autostartCheck");
    autostart->click();
    // The autostart choice is saved in the system folder's ini, matching the box's state after the
    // click.
    EXPECT_EQ(platform::IniReadString(systemDir + "/Orvantis.ini", "system", "autostart"), autostart->isChecked() ? "1" : "0");

    window.StopClicked();
    EXPECT_TRUE(FileExists(UiStopRequestedPath(systemDir + "/cache")));
}

}  // namespace
}  // namespace orv
