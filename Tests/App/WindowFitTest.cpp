#include "App/WindowFit.h"

#include <gtest/gtest.h>

namespace {

// Where the window's lower edge sits above the screen's lower edge.
double gapBelow(const QRectF &window, const QRectF &screen)
{
    return screen.bottom() - window.bottom();
}

} // namespace

TEST(WindowFit, FitsTheWindowIntoTheScreen)
{
    struct Case {
        const char *name;
        QRectF screen;
        QRectF expected; // Qt coordinates, origin top-left
    };
    const Case cases[] = {
        // 80 spare points: 44 below the window (0.55), 36 above.
        {"laptop screen", {0, 0, 1440, 900}, {80, 36, 1280, 820}},
        {"screen smaller than the minimum", {0, 0, 1000, 700}, {0, 0, 1000, 700}},
        {"second screen to the right, below the menu bar", {1440, 25, 2560, 1415}, {2080, 25 + 268, 1280, 820}},
        // Room for the preferred size but little spare: the window keeps the
        // minimum height and sits in the middle of the 20 spare points.
        {"short screen", {0, 0, 1440, 740}, {80, 10, 1280, 720}},
        // 48 spare points: the 24-point margins win over 0.55.
        {"exactly the margins", {0, 0, 1440, 868}, {80, 24, 1280, 820}},
        {"narrow tall screen", {0, 0, 1100, 1900}, {10, 486, 1080, 820}},
        {"fractional centre rounds away from zero", {0.5, 0, 1441, 900}, {81, 36, 1280, 820}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF frame = Qivo::fittedWindowFrame(Qivo::preferredWindowSize, c.screen);
        EXPECT_EQ(frame, c.expected) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}

TEST(WindowFit, TheSpareHeightIsSplitFiftyFiveBelowFortyFiveAbove)
{
    const QRectF screen(0, 0, 1440, 900);
    const QRectF frame = Qivo::fittedWindowFrame(Qivo::preferredWindowSize, screen);
    EXPECT_EQ(gapBelow(frame, screen), 44);
    EXPECT_EQ(frame.top() - screen.top(), 36);
}

TEST(WindowFit, WithoutAScreenTheFallbackFrameIsUsed)
{
    EXPECT_EQ(Qivo::fittedWindowFrame(Qivo::preferredWindowSize, Qivo::fallbackVisibleFrame),
              QRectF(80, 36, 1280, 820));
}
