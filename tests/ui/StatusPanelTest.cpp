#include <filesystem>
#include <optional>
#include <set>

#include <QPlainTextEdit>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "UiFixtures.h"
#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "helpers/ManualClock.h"
#include "platform/FileSystem.h"
#include "ui/Drawing.h"
#include "ui/StatusPanel.h"
#include "ui/WindowLayout.h"

namespace orv {
namespace {

using test::Control;

TEST(TranslateStatus, KnownWordsTranslatedOthersShownAsTheyAre) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"playing", "играет"},
        {"not playing", "не играет"},  // a word holding another is translated whole
        {"stopped", "stopped"},        // unknown words as they are
        {"Playing", "Playing"},        // exact case only
        {"", "-"},
    };
    for (const auto& [word, shown] : cases) EXPECT_EQ(ui::TranslateStatus(word), shown) << word;
}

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

TEST(StatusText, ContactBlocksAppearOnlyWithTheirFields) {
    const std::string tail =
        "Локация: Кофейня\r\nПлеер: играет\r\nСервер: подключен\r\nПесен скачано: 7\r\n"
        "Данные плеера: 1.5 KB / 1.0 MB\r\nСвободно на диске: 3.0 GB\r\nРасписание на завтра: есть\r\n"
        "Сейчас играет: a.mp3";
    struct Case {
        ui::Contacts contacts;
        std::string head;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"", "+7 900", "", "", ""}, "Ваш менеджер: -\r\nТелефон: +7 900\r\n\r\n"},
        {{"Анна", "+7 900", "a@x.ru", "", ""}, "Ваш менеджер: Анна\r\nТелефон: +7 900\r\nПочта: a@x.ru\r\n\r\n"},
        {{"", "", "", "", "help@x.ru"}, "Тавиола для бизнеса\r\nПочта: help@x.ru\r\n\r\n"},
        {{"Анна", "", "", "8 800", "help@x.ru"},
         "Ваш менеджер: Анна\r\n\r\nТавиола для бизнеса\r\nТелефон: 8 800\r\nПочта: help@x.ru\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::BuildStatusText(c.contacts, Playing()), c.head + tail);
}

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
    EXPECT_TRUE(text.ends_with("\r\nСейчас играет: -"));
}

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
        const auto line = ui::AudioOutputLineFor(s);
        if (c.line.empty()) {
            EXPECT_FALSE(line) << c.output;
            EXPECT_EQ(text.find("Вывод звука"), std::string::npos) << c.output;
            continue;
        }
        ASSERT_TRUE(line) << c.output;
        EXPECT_EQ(line->text, c.line);
        EXPECT_EQ(line->alarm, c.alarm) << c.output;
        EXPECT_NE(text.find("\r\nПлеер: играет\r\n" + c.line + "\r\nСервер: подключен\r\n"), std::string::npos)
            << text;
    }
}

class ShownStatusTest : public ::testing::Test {
protected:
    test::UiSandbox sandbox;
    AppConfig config = sandbox.Config();
    RuntimeStatus own;
};

TEST_F(ShownStatusTest, FileZeroesAreReplacedByLocalFiguresAndSongsAreAlwaysLocal) {
    test::WriteFile(config.CategoryDir("music") + "/a.mp3", "12345");
    test::WriteFile(config.CategoryDir("ad") + "/b.wav", "1");
    test::WriteFile(config.CategoryDir("content") + "/notes.txt", "x");
    test::WriteFile(config.cache_dir + "/playlist_tomorrow.xml", "<x/>");
    RuntimeSnapshot file = Playing();
    file.cachedSongs = 99;
    file.dataBytes = 0;
    file.maxDataBytes = 0;
    file.freeBytes = 0;
    file.hasTomorrowSchedule = false;
    ui::LocalFigures local(config);
    const RuntimeSnapshot shown = ui::ShownStatus(true, file, own, local, 777);
    EXPECT_EQ(shown.cachedSongs, 2);
    EXPECT_GT(shown.dataBytes, 0u);
    EXPECT_EQ(shown.maxDataBytes, 777u);
    EXPECT_GT(shown.freeBytes, 0u);
    EXPECT_TRUE(shown.hasTomorrowSchedule);
    EXPECT_EQ(shown.playbackStatus, "playing");
    EXPECT_EQ(shown.nowPlaying, "a.mp3");
    EXPECT_EQ(own.Snapshot().playbackStatus, "not playing") << "the file's view is not written back";

    file.audioOutput = "muted";
    EXPECT_EQ(ui::ShownStatus(true, file, own, local, 777).audioOutput, "muted");
    EXPECT_EQ(ui::ShownStatus(false, file, own, local, 777).audioOutput, "")
        << "a stopped service's last word on the output is not shown";
}

TEST_F(ShownStatusTest, WithoutTheFileTheWindowsOwnViewSaysWhetherTheServiceRuns) {
    ui::LocalFigures local(config);
    own.SetPoint("123456789", "Кофейня");
    RuntimeSnapshot shown = ui::ShownStatus(true, std::nullopt, own, local, 5);
    EXPECT_EQ(shown.playbackStatus, "service running");
    EXPECT_EQ(shown.connectionStatus, "connected");
    EXPECT_EQ(shown.pointName, "Кофейня");
    EXPECT_EQ(shown.maxDataBytes, 5u);
    shown = ui::ShownStatus(false, Playing(), own, local, 5);
    EXPECT_EQ(shown.playbackStatus, "service stopped") << "a file is ignored while the service is stopped";
    EXPECT_EQ(shown.connectionStatus, "not connected");
    EXPECT_TRUE(shown.nowPlaying.empty());
}

class HealthCheckTest : public ::testing::Test {
protected:
    HealthCheckTest() : scoped(clock) {}

    std::unique_ptr<ui::MainWindow> Open(const std::string& ini) {
        return std::make_unique<ui::MainWindow>(sandbox.Config(ini), sandbox.Options(services));
    }
    std::string PanelText(ui::MainWindow& w) { return Control<QPlainTextEdit>(w, "statusPanel")->toPlainText().toStdString(); }
    std::string Hint(ui::MainWindow& w) { return Control<QLabel>(w, "hintLabel")->text().toStdString(); }

    ManualClock clock;
    platform::ScopedClock scoped;
    test::UiSandbox sandbox;
    std::shared_ptr<test::FakeServices> services = std::make_shared<test::FakeServices>();
};

constexpr char kSavedPoint[] = "[playout]\nstation_id=123456789\nplayer_password=7654321\nplayer_session_id=S\n";

TEST_F(HealthCheckTest, NoServiceAndNoCredentialsShowsStoppedAndTriesNothing) {
    services->SetInstalled(false);
    auto window = Open("");
    EXPECT_EQ(PanelText(*window),
              "Локация: -\nПлеер: служба остановлена\nСервер: не подключен\nПесен скачано: 0\n"
              "Данные плеера: " + FormatBytes(DirectorySizeBytes(sandbox.DataDir())) + " / 10.0 GB\nСвободно на диске: " +
                  FormatBytes(platform::DiskFreeBytes(window->config().cache_dir).value_or(0)) +
                  "\nРасписание на завтра: нет\nСейчас играет: -");
    clock.Advance(120000);
    window->UpdateInfo();
    EXPECT_EQ(services->starts(), 0);
    EXPECT_EQ(Hint(*window), "Введите ID и пароль, выданные на сервере");
}

TEST_F(HealthCheckTest, StoppedServiceIsRestartedAtOnceThenOnlyAfterMoreThanAMinute) {
    services->SetStartResult(false);
    auto window = Open(kSavedPoint);
    EXPECT_TRUE(test::WaitFor([&] { return Hint(*window) == "Служба остановилась. Не удалось запустить автоматически."; })) << Hint(*window);
    EXPECT_EQ(services->starts(), 1);

    clock.Advance(60000);
    window->UpdateInfo();
    EXPECT_EQ(services->starts(), 1) << "exactly a minute is not more than a minute";

    services->SetStartResult(true);
    clock.Advance(1);
    window->UpdateInfo();
    EXPECT_TRUE(test::WaitFor([&] { return Hint(*window) == "Служба запущена. Трансляция продолжится."; })) << Hint(*window);
    EXPECT_EQ(services->starts(), 2);
    EXPECT_NE(PanelText(*window).find("Плеер: служба запущена"), std::string::npos);
}

TEST_F(HealthCheckTest, RestartRunsOffTheWindowsThreadWhichKeepsRefreshing) {
    services->HoldCalls();
    auto window = Open(kSavedPoint);
    services->WaitUntilHeld();
    EXPECT_EQ(Hint(*window), "Служба остановилась. Пытаюсь запустить снова...");
    // The window answers while the start hangs, and tries no second start meanwhile.
    clock.Advance(120000);
    window->UpdateInfo();
    EXPECT_EQ(services->starts(), 1);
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
    const std::set<QRgb> plain{0};  // the panel's own text colour

    // A file written before the output was reported shows no line.
    test::WriteFile(statusPath, "[status]\nplaybackStatus=playing\nconnectionStatus=connected\n");
    window->UpdateInfo();
    EXPECT_NE(PanelText(*window).find("Плеер: играет\nСервер: подключен"), std::string::npos) << PanelText(*window);
    EXPECT_EQ(PanelText(*window).find("Вывод звука"), std::string::npos);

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
        if (*step.line == 0) {
            EXPECT_EQ(PanelText(*window).find("Вывод звука"), std::string::npos) << PanelText(*window);
            continue;
        }
        EXPECT_EQ(colours(step.line), step.red ? red : plain) << PanelText(*window);
        EXPECT_EQ(colours("Плеер: играет"), plain) << "only the output's line is coloured";
        window->UpdateInfo();  // the same text again keeps its colours
        EXPECT_EQ(colours(step.line), step.red ? red : plain);
    }
}

}  // namespace
}  // namespace orv
