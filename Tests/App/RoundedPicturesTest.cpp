// SPDX-License-Identifier: GPL-3.0-or-later
// The rounded pictures of list rows, cleaning thumbnails and the transfer
// page's tiles, drawn by the software scene graph (a computer without a GPU,
// and every offscreen test) and by the GPU one on a private X server: the
// picture's middle shows the picture and its corner what lies behind it. A
// mask through a shader effect draws nothing on the first.
#include "Eventually.h"
#include "PrivateDisplay.h"
#include "ViewHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

using QivoTest::PrivateDisplay;
using QivoTest::ViewHarness;

namespace {

constexpr QRgb behind = qRgb(0xff, 0x00, 0xff);
constexpr QRgb pictured = qRgb(0x20, 0xa0, 0x40);
constexpr QRgb replaced = qRgb(0x30, 0x50, 0xd0);
// Set in the run on the private X server: its scene graph must be the GPU's.
constexpr char gpuRunVariable[] = "QIVO_TEST_GPU_SCENE_GRAPH";

int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Every user of the rounded picture, on a page of a colour no picture has.
constexpr char host[] = R"(
import QtQuick
import Qivo.DesignSystem
import Qivo.Clean
import Qivo.Transfer

Rectangle {
    property url picture
    color: "#ff00ff"
    Row {
        x: 10
        y: 10
        spacing: 20
        RowLeading { objectName: "row picture"; kind: RowLeading.Picture; source: parent.parent.picture }
        RowLeading { objectName: "row app icon"; kind: RowLeading.AppIcon; source: parent.parent.picture }
        CleanThumbnail { objectName: "cleaning thumbnail"; width: 60; height: 60; source: parent.parent.picture }
        TransferContentPreviewTile {
            objectName: "transfer preview tile"
            width: 80
            height: 80
            thumbnail: parent.parent.picture
        }
        TransferJobThumbnail {
            objectName: "transfer job thumbnail"
            width: 34
            height: 30
            symbol: "doc"
            thumbnail: parent.parent.picture
        }
    }
}
)";

} // namespace

TEST(RoundedPictures, EachShowsThePictureInItsMiddleAndWhatIsBehindInItsCorner)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // A picture, and another that later takes its place.
    const auto write = [&scratch](const char *name, QRgb colour) {
        QImage picture(90, 60, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = scratch.filePath(QString::fromLatin1(name));
        return picture.save(path) ? path : QString();
    };
    const QString picturePath = write("picture.png", pictured);
    const QString replacementPath = write("replacement.png", replaced);
    ASSERT_FALSE(picturePath.isEmpty());
    ASSERT_FALSE(replacementPath.isEmpty());
    const QString hostPath = scratch.filePath(QStringLiteral("Host.qml"));
    QFile hostFile(hostPath);
    ASSERT_TRUE(hostFile.open(QIODevice::WriteOnly));
    hostFile.write(host);
    hostFile.close();

    ViewHarness harness;
    QObject *page = harness.create(
        QUrl::fromLocalFile(hostPath), { { QStringLiteral("picture"), QUrl::fromLocalFile(picturePath) } });
    ASSERT_NE(page, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    const QSize size(420, 110);
    const auto colours = [page](const QImage &frame, const char *name) {
        auto *item = page->findChild<QQuickItem *>(QString::fromLatin1(name));
        const qreal ratio = frame.devicePixelRatio();
        const auto at
            = [&](QPointF point) { return frame.pixel(QPoint(int(point.x() * ratio), int(point.y() * ratio))); };
        const QRectF rect = item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
        return std::pair(at(rect.center()), at(rect.topLeft()));
    };
    const char *const names[]
        = { "row picture", "row app icon", "cleaning thumbnail", "transfer preview tile", "transfer job thumbnail" };
    const auto shows = [&](const QImage &frame, QRgb colour) {
        return std::all_of(std::begin(names), std::end(names), [&](const char *name) {
            const auto [middle, corner] = colours(frame, name);
            return colourDistance(middle, colour) < 40 && colourDistance(corner, behind) < 40;
        });
    };
    // The software scene graph draws the pictures in the frame after they
    // arrived; the GPU's readies its window in the window system's time, a
    // few frames later on a busy machine.
    const auto settledFrame = [&](QRgb colour) {
        harness.render(page, size);
        harness.waitForPictures();
        // Kept shown while it is drawn, as a user's window is.
        QQuickWindow *window = qobject_cast<QQuickItem *>(page)->window();
        window->show();
        QImage frame;
        QivoTest::eventually(
            [&] {
                ViewHarness::settle();
                frame = window->grabWindow();
                return shows(frame, colour);
            },
            10000);
        window->hide();
        return frame;
    };
    const auto expectShown = [&](const QImage &frame, QRgb colour) {
        ASSERT_FALSE(frame.isNull());
        for (const char *name : names) {
            SCOPED_TRACE(name);
            ASSERT_NE(page->findChild<QQuickItem *>(QString::fromLatin1(name)), nullptr);
            const auto [middle, corner] = colours(frame, name);
            EXPECT_LT(colourDistance(middle, colour), 40) << std::hex << "the middle is " << middle;
            EXPECT_LT(colourDistance(corner, behind), 40) << std::hex << "the corner is " << corner;
        }
    };

    expectShown(settledFrame(pictured), pictured);
    auto *pageItem = qobject_cast<QQuickItem *>(page);
    ASSERT_TRUE(pageItem && pageItem->window() && pageItem->window()->rendererInterface());
    const bool software = pageItem->window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::cout << "scene graph: " << (software ? "software" : "GPU") << '\n';
    if (qEnvironmentVariableIsSet(gpuRunVariable)) {
        ASSERT_FALSE(software);
    }
    {
        SCOPED_TRACE("another picture in its place");
        page->setProperty("picture", QUrl::fromLocalFile(replacementPath));
        expectShown(settledFrame(replaced), replaced);
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(RoundedPictures, TheGpuSceneGraphDrawsThemAlike)
{
    if (!PrivateDisplay::available())
        GTEST_SKIP() << "needs Xvfb (scripts/install-deps installs it)";
    PrivateDisplay x;
    ASSERT_TRUE(x.start());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.insert(QString::fromLatin1(gpuRunVariable), QStringLiteral("1"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=RoundedPictures.EachShowsThePictureInItsMiddleAndWhatIsBehindInItsCorner") });
    ASSERT_TRUE(run.waitForFinished(120000));
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("scene graph: GPU")) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
