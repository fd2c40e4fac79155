/*
 * Checks how the status panel turns the agent's status file, the window's own knowledge and the
 * cache figures into text, and how the main window's health check starts services and sets its
 * hint. TranslateStatus, BuildStatusText, ShownStatus, AgentStatusCurrent and MeasureCache are
 * exercised as plain functions fed with hand-built snapshots. HealthCheckTest then drives a whole
 * MainWindow with FakeServices and a ManualClock, moving time by hand and calling UpdateInfo to
 * run each refresh. Starts run off the window's thread, so those tests poll with WaitFor until
 * restarting() is false before counting starts, reading hints or reading the log.
 */
#include <filesystem>
#include <optional>
#include <set>

#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "UiFixtures.h"
#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "helpers/ManualClock.h"
#include "helpers/RawHttpServer.h"
#include "platform/FileSystem.h"
#include "status/AgentProgress.h"
#include "ui/Drawing.h"
#include "ui/StatusPanel.h"
#include "ui/WindowLayout.h"

namespace orv {
namespace {

using test::Control;

// The table shows a match only on the whole word with exact case: "not playing" is its own entry
// rather than "playing" inside it, "Playing" passes through unchanged, and only the empty word
// becomes "-".
TEST(TranslateStatus, KnownWordsTranslatedOthersShownAsTheyAre) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"playing", "играет"},
        {"not playing", "не играет"},  // a word holding another is translated whole
        {"stopped", "остановлен"},
        {"fallback music", "аварийный режим: локальная музыка"},  // the music folder instead of the schedule
        {"no player data", "нет данных от плеера"},
        {"service not installed", "службы не установлены"},
        {"paused", "paused"},    // unknown words as they are
        {"Playing", "Playing"},  // exact case only
        {"", "-"},
    };
    // Streaming the word into the assertion names the failing row, since every row runs in one
    // test.
    for (const auto& [word, shown] : cases) EXPECT_EQ(ui::TranslateStatus(word), shown) << word;
}

// Baseline snapshot that the expected texts below are written against: 1536 bytes gives "1.5 KB",
// 1048576 gives "1.0 MB" and 3 << 30 gives "3.0 GB".
RuntimeSnapshot Playing() {
    RuntimeSnapshot s;
    s.pointId = "123456789";
    s.pointName = "Кофейня";
    s.playbackStatus = "playing";
    s.connectionStatus = "online";
    s.nowPlaying = "a.mp3";
    s.cachedSongs = 7;
    s.dataBytes = 1536;
    s.maxDataBytes = 1048576;
    s.freeBytes = 3ull << 30;
    s.hasTomorrowSchedule = true;
    return s;
}

// The status lines come first, so that the contacts never push them out of view.
TEST(StatusText, ContactBlocksFollowTheStatusLinesOnlyWithTheirFields) {
    // Lines are joined with "\r\n" and nothing follows the last line, so a tail from the contacts
    // starts with its own separators.
    const std::string head =
        "Локация: Кофейня\r\nПлеер: играет\r\nСервер: подключен\r\nПесен скачано: 7\r\n"
        "Данные плеера: 1.5 KB / 1.0 MB\r\nСвободно на диске: 3.0 GB\r\nРасписание на завтра: есть\r\n"
        "Сейчас играет: a.mp3";
    // The five contact strings form two blocks: the first three are the manager's name, phone and
    // mail, and the last two are the support phone and mail.
    struct Case {
        ui::Contacts contacts;
        std::string tail;
    };
    // With no contacts nothing is appended. A manager block appears when any of its three fields
    // is set, showing "-" for a blank name, and the support block appears when either of its two
    // fields is set. Each block opens after a blank line, so two blocks are split by "\r\n\r\n".
    const std::vector<Case> cases = {
        {{}, ""},
        {{"", "+7 900", "", "", ""}, "\r\n\r\nВаш менеджер: -\r\nТелефон: +7 900"},
        {{"Анна", "+7 900", "a@x.ru", "", ""}, "\r\n\r\nВаш менеджер: Анна\r\nТелефон: +7 900\r\nПочта: a@x.ru"},
        {{"", "", "", "", "help@x.ru"}, "\r\n\r\nТавиола для бизнеса\r\nПочта: help@x.ru"},
        {{"Анна", "", "", "8 800", "help@x.ru"},
         "\r\n\r\nВаш менеджер: Анна\r\n\r\nТавиола для бизнеса\r\nТелефон: 8 800\r\nПочта: help@x.ru"},
    };
    // Each case is compared as the whole text, so order, blank lines and the lack of a trailing
    // separator are all checked.
    for (const auto& c : cases) EXPECT_EQ(ui::BuildStatusText(c.contacts, Playing()), head + c.tail);
}

// Figures no disk can hold, a negative count and a server away since a time read as such.
TEST(StatusText, ImpossibleFiguresShowADashAndTheServerSaysSinceWhenItIsAway) {
    // The expected times are the UTC instants moved three hours, matching the 3 * 3600 * 1000 ms
    // given here. For example 11:02:59.900Z is shown as 14:02, with the seconds dropped, and the
    // date is omitted because it is the clock's own day.
    ManualClock clock(platform::DateTime{2026, 12, 14, 16, 30, 0, 0}, 3 * 3600 * 1000);
    // Declared before the cases so the manual clock is in place for every BuildStatusText call
    // below.
    platform::ScopedClock scoped(clock);
    struct Case {
        const char* what;
        // A plain function pointer suffices because none of the lambdas capture anything.
        void (*change)(RuntimeSnapshot&);
        const char* line;
    };
    // UINT64_MAX, which a signed -1 becomes, and 2^63 - 1 are both treated as impossible free
    // space. An impossible data size dashes only the used half, and the maximum still shows.
    const Case cases[] = {
        {"free -1", [](RuntimeSnapshot& s) { s.freeBytes = UINT64_MAX; }, "Свободно на диске: -"},
        {"free 2^63", [](RuntimeSnapshot& s) { s.freeBytes = 9223372036854775807ull; }, "Свободно на диске: -"},
        {"data", [](RuntimeSnapshot& s) { s.dataBytes = UINT64_MAX; }, "Данные плеера: - / 1.0 MB"},
        {"songs", [](RuntimeSnapshot& s) { s.cachedSongs = -3; }, "Песен скачано: -"},
        {"away today",
         [](RuntimeSnapshot& s) {
             // The status word alone would read "не подключен"; a readable disconnectedSince
             // replaces it with "нет связи с" and the time.
             s.connectionStatus = "not connected";
             s.disconnectedSince = "2026-12-14T11:02:59.900Z";
         },
         "Сервер: нет связи с 14:02"},
        {"away since yesterday",
         [](RuntimeSnapshot& s) {
             s.connectionStatus = "not connected";
             // 20:15Z on the 13th is 23:15 local, still the day before the clock's date, so the
             // date "13.12" is put before the time.
             s.disconnectedSince = "2026-12-13T20:15:00.000Z";
         },
         "Сервер: нет связи с 13.12 23:15"},
        {"away, time unreadable",
         [](RuntimeSnapshot& s) {
             s.connectionStatus = "not connected";
             // A time that does not parse falls back to the plain translated status rather than
             // dropping the line.
             s.disconnectedSince = "soon";
         },
         "Сервер: не подключен"},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = Playing();
        c.change(s);
        const std::string text = ui::BuildStatusText({}, s);
        // Wrapping the text in "\r\n" on both sides lets the first and last lines match as whole
        // lines, and stops a line from matching as the prefix of a longer one.
        EXPECT_NE(("\r\n" + text + "\r\n").find("\r\n" + std::string(c.line) + "\r\n"), std::string::npos)
            << c.what << "\n" << text;
    }
}

// The location shows the name, else the point ID, else "-". Checking rfind(..., 0) == 0 means the
// text starts with that line.
TEST(StatusText, PointFallsBackToItsIdThenDash) {
    RuntimeSnapshot s = Playing();
    s.pointName.clear();
    EXPECT_EQ(ui::BuildStatusText({}, s).rfind("Локация: 123456789\r\n", 0), 0u);
    s.pointId.clear();
    s.nowPlaying.clear();
    s.hasTomorrowSchedule = false;
    const std::string text = ui::BuildStatusText({}, s);
    EXPECT_EQ(text.rfind("Локация: -\r\n", 0), 0u);
    EXPECT_NE(text.find("Расписание на завтра: нет\r\n"), std::string::npos);
    // The text ends exactly at the track line, with no trailing separator.
    EXPECT_TRUE(text.ends_with("\r\nСейчас играет: -"));
}

// Only five lowercase words produce an output line. "idle", the empty word, an unknown word and a
// wrong-case "OK" produce none, and every known word except "ok" raises the alarm.
TEST(StatusText, AudioOutputLineFollowsThePlayerLineForTheWordsItKnows) {
    struct Case {
        std::string output;
        std::string line;  // "" for none
        bool alarm;
    };
    const Case cases[] = {
        {"ok", "Вывод звука: работает", false},
        {"no_device", "Вывод звука: нет устройства", true},
        {"silent", "Вывод звука: тишина", true},
        {"muted", "Вывод звука: звук выключен в системе", true},
        {"no_sink", "Вывод звука: нет колонок", true},
        {"idle", "", false},
        {"", "", false},          // a file from before the output was reported
        {"dead_air", "", false},  // a word this window does not know
        {"OK", "", false},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = Playing();
        s.audioOutput = c.output;
        const std::string text = ui::BuildStatusText({}, s);
        // AudioOutputLineFor gives the line and its alarm flag separately, so the panel can colour
        // it; BuildStatusText carries only the text.
        const auto line = ui::AudioOutputLineFor(s);
        if (c.line.empty()) {
            EXPECT_FALSE(line) << c.output;
            EXPECT_EQ(text.find("Вывод звука"), std::string::npos) << c.output;
            continue;
        }
        ASSERT_TRUE(line) << c.output;
        EXPECT_EQ(line->text, c.line);
        EXPECT_EQ(line->alarm, c.alarm) << c.output;
        // Pins the line between the player and server lines, not merely somewhere in the text.
        EXPECT_NE(text.find("\r\nПлеер: играет\r\n" + c.line + "\r\nСервер: подключен\r\n"), std::string::npos)
            << text;
    }
}

// With the service running and a file given, ShownStatus keeps the agent's figures and output,
// takes the point's name from the window's own snapshot, and takes the maximum from its last
// argument. Here 777 replaces the file's 0.
TEST(ShownStatus, TheAgentsCurrentFileIsShownWithThePointsNameTheWindowKnows) {
    RuntimeSnapshot file = Playing();
    file.pointName.clear();
    file.maxDataBytes = 0;
    file.audioOutput = "muted";
    RuntimeSnapshot own;
    own.pointId = "123456789";
    own.pointName = "Кофейня";
    const ui::CacheFigures figures{1, 2, 3};
    // The cache figures {1, 2, 3} are passed but lose to the agent's cachedSongs of 7, as the
    // message below says.
    RuntimeSnapshot shown = ui::ShownStatus(ui::ServiceState::Running, file, own, figures, false, 777);
    EXPECT_EQ(shown.pointName, "Кофейня");
    EXPECT_EQ(shown.cachedSongs, 7) << "the agent's figures, not the window's";
    EXPECT_EQ(shown.maxDataBytes, 777u);
    EXPECT_TRUE(shown.hasTomorrowSchedule);
    EXPECT_EQ(shown.audioOutput, "muted");
    // The name is borrowed only when the point IDs are equal; a different ID leaves it empty
    // rather than showing the file's name.
    own.pointId = "987654321";
    EXPECT_EQ(ui::ShownStatus(ui::ServiceState::Running, file, own, figures, false, 777).pointName, "")
        << "another point's name is not this one's";
}

// Without the agent's word the panel says what the window knows, and nothing of the server, the
// track or the output.
TEST(ShownStatus, WithoutTheAgentsFileTheWindowSaysWhatItKnows) {
    // Connection and playback words set here never reach the result. Server, track and output stay
    // empty, and the player word comes from the service state.
    RuntimeSnapshot own;
    own.pointId = "123456789";
    own.pointName = "Кофейня";
    own.connectionStatus = "connected";
    own.playbackStatus = "not playing";
    const struct {
        ui::ServiceState service;
        bool fileGiven;  // a file is ignored while the service does not run
        const char* player;
    } cases[] = {
        {ui::ServiceState::Running, false, "no player data"},
        {ui::ServiceState::Stopped, true, "service stopped"},
        {ui::ServiceState::NotInstalled, true, "service not installed"},
    };
    for (const auto& c : cases) {
        RuntimeSnapshot file = Playing();
        file.audioOutput = "muted";
        // The agent's file is given in the Stopped and NotInstalled rows, to show it is ignored
        // there.
        const std::optional<RuntimeSnapshot> agent = c.fileGiven ? std::optional(file) : std::nullopt;
        // With no agent's word the figures supply the counts: the first (4) becomes cachedSongs
        // and the third (6) becomes freeBytes. The true argument is what makes hasTomorrowSchedule
        // true.
        RuntimeSnapshot shown = ui::ShownStatus(c.service, agent, own, ui::CacheFigures{4, 5, 6}, true, 9);
        EXPECT_EQ(shown.playbackStatus, c.player);
        EXPECT_EQ(shown.pointName, "Кофейня");
        EXPECT_EQ(shown.connectionStatus, "");
        EXPECT_EQ(shown.nowPlaying, "");
        EXPECT_EQ(shown.audioOutput, "");
        EXPECT_EQ(shown.cachedSongs, 4);
        EXPECT_EQ(shown.freeBytes, 6u);
        EXPECT_TRUE(shown.hasTomorrowSchedule);
        const std::string text = ui::BuildStatusText({}, shown);
        // Empty connection and track words render as "-" through the same fallback as any other
        // empty field.
        EXPECT_NE(text.find("\r\nСервер: -\r\n"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("\r\nСейчас играет: -")) << text;
        // Before the first walk has ended there are no figures yet.
        shown = ui::ShownStatus(c.service, agent, own, std::nullopt, false, 9);
        EXPECT_NE(ui::BuildStatusText({}, shown).find("Песен скачано: -\r\nДанные плеера: - / 9.0 B\r\nСвободно на диске: -"),
                  std::string::npos)
            << ui::BuildStatusText({}, shown);
    }
}

// Arguments are the progress tick, the current tick of 100000, the file's UTC time, the current
// UTC time and the maximum age. When a tick exists it alone decides: a fresh tick wins over a file
// ten minutes old. An age of exactly kMax is still current, and kMax + 1 is not.
TEST(AgentStatusCurrent, TheTickDecidesAndWithoutItTheFilesTime) {
    constexpr uint64_t kMax = 30000;
    const struct {
        const char* what;
        std::optional<uint64_t> tick;
        int64_t fileAgoMs;
        bool current;
    } cases[] = {
        {"tick fresh, file old", 100000 - 5000, 600000, true},
        {"tick at the limit", 100000 - kMax, 0, true},
        {"tick too old, file new", 100000 - kMax - 1, 0, false},
        {"tick from before the boot", 100001, 0, false},
        {"no tick, file new", std::nullopt, 1000, true},
        {"no tick, file too old", std::nullopt, kMax + 1, false},
        {"no tick, file from the future", std::nullopt, -3600000, true},
    };
    // Only the difference between nowUtc and the file time matters. A negative age, a file dated
    // an hour ahead, still counts as current.
    const int64_t nowUtc = 1800000000000;
    for (const auto& c : cases) {
        EXPECT_EQ(ui::AgentStatusCurrent(c.tick, 100000, nowUtc - c.fileAgoMs, nowUtc, kMax), c.current) << c.what;
    }
    AppConfig config;
    config.heartbeat_seconds = 30;
    // A heartbeat of 30 s gives 90000 ms, three heartbeats. A heartbeat of 1 s gives 15000 rather
    // than 3000, so a lower bound applies.
    EXPECT_EQ(ui::AgentStatusMaxAgeMs(config), 90000u);
    config.heartbeat_seconds = 1;
    EXPECT_EQ(ui::AgentStatusMaxAgeMs(config), 15000u) << "never less than three progress ticks";
}

// Only playable audio files count as songs, so the .mp3 and .wav count and notes.txt does not,
// across the music, ad and content folders.
TEST(MeasureCache, CountsPlayableFilesAndTheDataFolder) {
    test::UiSandbox sandbox;
    const AppConfig config = sandbox.Config();
    test::WriteFile(config.CategoryDir("music") + "/a.mp3", "12345");
    test::WriteFile(config.CategoryDir("ad") + "/b.wav", "1");
    test::WriteFile(config.CategoryDir("content") + "/notes.txt", "x");
    const ui::CacheFigures figures = ui::MeasureCache(config);
    EXPECT_EQ(figures.songs, 2);
    // The expected figures come from the same helpers, so the test checks the wiring rather than
    // fixed byte counts.
    EXPECT_EQ(figures.dataBytes, DirectorySizeBytes(config.data_dir));
    EXPECT_EQ(figures.freeBytes, platform::DiskFreeBytes(config.cache_dir).value_or(0));
}

// Members are built in declaration order, so clock exists before scoped installs it in the
// constructor, and the sandbox and services exist before any Open.
class HealthCheckTest : public ::testing::Test {
protected:
    HealthCheckTest() : scoped(clock) {}

    // Open reads services at the time of the call, which is why several tests replace services
    // with a fresh fake before opening each window.
    std::unique_ptr<ui::MainWindow> Open(const std::string& ini) {
        return std::make_unique<ui::MainWindow>(sandbox.Config(ini), sandbox.Options(services));
    }
    // In the panel's plain text the expected strings below use "\n" between lines.
    std::string PanelText(ui::MainWindow& w) { return Control<QPlainTextEdit>(w, "statusPanel")->toPlainText().toStdString(); }
    std::string Hint(ui::MainWindow& w) { return Control<QLabel>(w, "hintLabel")->text().toStdString(); }

    ManualClock clock;
    platform::ScopedClock scoped;
    test::UiSandbox sandbox;
    std::shared_ptr<test::FakeServices> services = std::make_shared<test::FakeServices>();
};

// An ini with a saved point and session, so that the window starts its health check and service
// start on opening.
constexpr char kSavedPoint[] = "[playout]\nstation_id=123456789\nplayer_password=7654321\nplayer_session_id=S\n";

// With no services and no credentials the panel shows "not installed", and no start is ever tried
// even after two minutes.
TEST_F(HealthCheckTest, NoServiceAndNoCredentialsShowsNotInstalledAndTriesNothing) {
    services->SetInstalled(false);
    auto window = Open("");
    // The figures come from a walk off the window's thread.
    const std::string expected =
        "Локация: -\nПлеер: службы не установлены\nСервер: -\nПесен скачано: 0\n"
        "Данные плеера: " + FormatBytes(DirectorySizeBytes(sandbox.DataDir())) + " / 10.0 GB\nСвободно на диске: " +
        FormatBytes(platform::DiskFreeBytes(window->config().cache_dir).value_or(0)) +
        "\nРасписание на завтра: нет\nСейчас играет: -";
    // Polled because the cache figures arrive from a walk off the window's thread. The 10.0 GB
    // maximum comes from the sandbox's default config.
    EXPECT_TRUE(test::WaitFor([&] { return PanelText(*window) == expected; })) << PanelText(*window);
    clock.Advance(120000);
    window->UpdateInfo();
    EXPECT_EQ(services->starts(), 0);
    EXPECT_EQ(Hint(*window), "Введите ID и пароль, выданные на сервере");
}

// Services the connect could not install are not "stopped": nothing tries to start them, and the
// connect's reason stays in view.
TEST_F(HealthCheckTest, AnInstallThatFailedKeepsItsHintAndNothingStartsServicesNeverInstalled) {
    using Install = ui::ServiceController::InstallResult;
    // Each install outcome of the connect leaves its own hint. The NoElevation hint names the
    // sandboxed program path in the command it suggests.
    const struct {
        Install result;
        std::string hint;
    } cases[] = {
        {Install::Refused, "Установка служб отменена: нужен пароль администратора."},
        {Install::InstallFailed, "Не удалось установить службу. Нужны права администратора."},
        {Install::NoElevation, "Службы не установлены, а pkexec не найден. Установите их командой: sudo " +
                                   sandbox.root / "program/orvantis" + " --install-start 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        // A fresh fake per case keeps the start count and install result from carrying over
        // between cases.
        services = std::make_shared<test::FakeServices>();
        services->SetInstalled(false);
        services->SetInstallResult(c.result);
        auto window = Open("");
        Control<QLineEdit>(*window, "pointIdEdit")->setText("123456789");
        Control<QLineEdit>(*window, "passwordEdit")->setText("7654321");
        window->Connect();
        ASSERT_TRUE(test::WaitFor([&] { return !window->connecting(); }));
        EXPECT_EQ(Hint(*window), c.hint);
        // Two periods, each one ms past kServiceRestartPeriodMs, would each trigger a restart for
        // installed services; here the hint must survive both and no start happens.
        for (int period = 0; period < 2; ++period) {
            clock.Advance(ui::kServiceRestartPeriodMs + 1);
            window->UpdateInfo();
            QTest::qWait(20);
            EXPECT_EQ(Hint(*window), c.hint);
        }
        EXPECT_EQ(services->starts(), 0);
        EXPECT_NE(PanelText(*window).find("Плеер: службы не установлены"), std::string::npos) << PanelText(*window);
    }
}

TEST_F(HealthCheckTest, StoppedServiceIsRestartedAtOnceThenOnlyAfterMoreThanAMinute) {
    // The logger is set up before the window so the restart's log lines land in the sandbox's
    // Orvantis.log, which is counted below.
    Logger::Init(sandbox.Config(kSavedPoint).log_dir);
    services->SetStartResult(false);
    // The failing start on opening is the first of the three counted in this test.
    auto window = Open(kSavedPoint);
    EXPECT_TRUE(test::WaitFor([&] { return Hint(*window) == "Служба остановилась. Не удалось запустить автоматически."; })) << Hint(*window);
    EXPECT_EQ(services->starts(), 1);

    // 60000 ms after that start the window does not try again: the restart needs strictly more
    // than a minute.
    clock.Advance(60000);
    window->UpdateInfo();
    EXPECT_EQ(services->starts(), 1) << "exactly a minute is not more than a minute";

    // Failing again is no news: no new hint, no new log lines.
    Control<QLabel>(*window, "hintLabel")->setText("marker");
    clock.Advance(1);
    window->UpdateInfo();
    // Both conditions are awaited, because the start count rises before the off-thread restart has
    // finished and set its hint.
    EXPECT_TRUE(test::WaitFor([&] { return services->starts() == 2 && !window->restarting(); }));
    EXPECT_EQ(Hint(*window), "marker");
    const std::string log = test::ReadFileText(window->config().log_dir + "/Orvantis.log");
    // Counts every occurrence of a phrase by restarting find one character past each hit.
    const auto count = [&log](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("attempting restart"), 1u) << log;
    EXPECT_EQ(count("health check failed"), 1u) << log;

    services->SetStartResult(true);
    // Another 60001 ms passes the period again, and this third start succeeds. The panel then
    // shows no player data because no agent file exists.
    clock.Advance(60001);
    window->UpdateInfo();
    EXPECT_TRUE(test::WaitFor([&] { return Hint(*window) == "Служба запущена. Трансляция продолжится."; })) << Hint(*window);
    EXPECT_EQ(services->starts(), 3);
    EXPECT_NE(PanelText(*window).find("Плеер: нет данных от плеера"), std::string::npos) << PanelText(*window);
    // The window goes before Logger::Reset, the reverse of their setup order.
    window.reset();
    Logger::Reset();
}

// The services started from elsewhere (a terminal, say) after the window or a connect failed to:
// the stale hint gives way, and a later stop is news again, hinted and logged.
TEST_F(HealthCheckTest, ServicesStartedElsewhereClearTheFailureAndALaterStopIsToldAgain) {
    // Every request gets a 500 with an empty body; the server's URL is used as the playlist
    // address in the second case.
    test::RawHttpServer raw([](test::RawConnection& connection, const std::string&) { connection.Respond(500, ""); });
    const std::string serverIni =
        "[network]\nplaylist_url=" + raw.Url("/api/playlists/{pointId}/{yyyyMMdd}.xml") + "\n";
    const struct {
        const char* how;
        std::string ini;
        bool connect;
        std::string hint;
    } cases[] = {
        {"the health check's start failed", kSavedPoint, false, "Служба остановилась. Не удалось запустить автоматически."},
        {"the connect's start failed", serverIni, true,
         std::string(ui::text::kServiceNotRunning) + "sudo " + sandbox.root / "program/orvantis" + " --install-start 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case needs its own log so the substr on the log below only sees this case's lines.
        Logger::Init(sandbox.Config(c.ini).log_dir);
        services = std::make_shared<test::FakeServices>();
        services->SetStartResult(false);
        auto window = Open(c.ini);
        if (c.connect) {
            Control<QLineEdit>(*window, "pointIdEdit")->setText("123456789");
            Control<QLineEdit>(*window, "passwordEdit")->setText("7654321");
            window->Connect();
            ASSERT_TRUE(test::WaitFor([&] { return !window->connecting(); }));
        }
        // The failure hint is awaited after the restart has settled, so the state that follows
        // starts from a known hint.
        EXPECT_TRUE(test::WaitFor([&] { return !window->restarting() && Hint(*window) == c.hint; })) << Hint(*window);

        // Services now running without a start by the window: the same UpdateInfo replaces the
        // stale failure hint.
        services->SetRunning(true);
        window->UpdateInfo();
        EXPECT_EQ(Hint(*window), "Служба запущена. Трансляция продолжится.");

        services->SetRunning(false);
        const std::string logPath = window->config().log_dir + "/Orvantis.log";
        // The log length is taken before the stop, so only lines written after it are searched.
        const size_t logged = test::ReadFileText(logPath).size();
        clock.Advance(ui::kServiceRestartPeriodMs + 1);
        window->UpdateInfo();
        EXPECT_TRUE(test::WaitFor([&] {
            return !window->restarting() && Hint(*window) == "Служба остановилась. Не удалось запустить автоматически.";
        })) << Hint(*window);
        // Finding both phrases again shows the stop after a recovery is logged, unlike the
        // repeated failure in the test above.
        const std::string log = test::ReadFileText(logPath).substr(logged);
        EXPECT_NE(log.find("attempting restart"), std::string::npos) << log;
        EXPECT_NE(log.find("health check failed"), std::string::npos) << log;
        window.reset();
        Logger::Reset();
    }
}

// A connect that ended before the services (a wrong ID or password, a refusal, a reply without
// its addresses) tried no start: the health check keeps its own minute.
TEST_F(HealthCheckTest, AConnectThatNeverReachedTheServicesDoesNotPostponeTheNextStart) {
    // Rows cover a short ID, a short password, a 403 refusal, and a 200 reply whose body the
    // connect does not accept.
    const struct {
        const char* id;
        const char* password;
        int status;
        std::string body;
    } cases[] = {
        {"12", "7654321", 200, ""},
        {"123456789", "76", 200, ""},
        {"123456789", "7654321", 403, ""},
        {"123456789", "7654321", 200, R"({"name":"X","playlistUrl":"http://a/api/p"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.password + " " + std::to_string(c.status));
        test::RawHttpServer raw([&c](test::RawConnection& connection, const std::string&) {
            connection.Respond(c.status, c.body, "Content-Type: application/json\r\n");
        });
        services = std::make_shared<test::FakeServices>();
        services->SetStartResult(false);
        auto window = Open(std::string(kSavedPoint) + "[network]\nplaylist_url=" +
                           raw.Url("/api/playlists/{pointId}/{yyyyMMdd}.xml") + "\n");
        // The start on opening fails and sets the health check's timer.
        ASSERT_TRUE(test::WaitFor([&] { return services->starts() == 1 && !window->restarting(); }));

        // Half a period, then a connect that must not reach the services, so the count stays at 1.
        clock.Advance(ui::kServiceRestartPeriodMs / 2);
        Control<QLineEdit>(*window, "pointIdEdit")->setText(c.id);
        Control<QLineEdit>(*window, "passwordEdit")->setText(c.password);
        window->Connect();
        ASSERT_TRUE(test::WaitFor([&] { return !window->connecting(); }));
        EXPECT_EQ(services->starts(), 1);

        services->SetStartResult(true);
        // Half a period plus one ms more totals one period plus one ms since the start on opening.
        // The second start fires only if the failed connect left that timer alone.
        clock.Advance(ui::kServiceRestartPeriodMs / 2 + 1);
        window->UpdateInfo();
        EXPECT_TRUE(test::WaitFor([&] { return services->starts() == 2 && !window->restarting(); }));
        EXPECT_EQ(Hint(*window), "Служба запущена. Трансляция продолжится.");
    }
}

// A masked unit is the administrator's word: the panel says so and nothing tries to start it. A
// service manager that cannot be asked changes nothing the window knew.
TEST_F(HealthCheckTest, MaskedServicesAreNotStartedAndAnUnansweredQueryKeepsTheLastState) {
    using Installation = ui::ServiceController::Installation;
    // Masked services are shown and left alone. Installed-but-stopped services are started on
    // opening and each period, and not-installed ones are never started.
    const struct {
        Installation seen;
        const char* shown;
        bool tried;
    } cases[] = {
        {Installation::Masked, "Плеер: служба отключена администратором\n", false},
        {Installation::Installed, "Плеер: служба остановлена\n", true},
        {Installation::NotInstalled, "Плеер: службы не установлены\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        services = std::make_shared<test::FakeServices>();
        services->SetInstallation(c.seen);
        services->SetStartResult(false);
        auto window = Open(kSavedPoint);
        ASSERT_TRUE(test::WaitFor([&] { return !window->restarting(); }));
        // From here the service manager gives no answer, and the panel must keep the line it
        // showed on opening through both periods.
        services->SetInstallation(Installation::Unknown);
        for (int period = 0; period < 2; ++period) {
            clock.Advance(ui::kServiceRestartPeriodMs + 1);
            window->UpdateInfo();
            ASSERT_TRUE(test::WaitFor([&] { return !window->restarting(); }));
            EXPECT_NE(PanelText(*window).find(c.shown), std::string::npos) << PanelText(*window);
        }
        // Three starts are one on opening plus one for each period.
        EXPECT_EQ(services->starts(), c.tried ? 3 : 0);
        if (!c.tried) {
            EXPECT_EQ(Hint(*window), "Введите ID и пароль, выданные на сервере");
        }
    }
}

// The agent killed: its tick stops and the panel stops repeating its last words. A file that
// does not read as the agent's says nothing either.
TEST_F(HealthCheckTest, AStaleMissingOrGarbageStatusFileShowsNoPlayerData) {
    services->SetRunning(true);
    auto window = Open(kSavedPoint);
    const AppConfig& config = window->config();
    // Writes the tick as eight little-endian bytes: a tick of 0x0102 becomes 02 01 followed by six
    // zero bytes.
    const auto writeTick = [&](uint64_t tick) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i) bytes[size_t(i)] = char((tick >> (8 * i)) & 0xff);
        test::WriteFile(AgentProgressPath(config.log_dir), bytes);
    };
    const std::string noData = "Плеер: нет данных от плеера\nСервер: -\n";
    // Each check runs a refresh first, so the panel reflects the files as they are now.
    const auto shows = [&](const std::string& part) {
        window->UpdateInfo();
        return PanelText(*window).find(part) != std::string::npos;
    };
    EXPECT_TRUE(shows(noData)) << "no file yet: " << PanelText(*window);

    // Time moves well ahead before the agent writes, so the tick and file time are clearly later
    // than anything before.
    clock.Advance(1000000);
    RuntimeStatus agent;
    agent.SetStatusFile(config.RuntimeStatusPath());
    agent.SetConnection(true);
    agent.SetPlayback("playing", "a.mp3");
    writeTick(clock.TickMs());
    EXPECT_TRUE(shows("Плеер: играет\nСервер: подключен\n")) << PanelText(*window);

    const uint64_t maxAge = ui::AgentStatusMaxAgeMs(config);
    // At exactly maxAge since the tick the status still counts; one ms more and the panel drops to
    // no player data.
    clock.Advance(maxAge);
    EXPECT_TRUE(shows("Плеер: играет\n")) << "at the limit: " << PanelText(*window);
    clock.Advance(1);
    EXPECT_TRUE(shows(noData)) << PanelText(*window);
    EXPECT_TRUE(PanelText(*window).ends_with("Сейчас играет: -")) << PanelText(*window);

    // Without a tick the file's own time decides.
    platform::RemoveFile(AgentProgressPath(config.log_dir));
    ASSERT_TRUE(platform::SetLastWriteTime(config.RuntimeStatusPath(), clock.UtcNowMs() - 1000));
    EXPECT_TRUE(shows("Плеер: играет\n")) << PanelText(*window);
    ASSERT_TRUE(platform::SetLastWriteTime(config.RuntimeStatusPath(), clock.UtcNowMs() - int64_t(maxAge) - 1));
    EXPECT_TRUE(shows(noData)) << PanelText(*window);

    // Binary bytes, a file without playbackStatus and an empty file all show no player data.
    for (const char* garbage : {"\x01\x02 not an ini at all", "[status]\nfreeBytes=-1\n", ""}) {
        test::WriteFile(config.RuntimeStatusPath(), garbage);
        EXPECT_TRUE(shows(noData)) << PanelText(*window);
    }
    // Impossible figures in a current file show "-".
    test::WriteFile(config.RuntimeStatusPath(), "[status]\nplaybackStatus=playing\nfreeBytes=-1\ncachedSongs=-5\n");
    EXPECT_TRUE(shows("Песен скачано: -\n")) << PanelText(*window);
    EXPECT_TRUE(shows("Свободно на диске: -\n")) << PanelText(*window);
}

TEST_F(HealthCheckTest, RestartRunsOffTheWindowsThreadWhichKeepsRefreshing) {
    // HoldCalls keeps the start from returning until Release, so the window is observed while the
    // start hangs.
    services->HoldCalls();
    auto window = Open(kSavedPoint);
    services->WaitUntilHeld();
    EXPECT_EQ(Hint(*window), "Служба остановилась. Пытаюсь запустить снова...");
    // The window answers while the start hangs, and tries no second start meanwhile.
    clock.Advance(120000);
    window->UpdateInfo();
    EXPECT_EQ(services->starts(), 1);
    // The touch file is deleted and must reappear after one refresh, which shows UpdateInfo keeps
    // running while the start is blocked.
    std::filesystem::remove(window->config().cache_dir + "/ui_alive.touch");
    window->UpdateInfo();
    EXPECT_TRUE(FileExists(window->config().cache_dir + "/ui_alive.touch"));
    services->Release();
    EXPECT_TRUE(test::WaitFor([&] { return Hint(*window) == "Служба запущена. Трансляция продолжится."; })) << Hint(*window);
}

// The panel reads the output from the playing process's status file; a line that is not "работает"
// is red from end to end, and a line that comes back to "работает" loses its red.
TEST_F(HealthCheckTest, AudioOutputLineIsRedWhileTheOutputIsNotWorking) {
    services->SetRunning(true);
    auto window = Open(kSavedPoint);
    const std::string statusPath = window->config().RuntimeStatusPath();
    // The colours of a line's characters; nullopt when the panel has no such line.
    const auto colours = [&](const std::string& line) -> std::optional<std::set<QRgb>> {
        const QTextDocument* doc = Control<QPlainTextEdit>(*window, "statusPanel")->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            if (block.text().toStdString() != line) continue;
            std::set<QRgb> found;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                found.insert(format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color().rgb() : 0);
            }
            return found;
        }
        return std::nullopt;
    };
    const std::set<QRgb> red{ui::ToColor(ui::kAlarmText).rgb()};
    // 0 stands for fragments without a foreground brush, which then use the panel's own colour.
    const std::set<QRgb> plain{0};  // the panel's own text colour

    // A file written before the output was reported shows no line.
    test::WriteFile(statusPath, "[status]\nplaybackStatus=playing\nconnectionStatus=connected\n");
    window->UpdateInfo();
    EXPECT_NE(PanelText(*window).find("Плеер: играет\nСервер: подключен"), std::string::npos) << PanelText(*window);
    EXPECT_EQ(PanelText(*window).find("Вывод звука"), std::string::npos);

    // Writes the status file through RuntimeStatus, as the playing process does, so each
    // SetAudioOutput below rewrites it.
    RuntimeStatus played;
    played.SetStatusFile(statusPath);
    played.SetPlayback("playing", "a.mp3");
    const struct {
        const char* output;
        const char* line;  // "" for none
        bool red;
    } steps[] = {
        {"no_device", "Вывод звука: нет устройства", true},
        {"muted", "Вывод звука: звук выключен в системе", true},
        {"ok", "Вывод звука: работает", false},
        {"silent", "Вывод звука: тишина", true},
        {"no_sink", "Вывод звука: нет колонок", true},
        {"idle", "", false},
        {"ok", "Вывод звука: работает", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.output);
        played.SetAudioOutput(step.output, "2026-12-14T10:41:07.250Z");
        window->UpdateInfo();
        // An empty line string marks the steps expected to show no output line.
        if (*step.line == 0) {
            EXPECT_EQ(PanelText(*window).find("Вывод звука"), std::string::npos) << PanelText(*window);
            continue;
        }
        // Steps go from red to plain and back, so a colour left over from an earlier step would
        // fail here.
        EXPECT_EQ(colours(step.line), step.red ? red : plain) << PanelText(*window);
        EXPECT_EQ(colours("Плеер: играет"), plain) << "only the output's line is coloured";
        // Refreshing with unchanged text must keep the colours, not reset them to plain.
        window->UpdateInfo();  // the same text again keeps its colours
        EXPECT_EQ(colours(step.line), step.red ? red : plain);
    }
}

}  // namespace
}  // namespace orv
