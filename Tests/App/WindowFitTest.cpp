// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/WindowFit.h"

#include <gtest/gtest.h>

namespace {

// Where the window's lower edge sits above the screen's lower edge.
double gapBelow(const QRectF &window, const QRectF &screen)
{
    // QRectF's bottom() is y plus height, without QRect's off-by-one, so a frame from 36 to 856 on
    // a 900-point screen gives exactly 44. Since y grows downward, the result is positive while
    // the window ends above the screen's edge.
    return screen.bottom() - window.bottom();
}

} // namespace

// Covers how size and place are settled together: the preferred size where it fits inside the
// margins, the minimum where it does not, and the whole screen where even the minimum is too
// large.
TEST(WindowFit, FitsTheWindowIntoTheScreen)
{
    struct Case
    {
        const char *name;
        QRectF screen;
        QRectF expected; // Qt coordinates, origin top-left
    };
    // Places are relative to the screen's own origin and come out as whole points. The second
    // screen leaves 1415 - 820 = 595 spare points, 0.45 of which is 267.75, so the window starts
    // 268 below the screen's top at 25. On the narrow screen the minimum width of 1080 wins over
    // the margins, leaving 10 points at each side.
    const Case cases[] = {
        // 80 spare points: 44 below the window (0.55), 36 above.
        { "laptop screen", { 0, 0, 1440, 900 }, { 80, 36, 1280, 820 } },
        { "screen smaller than the minimum", { 0, 0, 1000, 700 }, { 0, 0, 1000, 700 } },
        { "second screen to the right, below the menu bar", { 1440, 25, 2560, 1415 }, { 2080, 25 + 268, 1280, 820 } },
        // Room for the preferred size but little spare: the window keeps the
        // minimum height and sits in the middle of the 20 spare points.
        { "short screen", { 0, 0, 1440, 740 }, { 80, 10, 1280, 720 } },
        // 48 spare points: the 24-point margins win over 0.55.
        { "exactly the margins", { 0, 0, 1440, 868 }, { 80, 24, 1280, 820 } },
        { "narrow tall screen", { 0, 0, 1100, 1900 }, { 10, 486, 1080, 820 } },
        { "fractional centre rounds away from zero", { 0.5, 0, 1441, 900 }, { 81, 36, 1280, 820 } },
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
    EXPECT_EQ(
        Qivo::fittedWindowFrame(Qivo::preferredWindowSize, Qivo::fallbackVisibleFrame), QRectF(80, 36, 1280, 820));
}

// A window that is moved back is centred exactly, unlike a first placement with its 0.55 split: 80
// spare points on the left screen give a top of 40 here, not 36.
TEST(WindowOnScreen, AWindowMostlyOffTheScreensIsCentredOnTheTargetScreen)
{
    const QRectF left(0, 0, 1440, 900);
    const QRectF right(1440, 0, 1920, 1080);
    struct Case
    {
        const char *name;
        QRectF frame;
        QList<QRectF> screens;
        std::optional<QRectF> target;
        // Empty when no new frame is offered, either because enough of the window is still visible
        // or because there is no target to centre it on.
        std::optional<QRectF> expected;
    };
    // In the case of two screens, the window shows 100 × 200 points on each, which together match
    // the 200 × 200 of the threshold case. The size is brought between the minimum and the screen
    // before centring, so 800 × 600 becomes 1080 × 720 at (1440 - 1080) / 2 = 180.
    const Case cases[] = {
        { "fully visible", { 100, 100, 1280, 820 }, { left }, left, std::nullopt },
        // 200 × 200 points still on the screen: exactly the threshold.
        { "exactly the threshold", { 1240, 700, 1280, 820 }, { left }, left, std::nullopt },
        { "just below", { 1241, 700, 1280, 820 }, { left }, left, QRectF(80, 40, 1280, 820) },
        { "parts on two screens add up", { 1340, -720, 200, 920 }, { left, right }, left, std::nullopt },
        { "off every screen, centred on the target", { 5000, 5000, 1280, 820 }, { left, right }, right,
            QRectF(1440 + 320, 130, 1280, 820) },
        { "too small grows to the minimum", { -3000, 0, 800, 600 }, { left }, left, QRectF(180, 90, 1080, 720) },
        { "too large shrinks to the screen", { -9000, 0, 3000, 2000 }, { left }, left, QRectF(0, 0, 1440, 900) },
        { "a screen below the minimum wins", { -9000, 0, 1280, 820 }, { QRectF(0, 0, 1000, 700) },
            QRectF(0, 0, 1000, 700), QRectF(0, 0, 1000, 700) },
        { "no screens at all, no target", { 0, 0, 1280, 820 }, {}, std::nullopt, std::nullopt },
        { "no screens but a target", { 0, 0, 1280, 820 }, {}, left, QRectF(80, 40, 1280, 820) },
        { "no target", { 5000, 5000, 1280, 820 }, { left }, std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Qivo::reFittedWindowFrame(c.frame, c.screens, c.target), c.expected);
    }
}

TEST(WindowFrameText, RoundTripsAndRefusesWhatIsNoFrame)
{
    EXPECT_EQ(Qivo::encodedWindowFrame(QRect(80, 36, 1280, 820)), QStringLiteral("80 36 1280 820"));
    EXPECT_EQ(Qivo::decodedWindowFrame(QStringLiteral("80 36 1280 820")), QRect(80, 36, 1280, 820));
    // Screens left of or above the main one have negative coordinates, so a negative position must
    // be accepted; only the size has to be positive.
    EXPECT_EQ(Qivo::decodedWindowFrame(QStringLiteral("-1440 -20 1100 740")), QRect(-1440, -20, 1100, 740));

    struct Case
    {
        const char *name;
        QString text;
    };
    // Each text breaks one rule: exactly four fields, whole numbers only, and a width and height
    // above zero.
    const Case refused[] = {
        { "empty", QString() },
        { "three fields", QStringLiteral("80 36 1280") },
        { "five fields", QStringLiteral("80 36 1280 820 1") },
        { "not a number", QStringLiteral("80 36 wide 820") },
        { "no width", QStringLiteral("80 36 0 820") },
        { "negative height", QStringLiteral("80 36 1280 -5") },
        { "fraction", QStringLiteral("80.5 36 1280 820") },
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Qivo::decodedWindowFrame(c.text), std::nullopt);
    }
}
