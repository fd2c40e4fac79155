#include <algorithm>
#include <optional>

#include <QImage>
#include <gtest/gtest.h>

#include "helpers/Required.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"
#include "platform/Process.h"
#include "ui/WindowLayout.h"

namespace orv {
namespace {

// The real window on a virtual X display, compared with the layout it is drawn from.
class WindowShotTest : public ::testing::Test {
protected:
    void SetUp() override { StartScreen(xserver, "1024x800x24"); }

    // Starts an X server with one screen of `screen` (WIDTHxHEIGHTxDEPTH) in `server` and shows
    // what follows on it.
    void StartScreen(platform::ChildProcess& server, const std::string& screen) {
        const auto xvfb = platform::FindInPath("Xvfb");
        if (!xvfb) ORV_SKIP_OR_FAIL("Xvfb is not installed");
        platform::ChildProcess::Options options;
        options.pipeStdout = true;
        ASSERT_TRUE(server.Start(*xvfb, {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, options));
        const auto display = server.ReadStdoutLine(60000);
        ASSERT_TRUE(display) << "Xvfb named no display";
        displayName = ":" + *display;
    }

    QImage Shoot(const std::string& scenario, const std::string& scale = "1") {
        const std::string out = dir / (scenario + ".png");
        platform::ChildProcess::Options options;
        options.extraEnv = {"DISPLAY=" + displayName, "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=" + scale};
        platform::ChildProcess tool;
        EXPECT_TRUE(tool.Start(std::string(ORVANTIS_BINARY_DIR) + "/orvantis-window-shot", {scenario, out}, options));
        EXPECT_EQ(tool.WaitFor(120000), 0) << scenario;
        return QImage(QString::fromStdString(out));
    }

    platform::ChildProcess xserver;
    std::string displayName;
    test::TempDir dir;
};

class SmallScreenShotTest : public WindowShotTest {
protected:
    void SetUp() override {}
};

// Where `part` stands in `image`, pixel for pixel; nullopt when it is nowhere.
std::optional<QPoint> Find(const QImage& image, const QImage& part) {
    const QImage whole = image.convertToFormat(QImage::Format_RGB32);
    const QImage small = part.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + small.height() <= whole.height(); ++y) {
        for (int x = 0; x + small.width() <= whole.width(); ++x) {
            bool same = true;
            for (int row = 0; row < small.height() && same; ++row) {
                const auto* a = reinterpret_cast<const QRgb*>(whole.constScanLine(y + row)) + x;
                const auto* b = reinterpret_cast<const QRgb*>(small.constScanLine(row));
                same = std::equal(b, b + small.width(), a);
            }
            if (same) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

bool Near(const QColor& c, ui::Rgb rgb, int tolerance = 6) {
    return std::abs(c.red() - rgb.r) <= tolerance && std::abs(c.green() - rgb.g) <= tolerance &&
           std::abs(c.blue() - rgb.b) <= tolerance;
}

// Dark pixels (text) inside a rectangle of the image.
int DarkPixels(const QImage& image, int left, int top, int right, int bottom) {
    int dark = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) dark += image.pixelColor(x, y).lightness() < 110 ? 1 : 0;
    }
    return dark;
}

TEST_F(WindowShotTest, RealWindowMatchesTheDrawnLayout) {
    for (const char* scenario : {"connected", "fresh"}) {
        const QImage image = Shoot(scenario);
        ASSERT_FALSE(image.isNull()) << scenario;
        ASSERT_EQ(image.size(), QSize(ui::kClientWidth, ui::kClientHeight)) << scenario;
        EXPECT_TRUE(Near(image.pixelColor(5, 5), ui::kBackground)) << scenario;
        for (const ui::Box& card : ui::kCards) {
            EXPECT_TRUE(Near(image.pixelColor(card.x + card.w / 2, card.y), ui::kCardBorder)) << scenario;
            EXPECT_TRUE(Near(image.pixelColor(card.x + 8, card.y + card.h / 2), ui::kCardFill)) << scenario;
            EXPECT_TRUE(Near(image.pixelColor(card.x + card.w / 2, card.y - 3), ui::kBackground)) << scenario;
        }
        EXPECT_TRUE(Near(image.pixelColor(ui::kConnectButtonBox.x + 6, ui::kConnectButtonBox.y + 14), ui::kAccent))
            << scenario;
        // Text stands where the layout puts it, and nowhere in the gaps between cards.
        for (const ui::DrawnText& title : ui::kTitles) {
            EXPECT_GT(DarkPixels(image, title.rect.left, title.rect.top, title.rect.right, title.rect.bottom), 50)
                << scenario << " " << title.text;
        }
        EXPECT_GT(DarkPixels(image, ui::kStatusPanelBox.x, ui::kStatusPanelBox.y, ui::kStatusPanelBox.x + 300,
                             ui::kStatusPanelBox.y + 40),
                  50)
            << scenario;
        EXPECT_EQ(DarkPixels(image, 24, 150, 744, 166), 0) << scenario;
        EXPECT_EQ(DarkPixels(image, 24, 348, 744, 364), 0) << scenario;
    }
}

// On a 1024 x 600 screen, and at 150 % on a 1080p one, the window fits, and the keyboard reaches
// the stop button: the page scrolls until the whole button is on the screen.
TEST_F(SmallScreenShotTest, StopButtonIsReachableOnSmallOrScaledScreens) {
    const struct {
        const char* screen;
        const char* scale;
        QSize size;
    } cases[] = {
        {"1024x600x24", "1", QSize(1024, 600)},
        {"1920x1080x24", "1.5", QSize(1920, 1080)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        platform::ChildProcess server;
        StartScreen(server, c.screen);
        if (HasFatalFailure() || IsSkipped()) return;
        const QImage screen = Shoot("small", c.scale);
        ASSERT_EQ(screen.size(), c.size);
        const QImage button(QString::fromStdString(dir / "small.png.button.png"));
        ASSERT_FALSE(button.isNull());
        // The button's inside: its rounded corners show what is behind it, which its own picture lacks.
        const QImage inside = button.copy(button.rect().adjusted(4, 4, -4, -4));
        const auto at = Find(screen, inside);
        ASSERT_TRUE(at) << "the stop button is not on the screen";
        EXPECT_GT(DarkPixels(screen, at->x(), at->y(), at->x() + inside.width(), at->y() + inside.height()), 50)
            << "its text is shown";
    }
}

}  // namespace
}  // namespace orv
