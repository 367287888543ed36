// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/PhoneFrame.h"
#include "DashboardTestData.h"
#include "DesignSystem/DesignTokens.h"
#include "Device/DeviceGeometry.h"

#include <QDir>
#include <QPainter>
#include <QTimeZone>

#include <cmath>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// A product type that is not in the catalogue gives a default-built geometry and no error, so a
// misspelt type shows up as wrong measures in the test that uses it.
DeviceGeometry geometryOf(const char *productType)
{
    return DeviceGeometry::catalog().value(QString::fromLatin1(productType));
}

// Where a person looks at the drawings: $QIVO_RENDER_DIR, else nowhere.
void keep(const QImage &image, const QString &name)
{
    // An unset variable reads as an empty string, so an ordinary run writes no files.
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

} // namespace

TEST(PhoneFrame, MetricsAtScaleOneKeepTheGeometrysMeasures)
{
    const DeviceGeometry g = geometryOf("iPhone16,1");
    // The screen plus its bezels is the size at which one geometry unit is one point. The scale is
    // then exactly 1, and the measures below can be compared without conversion.
    const QSizeF outline(g.screenSize.width() + g.bezel.leading + g.bezel.trailing,
        g.screenSize.height() + g.bezel.top + g.bezel.bottom);
    const FrameMetrics m = frameMetrics(g, outline);
    EXPECT_DOUBLE_EQ(m.scale, 1);
    EXPECT_DOUBLE_EQ(m.rim, 5);
    EXPECT_EQ(m.body, outline);
    EXPECT_EQ(m.screen, QRectF(g.bezel.leading, g.bezel.top, g.screenSize.width(), g.screenSize.height()));
    // The glass lies inside the rim, so its corner radius is the outer one less the rim's 5, held
    // at 0 where the outer corner is tighter than that.
    EXPECT_DOUBLE_EQ(m.glassRadii.topTrailing, std::max(g.outerCornerRadii.topTrailing - 5, 0.0));

    // A button is given by its side, its offset along that side, its length and its kind. Each box
    // reaches 2 points into the body so that no gap shows. A key is 6.5 thick and stands out by
    // 4.5; the camera control is 3.6 thick and stands out by 1.6. On the top side, offset and
    // length run along x.
    const GeometryButton key { GeometryButton::Side::Left, 100, 30, GeometryButton::Kind::Key };
    const GeometryButton control { GeometryButton::Side::Right, 200, 40, GeometryButton::Kind::CameraControl };
    const GeometryButton top { GeometryButton::Side::Top, 50, 20, GeometryButton::Kind::Key };
    EXPECT_EQ(buttonBox(key, 1, m.body).rect, QRectF(-4.5, 100, 6.5, 30));
    EXPECT_EQ(buttonBox(control, 1, m.body).rect, QRectF(m.body.width() - 2, 200, 3.6, 40));
    EXPECT_EQ(buttonBox(top, 1, m.body).rect, QRectF(50, -4.5, 20, 6.5));
}

TEST(PhoneFrame, MinimumsHoldAtATinyScale)
{
    const DeviceGeometry g = geometryOf("iPhone16,1");
    // At 4 by 8 points the scaled measures would be fractions of a point, so the lower limits
    // decide the results from here on.
    const FrameMetrics m = frameMetrics(g, QSizeF(4, 8));
    EXPECT_DOUBLE_EQ(m.rim, 2);
    EXPECT_GE(m.screenRadii.topLeading, 1.5);
    EXPECT_GE(m.glassRadii.bottomLeading, 0);
    const GeometryButton key { GeometryButton::Side::Left, 0, 10, GeometryButton::Kind::Key };
    const GeometryButton control { GeometryButton::Side::Left, 0, 10, GeometryButton::Kind::CameraControl };
    EXPECT_DOUBLE_EQ(buttonBox(key, m.scale, m.body).thickness, 2);
    EXPECT_DOUBLE_EQ(buttonBox(control, m.scale, m.body).thickness, 1);
    // The glyph has limits of its own for each part, so it keeps its shape when the scale is close
    // to zero.
    const BatteryGlyphMetrics glyph = batteryGlyphMetrics(0.01);
    EXPECT_DOUBLE_EQ(glyph.bodyWidth, 14);
    EXPECT_DOUBLE_EQ(glyph.bodyHeight, 7);
    EXPECT_DOUBLE_EQ(glyph.inset, 1.2);
    EXPECT_DOUBLE_EQ(glyph.outline, 0.8);
    EXPECT_DOUBLE_EQ(glyph.gap, 0.8);
    EXPECT_DOUBLE_EQ(glyph.nubWidth, 1);
    // An empty area must give an empty body, which the lower limits must not enlarge.
    EXPECT_EQ(frameMetrics(g, QSizeF(0, 0)).body, QSizeF(0, 0));
}

TEST(PhoneFrame, SpineModelsInsetTheGlassOnTheLeadingSideOnly)
{
    // Runs over the catalogue and not a fixed list, so a spine model added later is checked
    // without a change here.
    for (auto it = DeviceGeometry::catalog().cbegin(); it != DeviceGeometry::catalog().cend(); ++it) {
        if (it->hingeKind() != DeviceGeometry::HingeKind::Spine)
            continue;
        SCOPED_TRACE(it.key().toStdString());
        const FrameMetrics m = frameMetrics(*it, QSizeF(1000, 1000));
        EXPECT_DOUBLE_EQ(m.spine, it->hingeWidth() * m.scale);
        // On the leading side the glass gives way to both the rim and the spine, on the trailing
        // side to the rim alone. Each radius stops at 0, as the spine can be wider than what the
        // corner has left.
        EXPECT_DOUBLE_EQ(m.glassRadii.topLeading, std::max(m.outerRadii.topLeading - m.rim - m.spine, 0.0));
        EXPECT_DOUBLE_EQ(m.glassRadii.topTrailing, std::max(m.outerRadii.topTrailing - m.rim, 0.0));
    }
}

TEST(PhoneFrame, NotchPathFlaresAndRoundsByItsHeight)
{
    const QPainterPath path = notchPath(QRectF(0, 0, 100, 30));
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 100, 30));
    // The side runs straight down at x = 5.4 from the flare to the bottom curve.
    EXPECT_TRUE(path.contains(QPointF(5.6, 10)));
    // This point and the one before lie 0.2 to either side of the edge at 5.4, so a small shift of
    // the side fails one of them.
    EXPECT_FALSE(path.contains(QPointF(5.2, 10)));
    // The bottom corner rounds over 18.6 points: its corner pixel is outside.
    EXPECT_FALSE(path.contains(QPointF(6, 29.5)));
    // At the same height as the corner point but in the middle, which shows that the bottom edge
    // itself reaches down to 30 and that the curve alone left the corner out.
    EXPECT_TRUE(path.contains(QPointF(50, 29.5)));
}

TEST(PhoneFrame, HomeScreenMetricsFollowTheScreenWidth)
{
    DeviceGeometry island = geometryOf("iPhone16,1");
    const HomeScreenMetrics m = homeScreenMetrics(QSizeF(390, 844), 4, 6, island);
    EXPECT_DOUBLE_EQ(m.icon, 62);
    EXPECT_NEAR(m.label, 11.31, 1e-9);
    // Four icons of 62 take 248 of the 390 points; the remaining 142 are shared by five gaps, the
    // two outer margins included, which gives 28.4.
    EXPECT_NEAR(m.columnGap, 28.4, 1e-9);
    EXPECT_DOUBLE_EQ(m.topInset, 70.66);
    EXPECT_DOUBLE_EQ(m.rowPitch, 62 * 1.62); // a tall screen: capped

    // The variants are copies that differ in the cutout alone, so the change in the top inset,
    // from 70.66 to 52 and 22, comes from the cutout.
    DeviceGeometry notch = island;
    notch.cutout = DeviceGeometry::Notch { 160, 30 };
    EXPECT_DOUBLE_EQ(homeScreenMetrics(QSizeF(390, 844), 4, 6, notch).topInset, 52);
    DeviceGeometry plain = island;
    plain.cutout = DeviceGeometry::NoCutout {};
    EXPECT_DOUBLE_EQ(homeScreenMetrics(QSizeF(390, 844), 4, 6, plain).topInset, 22);
    // Copied from the variant without a cutout, since the home button brings its own top inset,
    // bottom margin and a lower cap on the row pitch, 1.47 icons in place of 1.62.
    DeviceGeometry button = plain;
    button.homeButton = GeometryHomeButton { 60, 50 };
    const HomeScreenMetrics b = homeScreenMetrics(QSizeF(375, 667), 4, 6, button);
    EXPECT_DOUBLE_EQ(b.topInset, 28);
    EXPECT_DOUBLE_EQ(b.bottomMargin, 6);
    EXPECT_LE(b.rowPitch, b.icon * 1.47);
    // A short screen gets the fitted pitch, below the cap.
    const HomeScreenMetrics shortScreen = homeScreenMetrics(QSizeF(390, 500), 4, 6, island);
    EXPECT_LT(shortScreen.rowPitch, shortScreen.icon * 1.62);
    // Six rows have five steps between them, so the height left after the top inset, the last
    // row's icon and label and the spacing above the dock is divided by 5.
    EXPECT_DOUBLE_EQ(shortScreen.rowPitch, (shortScreen.dockTop - 36 - 70.66 - 62 - shortScreen.label - 5) / 5);
}

TEST(PhoneFrame, DockItemsStandInThePagesColumns)
{
    struct Case
    {
        const char *name;
        int index, count, columns, slot;
    };
    // The free columns are halved, rounding down, to find the first slot. Two items in four
    // columns leave two free and start at slot 1; three leave one free and start at 0. With five
    // items in four columns the start stays at 0, and the last one gets slot 4, beyond the page's
    // columns.
    const Case cases[] = {
        { "three of four", 0, 3, 4, 0 },
        { "two of four, first", 0, 2, 4, 1 },
        { "two of four, second", 1, 2, 4, 2 },
        { "five of four", 4, 5, 4, 4 },
        { "four of four", 3, 4, 4, 3 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dockSlot(c.index, c.count, c.columns), c.slot);
    }
}

TEST(PhoneFrame, StatusBarSitsInTheEarsOrTheMiddle)
{
    DeviceGeometry plain = geometryOf("iPhone16,1");
    plain.cutout = DeviceGeometry::NoCutout {};
    // Without a cutout each half of the 400 points counts as an ear, so the clock is centred at
    // 100 and the battery at 300.
    const StatusBarLayout none = statusBarLayout(plain, 400, 1);
    EXPECT_DOUBLE_EQ(none.centerY, 10);
    EXPECT_DOUBLE_EQ(none.batteryX, 300);
    EXPECT_DOUBLE_EQ(none.clockX, 100);
    EXPECT_DOUBLE_EQ(none.clockFontSize, 16);
    DeviceGeometry button = plain;
    button.homeButton = GeometryHomeButton { 60, 50 };
    // With a home button the clock moves to the middle of the bar. Its font is 24 at scale 2,
    // which is 12 per unit, against 16 on the other phones.
    const StatusBarLayout centred = statusBarLayout(button, 400, 2);
    EXPECT_DOUBLE_EQ(centred.clockX, 200);
    EXPECT_DOUBLE_EQ(centred.clockFontSize, 24);
    DeviceGeometry island = plain;
    island.cutout = DeviceGeometry::DynamicIsland { 120 };
    EXPECT_DOUBLE_EQ(statusBarLayout(island, 400, 1).centerY, 29.995);
    // The island takes 120 of the 400 points and leaves 140 on each side; the middle of the left
    // ear is 70.
    EXPECT_DOUBLE_EQ(statusBarLayout(island, 400, 1).clockX, 70);
}

TEST(PhoneFrame, BatteryGlyphColoursAndBar)
{
    const BatteryGlyphMetrics m = batteryGlyphMetrics(1);
    // The low level includes 0.2 itself, and 0.21 is already white. Charging is looked at first,
    // so even 0.05 is then drawn in the positive colour.
    EXPECT_EQ(batteryGlyphFill(0.2, false), Qivo::DesignSystem::DesignTokens::destructive());
    EXPECT_EQ(batteryGlyphFill(0.21, false), QColor(Qt::white));
    EXPECT_EQ(batteryGlyphFill(0.05, true), Qivo::DesignSystem::DesignTokens::positive());
    // An empty battery still shows a bar 1 wide. A level above 1 is cut to full, which is the
    // body's 25 less an inset of 2 on each side, 21 in all.
    EXPECT_DOUBLE_EQ(batteryGlyphBarWidth(0, m), 1);
    EXPECT_DOUBLE_EQ(batteryGlyphBarWidth(1.7, m), 25 - 4);
}

TEST(PhoneFrame, DrawsEveryCataloguedModelOnEveryScreen)
{
    for (auto it = DeviceGeometry::catalog().cbegin(); it != DeviceGeometry::catalog().cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        PhoneFrameInputs inputs;
        inputs.info = QivoTest::phone(it.key()).info;
        inputs.now = QDateTime(QDate(2026, 3, 14), QTime(9, 41), QTimeZone::utc());
        const QImage image = renderPhoneFrame(inputs, QSizeF(120, 240), 1);
        // An ASSERT, since the pixels of a null image cannot be read. At a ratio of 1 the image is
        // 120 by 240 pixels, so (60, 120) is its centre.
        ASSERT_FALSE(image.isNull());
        // The body is drawn in the middle; the corners stay transparent.
        EXPECT_EQ(qAlpha(image.pixel(60, 120)), 255);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

TEST(PhoneFrame, RendersThreeKindsOfPhoneForALook)
{
    HomeScreen home;
    home.columns = 4;
    home.rows = 6;
    // Eleven apps and one folder fill three rows of four, and the three dock items leave one of
    // the four columns free.
    for (int i = 0; i < 11; ++i)
        home.page.append({ QStringLiteral("app%1").arg(i), QStringLiteral("App %1").arg(i), HomeScreen::App {} });
    home.page.append({ QStringLiteral("folder"), QStringLiteral("Utilities"), HomeScreen::Folder {} });
    for (int i = 0; i < 3; ++i)
        home.dock.append({ QStringLiteral("dock%1").arg(i), QString(), HomeScreen::App {} });

    struct Case
    {
        const char *productType;
        bool homeScreen;
    };
    for (const Case &c : { Case { "iPhone14,6", false }, Case { "iPhone14,5", true }, Case { "iPhone16,1", false },
             Case { "iPhone16,1", true } }) {
        SCOPED_TRACE(c.productType);
        const ConnectedDevice device = QivoTest::phone(QString::fromLatin1(c.productType));
        PhoneFrameInputs inputs { device.info, device.battery, {}, std::nullopt, true,
            QDateTime(QDate(2026, 3, 14), QTime(9, 41), QTimeZone::systemTimeZone()) };
        if (c.homeScreen)
            inputs.homeScreen = home;
        const QImage image = renderPhoneFrame(inputs, QSizeF(220, 440));
        // No pixel ratio is passed, so this checks the default: 220 points become 440 pixels, a
        // ratio of 2.
        EXPECT_EQ(image.width(), 440);
        // One model is drawn with and without a home screen, and the suffix keeps the second
        // picture from overwriting the first.
        keep(image,
            QStringLiteral("phone-%1%2.png")
                .arg(QString::fromLatin1(c.productType), c.homeScreen ? QStringLiteral("-home") : QString()));
    }
}

namespace {

// The phone as the view shows it after a battery change: the picture of the
// state before, with only the battery's part painted again for the new one,
// over the base kept from the first paint (what the scene graph does for the
// view's update of that part).
QImage shownAfterBatteryChange(
    const PhoneFrameInputs &before, const PhoneFrameInputs &after, const QSizeF &size, qreal devicePixelRatio)
{
    QImage image(
        QSize(int(std::ceil(size.width() * devicePixelRatio)), int(std::ceil(size.height() * devicePixelRatio))),
        QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the painter works in points and the same size and rectangles hold at
    // each ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    // One cache serves both paints. The second one can then reuse the base of the first, and a
    // base wrongly tied to the battery state would show as a difference from a full drawing.
    PhoneFrameCache cache;
    {
        QPainter painter(&image);
        cache.paint(painter, size, before);
    }
    const QRectF part = batteryLayerRect(after, size);
    if (!part.isEmpty()) {
        QPainter painter(&image);
        // The order matters. The clip confines both the clearing and the repaint to the battery's
        // part. Source mode then replaces the old pixels with transparent ones, where the normal
        // mode would leave them as they are, and the normal mode must be back before the phone is
        // painted over the cleared area.
        painter.setClipRect(part);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(part, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        cache.paint(painter, size, after);
    }
    return image;
}

} // namespace

TEST(PhoneFrame, ABatteryChangeRepaintsOnlyTheBatterysPart)
{
    HomeScreen home;
    home.columns = 4;
    home.rows = 6;
    home.page.append({ QStringLiteral("app"), QStringLiteral("App"), HomeScreen::App {} });
    QImage screenshot(QSize(1179, 2556), QImage::Format_RGB32);
    screenshot.fill(QColor(40, 60, 90));
    struct Case
    {
        const char *name;
        const char *productType;
        bool homeScreen;
        bool screenshot;
        bool chargingAfter;
    };
    const Case cases[] = {
        { "lock screen, level", "iPhone16,1", false, false, false },
        { "lock screen, starts charging", "iPhone16,1", false, false, true },
        { "lock screen with a home button", "iPhone14,6", false, false, true },
        { "notch, home screen", "iPhone14,5", true, false, false },
        { "screenshot", "iPhone16,1", false, true, true },
    };
    for (const Case &c : cases) {
        // The second size has a fractional width, 224.6, which becomes 225 pixels at a ratio of 1,
        // so the part's edges are also tried where points and pixels do not line up.
        for (const auto &[size, dpr] : { std::pair { QSizeF(220, 440), 2.0 }, std::pair { QSizeF(224.6, 465), 1.0 } }) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(dpr);
            const ConnectedDevice device = QivoTest::phone(QString::fromLatin1(c.productType));
            PhoneFrameInputs before { device.info, BatteryInfo {}, c.screenshot ? screenshot : QImage(),
                c.homeScreen ? std::optional<HomeScreen>(home) : std::nullopt, true,
                QDateTime(QDate(2026, 3, 14), QTime(9, 41), QTimeZone::utc()) };
            before.battery->currentCapacity = 76;
            // Copied after the level is set, so the two states differ in the battery alone and any
            // other difference in the pictures comes from the painting.
            PhoneFrameInputs after = before;
            after.battery->currentCapacity = 77;
            after.battery->isCharging = c.chargingAfter;

            const QImage whole = renderPhoneFrame(after, size, dpr);
            // A full drawing of the new state is the reference, and the partial repaint must match
            // it pixel for pixel. A part that is too small leaves old pixels outside it and fails
            // here.
            EXPECT_EQ(shownAfterBatteryChange(before, after, size, dpr), whole);
            const QRectF part = batteryLayerRect(after, size);
            if (c.screenshot) {
                // A screenshot covers what the battery layer would draw, so nothing is repainted.
                // The picture is the same before and after, which is why the checks below are
                // skipped.
                EXPECT_TRUE(part.isEmpty());
                continue;
            }
            // The part is a small share of the phone (a tenth where the status
            // bar and the charge line lie far apart), and the change shows.
            EXPECT_LT(part.width() * part.height(), 0.12 * size.width() * size.height());
            // Without this, the comparison above could pass because the battery change drew
            // nothing new at all.
            EXPECT_NE(renderPhoneFrame(before, size, dpr), whole);
        }
    }
}
