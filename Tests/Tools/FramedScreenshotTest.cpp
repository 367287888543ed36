// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tools/FramedScreenshot.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// The worked sizes in the tests below rest on this model's 852-point longer side.
DeviceInfo phone15Pro()
{
    DeviceInfo info;
    info.udid = QStringLiteral("00008130-0001");
    info.name = QStringLiteral("Office");
    info.productType = QStringLiteral("iPhone16,1"); // 393 × 852 points
    return info;
}

// A flat colour makes the result easy to test at one point. The format has no alpha channel, so
// transparency in a rendered picture must come from the rendering.
QImage screen(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 220));
    return image;
}

// The month, day, minute and second have one digit, so the expected file name also shows that they
// are padded with zeros.
const QDateTime date(QDate(2024, 3, 5), QTime(14, 7, 9));

} // namespace

TEST(FramedScreenshot, TheScaleIsTheRoundedRatioOfTheLongerSides)
{
    const DeviceGeometry geometry = resolveGeometry(phone15Pro());
    // Worked against 852 points: 2556 / 852 = 3, 2130 / 852 = 2.5 gives 3, 1278 / 852 = 1.5 gives
    // 2, and 1270 / 852 = 1.49 gives 1. In that fourth case the widths alone, 590 / 393 = 1.501,
    // would give 2, so it shows that the longer side decides. The last ratio, 0.23, would round to
    // 0 but is held at 1.
    const struct
    {
        const char *name;
        QSize pixels;
        int expected;
    } cases[] = {
        { "three times", { 1179, 2556 }, 3 },
        { "2.5 rounds up", { 983, 2130 }, 3 },
        { "1.5 rounds up", { 590, 1278 }, 2 },
        { "below 1.5", { 590, 1270 }, 1 },
        { "smaller than the points", { 100, 200 }, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FramedScreenshot::scale(c.pixels, geometry), c.expected);
    }
}

TEST(FramedScreenshot, ThePictureIsTheFrameWithATransparentMarginAtTheScreensScale)
{
    const DeviceInfo info = phone15Pro();
    // The second capture has a ratio of 2.5, which rounds up to 3, so both pictures are expected
    // at three pixels a point.
    for (const QSize pixels : { QSize(1179, 2556), QSize(983, 2130) }) {
        SCOPED_TRACE(pixels.width());
        const QImage captured = screen(pixels.width(), pixels.height());
        const DeviceGeometry geometry = resolveGeometry(info, captured);
        const std::optional<QByteArray> png = FramedScreenshot::render(info, captured);
        ASSERT_TRUE(png);
        // Written where QIVO_RENDER_DIR points, so a person can look at it.
        if (const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR"); !folder.isEmpty()) {
            QFile out(QStringLiteral("%1/framed-screenshot-%2.png").arg(folder).arg(pixels.width()));
            if (out.open(QIODevice::WriteOnly))
                out.write(*png);
        }
        QImage picture;
        ASSERT_TRUE(picture.loadFromData(*png, "PNG"));
        // The added 16 is the 8-point margin on both sides, 48 pixels at this scale.
        const double width = geometry.screenSize.width() + geometry.bezel.leading + geometry.bezel.trailing + 16;
        const double height = geometry.screenSize.height() + geometry.bezel.top + geometry.bezel.bottom + 16;
        // Rounded up, so a fractional size in points gains a pixel and does not lose part of the
        // edge.
        EXPECT_EQ(picture.width(), int(std::ceil(width * 3)));
        EXPECT_EQ(picture.height(), int(std::ceil(height * 3)));
        ASSERT_TRUE(picture.hasAlphaChannel());
        // The 8-point margin (24 pixels) is clear; the screen's centre shows the capture.
        for (const QPoint p : { QPoint(0, 0), QPoint(picture.width() - 1, picture.height() / 2), QPoint(12, 300),
                 QPoint(picture.width() / 2, picture.height() - 12) })
            EXPECT_EQ(qAlpha(picture.pixel(p)), 0) << p.x() << "," << p.y();
        const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        EXPECT_EQ(centre.alpha(), 255);
        // The fill has a blue of 220. The tolerance leaves room for small changes when the capture
        // is drawn into the frame.
        EXPECT_NEAR(centre.blue(), 220, 8);
    }
    // An empty capture gives no picture.
    EXPECT_FALSE(FramedScreenshot::render(info, QImage()));
}

TEST(FramedScreenshot, SavingNeverReplacesAnythingAndCountsUp)
{
    QTemporaryDir desktop;
    // The expected name is built from the already cleaned device name and a time with dots for
    // colons, through the same localized text, so the check holds in other languages too.
    const QString base
        = localized(u"screenshot.fileName", QStringLiteral("Kid-s phone"), QStringLiteral("2024-03-05 14.07.09"));
    EXPECT_EQ(FramedScreenshot::baseName(QStringLiteral("Kid/s phone"), date), base) << "a slash becomes a dash";
    // A file name cannot hold a null character. The check leaves open whether it is dropped or
    // replaced.
    EXPECT_FALSE(FramedScreenshot::baseName(QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B"), date)
                     .contains(QChar(u'\0')));

    const QByteArray png("png bytes");
    // A failed save becomes an empty string here, so the comparison below reports it and nothing
    // absent is read.
    const QString first
        = FramedScreenshot::save(png, desktop.path(), QStringLiteral("Kid/s phone"), date).value_or(QString());
    EXPECT_EQ(first, desktop.filePath(base + QStringLiteral(".png")));
    QFile written(first);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);

    // A folder named like the next candidate is skipped as a file is.
    ASSERT_TRUE(QDir(desktop.path()).mkdir(base + QStringLiteral(" 2.png")));
    // The plain name is taken by the first save and " 2" by the folder, so this one becomes " 3".
    // The next save then finds that taken as well and becomes " 4".
    EXPECT_EQ(FramedScreenshot::save(png, desktop.path(), QStringLiteral("Kid/s phone"), date),
        desktop.filePath(base + QStringLiteral(" 3.png")));
    EXPECT_EQ(FramedScreenshot::save(png, desktop.path(), QStringLiteral("Kid/s phone"), date),
        desktop.filePath(base + QStringLiteral(" 4.png")));

    EXPECT_FALSE(FramedScreenshot::save(png, QString(), QStringLiteral("A"), date)) << "no Desktop";
    // A folder that does not exist makes the save fail; it is not created.
    EXPECT_FALSE(FramedScreenshot::save(png, desktop.filePath(QStringLiteral("missing")), QStringLiteral("A"), date));
}
