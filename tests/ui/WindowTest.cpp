/*
 * Tests that build the real main window from a sandboxed configuration and FakeServices, then
 * check it through its widgets, grabbed pixels, the files it writes and the hint it shows. They
 * cover where the controls stand along with their classes, fonts and texts, the card and button
 * colours, the close box and the tray, and the stop requests made by the button and by the tray
 * exit. They also cover the autostart box, keyboard focus during a connect, visible focus marks,
 * how the hints fit, and scrolling on a small screen. Each test changes `options` or the services
 * before calling Open, which reads both at that moment.
 */
#include <atomic>

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "UiFixtures.h"
#include "core/Paths.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "status/ProcessSignals.h"
#include "ui/Autostart.h"
#include "ui/ConnectFlow.h"
#include "ui/WindowLayout.h"

namespace orv {
namespace {

using test::Control;

// The members are initialised in declaration order, and `options` is built from `sandbox` and
// `services`, so both must stay declared above it.
class WindowTest : public ::testing::Test {
protected:
    // The configuration is loaded on each call, so an `ini` text or an options change made before
    // the call takes effect.
    std::unique_ptr<ui::MainWindow> Open(const std::string& ini = "") {
        auto window = std::make_unique<ui::MainWindow>(sandbox.Config(ini), options);
        window->show();
        return window;
    }
    std::string Hint(ui::MainWindow& w) { return Control<QLabel>(w, "hintLabel")->text().toStdString(); }

    test::UiSandbox sandbox;
    std::shared_ptr<test::FakeServices> services = std::make_shared<test::FakeServices>();
    ui::WindowOptions options = sandbox.Options(services);
};

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThemWithTheirTextsAndFonts) {
    services->SetRunning(true);
    auto window = Open("[playout]\nstation_id=123456789\nplayer_password=7654321\nplayer_session_id=S\n");
    EXPECT_EQ(window->windowTitle().toStdString(), "Тавиола Плеер");
    EXPECT_EQ(window->size(), QSize(ui::kClientWidth, ui::kClientHeight));
    // A maximum size equal to the client size means the window can never be stretched beyond the
    // layout.
    EXPECT_EQ(window->maximumSize(), QSize(ui::kClientWidth, ui::kClientHeight)) << "never larger than the page";

    struct Expected {
        const char* name;
        const char* className;
        std::string text;
        ui::Box box;
        QFont::Weight weight;
    };
    const std::vector<Expected> controls = {
        {"pointIdLabel", "QLabel", "ID локации", ui::kPointIdLabelBox, QFont::Normal},
        {"pointIdEdit", "QLineEdit", "123456789", ui::kPointIdEditBox, QFont::Normal},
        {"passwordLabel", "QLabel", "Пароль", ui::kPasswordLabelBox, QFont::Normal},
        {"passwordEdit", "QLineEdit", "", ui::kPasswordEditBox, QFont::Normal},
        {"connectButton", "orv::ui::ConnectButton", "Подключить", ui::kConnectButtonBox, QFont::DemiBold},
        {"autostartCheck", "QCheckBox", "Запускать при входе в систему", ui::kAutostartBox, QFont::Normal},
        {"hintLabel", "QLabel", "Введите ID и пароль, выданные на сервере", ui::kHintBox, QFont::DemiBold},
        {"statusPanel", "QPlainTextEdit", "", ui::kStatusPanelBox, QFont::Normal},
        {"stopButton", "QPushButton", "Остановить проигрывание и закрыть", ui::kStopButtonBox, QFont::Normal},
    };
    // Each control is found by object name, then checked for its exact class, its geometry against
    // the layout box, a 14-pixel Arial font and its weight.
    for (const auto& c : controls) {
        auto* widget = Control<QWidget>(*window, c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_STREQ(widget->metaObject()->className(), c.className) << c.name;
        EXPECT_EQ(widget->geometry(), QRect(c.box.x, c.box.y, c.box.w, c.box.h)) << c.name;
        EXPECT_EQ(widget->font().pixelSize(), 14) << c.name;
        EXPECT_EQ(widget->font().weight(), c.weight) << c.name;
        EXPECT_EQ(widget->font().family().toStdString(), "Arial") << c.name;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        // The status panel's contents are not fixed, so only its class, geometry and font are
        // checked.
        if (c.text.empty() && std::string(c.name) == "statusPanel") continue;
        EXPECT_EQ(text.toStdString(), c.text) << c.name;
    }
    EXPECT_EQ(Control<QLineEdit>(*window, "passwordEdit")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Control<QPlainTextEdit>(*window, "statusPanel")->isReadOnly());
}

// Pixels of the drawn window, away from text and corners.
TEST_F(WindowTest, BackgroundCardsAndConnectButtonHaveTheirColours) {
    auto window = Open();
    // grab() renders the window into a pixmap, which also works offscreen; the colours are
    // compared exactly, with no tolerance.
    const QImage image = window->grab().toImage();
    struct Probe {
        int x, y;
        ui::Rgb rgb;
        const char* what;
    };
    const std::vector<Probe> probes = {
        {5, 5, ui::kBackground, "window background"},
        {10, 400, ui::kBackground, "background left of the cards"},
        {400, 158, ui::kBackground, "gap between the first two cards"},
        {400, 22, ui::kCardBorder, "top border of the header card"},
        {24, 250, ui::kCardBorder, "left border of the connect card"},
        {743, 500, ui::kCardBorder, "right border of the status card"},
        {400, 691, ui::kCardBorder, "bottom border of the status card"},
        {260, 60, ui::kCardFill, "header card inside"},
        {40, 250, ui::kCardFill, "connect card inside"},
        {40, 600, ui::kCardFill, "status card inside"},
        {600, 700, ui::kBackground, "below the last card"},
        {582, 240, ui::kAccent, "connect button"},
        {720, 280, ui::kAccent, "connect button's lower right"},
    };
    for (const auto& p : probes) {
        EXPECT_EQ(image.pixelColor(p.x, p.y), QColor(p.rgb.r, p.rgb.g, p.rgb.b)) << p.what;
    }
    // Each card's corner is rounded: the very corner pixel is background.
    for (const ui::Box& card : ui::kCards) {
        // The corner pixel of each card's box is compared with a single colour, so a square corner
        // drawn in the border colour would fail here.
        EXPECT_EQ(image.pixelColor(card.x, card.y), QColor(247, 244, 238));
    }
}

TEST_F(WindowTest, PressedConnectButtonTurnsDarker) {
    auto window = Open();
    auto* button = Control<QAbstractButton>(*window, "connectButton");
    // setDown only draws the pressed state and emits no click; it is undone afterwards so the
    // window is left unpressed.
    button->setDown(true);
    const QImage image = button->grab().toImage();
    EXPECT_EQ(image.pixelColor(8, 12), QColor(87, 0, 184));
    button->setDown(false);
}

TEST_F(WindowTest, CloseBoxHidesIntoTheTrayOrMinimisesWithoutOne) {
    // Each pass opens a new window after changing trayAvailable, because the window reads the
    // option when it is built.
    for (const bool tray : {true, false}) {
        options.trayAvailable = [tray] { return tray; };
        auto window = Open();
        EXPECT_EQ(window->trayAdded(), tray);
        window->close();
        // closing() staying false shows that the close box did not start a shutdown, whichever way
        // the window went away.
        EXPECT_FALSE(window->closing());
        if (tray) {
            EXPECT_FALSE(window->isVisible());
        } else {
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
        }
        // MainWindow::Open, not QWidget's own, must both show the window and clear the minimised
        // state.
        window->Open();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    }
}

TEST_F(WindowTest, TrayMenuOffersOpenAndExit) {
    auto window = Open();
    ASSERT_NE(window->trayMenu(), nullptr);
    std::vector<std::string> entries;
    for (QAction* action : window->trayMenu()->actions()) {
        // Separators have no text, so they are recorded as "-".
        entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Открыть", "-", "Выход"}));
    window->hide();
    // The first entry is the open action, which must bring back a hidden window.
    window->trayMenu()->actions().front()->trigger();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, OpeningResumesPlaybackAfterAnOperatorsStop) {
    const AppConfig config = sandbox.Config();
    // The stop marker is written before the window exists; the window must clear it and write its
    // alive file when it opens.
    MarkUiStopRequested(config.cache_dir);
    auto window = Open();
    EXPECT_FALSE(IsUiStopRequested(config));
    EXPECT_TRUE(IsUiAliveRecent(config));
}

// Stop and close by either command: the stop file before the agent's stop request, no alive file.
TEST_F(WindowTest, StopAndCloseAsksOnlyFromTheButtonAndStopsOnlyOnYes) {
    struct Case {
        const char* how;
        bool answer;
        bool stops;
        int questions;
    };
    // The tray exit asks nothing and stops even though its answer is false; the button stops only
    // when the answer is yes.
    for (const Case& c : {Case{"button, no", false, false, 1}, Case{"button, yes", true, true, 1},
                          Case{"tray exit", false, true, 0}}) {
        // A new sandbox for each case keeps the previous case's stop and alive files out of this
        // case's checks.
        test::UiSandbox fresh;
        options = fresh.Options(services);
        int questions = 0;
        options.confirmStop = [&](QWidget*) {
            ++questions;
            return c.answer;
        };
        auto window = std::make_unique<ui::MainWindow>(fresh.Config(), options);
        window->show();
        // The configuration is copied from the window so the checked paths are exactly the ones it
        // uses.
        const AppConfig config = window->config();
        QSignalSpy finished(window.get(), &ui::MainWindow::finished);
        if (std::string(c.how) == "tray exit") {
            window->ExitFromTray();
        } else {
            Control<QPushButton>(*window, "stopButton")->click();
        }
        EXPECT_EQ(questions, c.questions) << c.how;
        EXPECT_EQ(IsUiStopRequested(config), c.stops) << c.how;
        // The agent's stop file must exist exactly when the window stopped.
        EXPECT_EQ(platform::LinkStat(AgentStopPath(config)).has_value(), c.stops) << c.how;
        EXPECT_EQ(IsUiAliveRecent(config), !c.stops) << c.how;
        EXPECT_EQ(window->isVisible(), !c.stops) << c.how;
        EXPECT_EQ(finished.count(), c.stops ? 1 : 0) << c.how;
    }
}

TEST_F(WindowTest, AutostartBoxFollowsTheWishAndSaysWhatHappened) {
    auto window = Open();
    auto* box = Control<QCheckBox>(*window, "autostartCheck");
    EXPECT_FALSE(box->isChecked());
    const std::string entry = sandbox.Folders().autostart + "/Тавиола Плеер.desktop";

    // Each click flips the box: the first turns autostart on and the second turns it off, and each
    // writes the data INI's [system] autostart value.
    box->click();
    EXPECT_EQ(Hint(*window), "Автозапуск интерфейса включен. После входа в систему окно поднимет службу.");
    EXPECT_TRUE(FileExists(entry));
    EXPECT_EQ(platform::IniReadString(window->config().data_ini_path, "system", "autostart"), "1");

    box->click();
    EXPECT_EQ(Hint(*window), "Автозапуск интерфейса выключен. Текущая трансляция продолжится до остановки.");
    EXPECT_FALSE(FileExists(entry));
    EXPECT_EQ(platform::IniReadString(window->config().data_ini_path, "system", "autostart"), "0");
}

TEST_F(WindowTest, AutostartThatCannotBeChangedSaysSoYetRemembersTheWish) {
    // A plain file standing where the autostart folder should be makes the entry impossible to
    // write.
    options.folders.autostart = sandbox.root / "not-a-folder";
    test::WriteFile(options.folders.autostart, "a file in the way");
    auto window = Open();
    Control<QCheckBox>(*window, "autostartCheck")->click();
    EXPECT_EQ(Hint(*window), "Не удалось изменить автозапуск интерфейса.");
    // The INI still records the wish even though the entry could not be made.
    EXPECT_EQ(platform::IniReadString(window->config().data_ini_path, "system", "autostart"), "1");
}

// Enter connects from either field and from the button; the focus then goes back to the field
// the connect found wrong, or to the button, and never on to the autostart box, where a second key
// press would turn autostart on unseen.
TEST_F(WindowTest, EnterConnectsAndTheFocusComesBackToTheButtonOrTheFieldThatFailed) {
    services->SetRunning(true);
    auto window = Open();
    // Key clicks and focusWidget() only behave as a user would see them once the window is active.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* pointId = Control<QLineEdit>(*window, "pointIdEdit");
    auto* password = Control<QLineEdit>(*window, "passwordEdit");
    auto* button = Control<QAbstractButton>(*window, "connectButton");
    auto* autostart = Control<QCheckBox>(*window, "autostartCheck");
    const bool autostartBefore = autostart->isChecked();

    for (QLineEdit* field : {pointId, password}) {
        // A two-digit point ID fails on entry from either field, and the focus must then land on
        // the point ID field.
        pointId->setText("12");
        password->setText("7654321");
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        // The connect ends asynchronously, so the test waits for both the end of connecting and
        // the matching hint.
        ASSERT_TRUE(test::WaitFor([&] { return !window->connecting() && Hint(*window) == ui::text::kBadPointId; }));
        EXPECT_EQ(QApplication::focusWidget(), pointId);
    }
    pointId->setText("123456789");
    password->setText("76");
    button->setFocus();
    // Key_Enter, the keypad key, connects just as Return does; the short password sends the focus
    // to the password field.
    QTest::keyClick(button, Qt::Key_Enter);
    ASSERT_TRUE(test::WaitFor([&] { return !window->connecting() && Hint(*window) == ui::text::kBadPassword; }));
    EXPECT_EQ(QApplication::focusWidget(), password);

    // A connect that goes through to the services.
    password->setText("7654321");
    button->setFocus();
    // With valid fields and running services this connect reaches the services, so connecting() is
    // already true right after the key press.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(window->connecting());
    EXPECT_NE(QApplication::focusWidget(), autostart);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // a second press meanwhile
    ASSERT_TRUE(test::WaitFor([&] { return !window->connecting(); }));
    EXPECT_EQ(QApplication::focusWidget(), button);
    EXPECT_EQ(autostart->isChecked(), autostartBefore);
}

// Every control the keyboard stops at shows that it has the focus (the connect button and the
// status panel draw no mark of their style: the window draws theirs).
TEST_F(WindowTest, FocusIsVisibleOnEveryStop) {
    auto window = Open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* page = Control<QWidget>(*window, "page");
    for (const char* name :
         {"pointIdEdit", "passwordEdit", "connectButton", "autostartCheck", "statusPanel", "stopButton"}) {
        SCOPED_TRACE(name);
        auto* widget = Control<QWidget>(*window, name);
        // Moving the focus to the page first means the `before` picture has no focus mark; the 20
        // ms wait lets the change repaint.
        page->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        // The 8-pixel margin catches marks drawn just outside the control.
        const QRect around = widget->geometry().adjusted(-8, -8, 8, 8);
        const QImage before = page->grab(around).toImage();
        widget->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        ASSERT_TRUE(widget->hasFocus());
        EXPECT_NE(page->grab(around).toImage(), before);
    }
}

TEST_F(WindowTest, ATrayThatAppearsAfterTheWindowGetsTheIcon) {
    // The lambda shares the flag through a pointer, so the copy held in the window's options sees
    // the test set it later.
    auto tray = std::make_shared<std::atomic<bool>>(false);
    options.trayAvailable = [tray] { return tray->load(); };
    auto window = Open();
    EXPECT_FALSE(window->trayAdded());
    *tray = true;
    // The window picks the tray up by itself after being shown, so the test waits instead of
    // reopening.
    EXPECT_TRUE(test::WaitFor([&] { return window->trayAdded(); }));
    window->close();
    EXPECT_FALSE(window->isVisible()) << "the close box now hides into the tray";
}

// Every hint fits its box at the window's font, the commands whole, and can be copied from it.
TEST_F(WindowTest, EveryHintFitsItsBoxAndCanBeSelected) {
    auto window = Open();
    auto* hint = Control<QLabel>(*window, "hintLabel");
    EXPECT_TRUE(hint->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Hints that end in the install command or a path get those appended, so the longest real
    // texts are measured.
    const std::string command = ui::InstallCommand("/opt/orvantis/orvantis");
    const std::string hints[] = {
        ui::text::kInitialHint,
        ui::text::kAutostartOn,
        ui::text::kAutostartOff,
        ui::text::kServerErrorStarting,
        ui::text::kInstalledNotStarted,
        ui::text::kPlaybackForbidden,
        ui::text::kRestartFailed,
        std::string(ui::text::kNoElevation) + command,
        std::string(ui::text::kServiceNotRunning) + command,
        std::string(ui::text::kSaveFailed) + "/var/lib/orvantis",
    };
    for (const std::string& text : hints) {
        SCOPED_TRACE(text);
        hint->setText(QString::fromStdString(text));
        // heightForWidth at the box's width gives the wrapped text's height, which must stay
        // within the box.
        EXPECT_LE(hint->heightForWidth(ui::kHintBox.w), ui::kHintBox.h);
    }
}

// On a screen with less room than the page (1024 x 600, or 150 % on 1080p) the window fits the
// screen and the page scrolls to whatever control has the focus.
TEST_F(WindowTest, OnASmallScreenTheWindowFitsAndScrollsToEveryControl) {
    // Any screen shorter than the framed window counts; the offscreen test run configures such a
    // screen at 1024 x 600.
    QScreen* small = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().height() < ui::kFrameHeight) small = screen;
    }
    ASSERT_NE(small, nullptr) << "the test run has no small screen";
    auto window = Open();
    window->windowHandle()->setScreen(small);
    // After moving to the small screen, the test waits until the whole frame lies inside that
    // screen's available area.
    window->move(small->availableGeometry().topLeft());
    EXPECT_TRUE(test::WaitFor([&] { return small->availableGeometry().contains(window->frameGeometry()); }))
        << window->frameGeometry().height();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* stop = Control<QWidget>(*window, "stopButton");
    // A control counts as shown when its rectangle, mapped into window coordinates, lies entirely
    // inside the window.
    const auto shown = [&] { return window->rect().contains(QRect(stop->mapTo(window.get(), QPoint(0, 0)), stop->size())); };
    EXPECT_FALSE(shown()) << "the stop button starts below the visible part";
    // Tab focus on the stop button must scroll the page until the whole button is inside the
    // window.
    stop->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(test::WaitFor(shown));
    auto* pointId = Control<QWidget>(*window, "pointIdEdit");
    // Back-tab focus on the first field must scroll the page back up.
    pointId->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(test::WaitFor([&] {
        return window->rect().contains(QRect(pointId->mapTo(window.get(), QPoint(0, 0)), pointId->size()));
    }));
    // A connect parks the focus on the page itself: the view stays where the operator left it.
    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const int top = scroll->verticalScrollBar()->value();
    // Focusing the scrolled widget itself must leave the scroll position unchanged.
    scroll->widget()->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), scroll->widget());
    QTest::qWait(20);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), top);
}

}  // namespace
}  // namespace orv
