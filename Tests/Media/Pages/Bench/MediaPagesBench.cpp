// Scrolls the media grid over 10,000 items offscreen and steps the viewer
// through 50 large photos, printing measured ratios:
//   frame time p50/p99 against 16.7 ms, peak memory against the caches'
//   budgets, thumbnail decodes on the GUI thread (goal 0), time to a
//   prepared neighbour and peak memory against 200 MiB plus one decode.

#include "../FakeMediaModel.h"

#include "Media/Pages/DecodedPhoto.h"
#include "Media/Pages/MediaPhotoViewerModel.h"
#include "Media/Pages/MediaThumbnailProvider.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Text/Localizer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace Qivo;

namespace {

std::atomic<int> guiDecodes { 0 };
std::atomic<int> allDecodes { 0 };
QThread *guiThread = nullptr;

double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

QByteArray thumbnailBytes(int i, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 140, 180));
    QPainter painter(&image);
    painter.drawEllipse(image.rect().adjusted(10, 10, -10, -10));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    return bytes;
}

QList<MediaItem> library(int n)
{
    QList<MediaItem> items;
    items.reserve(n);
    for (int i = 0; i < n; ++i) {
        MediaItem item;
        item.id = QStringLiteral("/DCIM/%1APPLE/IMG_%2.HEIC").arg(100 + i / 1000).arg(i, 5, 10, QLatin1Char('0'));
        item.name = item.id.section(u'/', -1);
        item.size = 2'000'000 + i;
        item.type = MediaItem::MediaType::Photo;
        const bool portrait = i % 3 == 1;
        item.pixelWidth = portrait ? 3024 : 4032;
        item.pixelHeight = portrait ? 4032 : 3024;
        item.thumbnailData = thumbnailBytes(i, portrait ? QSize(240, 320) : QSize(320, 240));
        items.append(item);
    }
    return items;
}

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size()))];
}

void scrollGrid()
{
    // The thumbnail provider decodes through an instance that counts where it decodes.
    MediaThumbnailImages images([](const QByteArray &bytes) {
        ++allDecodes;
        if (QThread::currentThread() == guiThread)
            ++guiDecodes;
        return MediaThumbnailImages::decodeThumbnailBytes(bytes);
    });
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QLatin1String(MediaThumbnailProvider::providerID),
        new MediaThumbnailProvider(images, MediaThumbnailBytes::shared()));

    FakeMediaModel model;
    Localizer strings;
    QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(&strings, QQmlEngine::CppOwnership);
    const QList<MediaItem> items = library(10'000);
    std::printf("grid: the 10,000 items made, peak %.0f MiB\n", peakMiB());
    QElapsedTimer setup;
    setup.start();
    model.setItems(items);
    double buildMs = 0;

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Qivo/Media/Pages/MediaGrid.qml")));
    QQuickWindow window;
    window.resize(1280, 820);
    std::unique_ptr<QObject> grid(component.createWithInitialProperties(
        { { QStringLiteral("media"), QVariant::fromValue(static_cast<QObject *>(&model)) },
            { QStringLiteral("strings"), QVariant::fromValue(&strings) } }));
    if (!grid) {
        std::printf("grid failed: %s\n", qPrintable(component.errorString()));
        return;
    }
    auto *item = qobject_cast<QQuickItem *>(grid.get());
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(1280, 820));
    window.show();
    window.grabWindow(); // the first layout: 10,000 items into rows
    buildMs = setup.nsecsElapsed() / 1e6;
    std::printf("grid: first frame after %.0f ms, peak %.0f MiB\n", buildMs, peakMiB());
    QQuickItem *list = item->findChild<QQuickItem *>(QStringLiteral("mediaRows"));

    QList<double> frames;
    // The list estimates its height from the rows it made; the last row's end is exact.
    list->setProperty("contentY", 1e9);
    QCoreApplication::processEvents();
    const double contentHeight = list->property("contentY").toDouble() + 820;
    list->setProperty("contentY", 0);
    QElapsedTimer clock;
    // 30 px a frame, as a trackpad fling moves: well past the first thousand rows.
    // A frame: the scroll, the rows it brings, polish, sync and render, up to
    // the swap (no read-back: a grab per frame would measure the copy).
    bool swapped = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; });
    for (double y = 0; y < std::min(contentHeight - 820, 30.0 * 2000); y += 30) {
        clock.start();
        swapped = false;
        list->setProperty("contentY", y);
        window.update();
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        frames.append(clock.nsecsElapsed() / 1e6);
    }
    QThreadPool::globalInstance()->waitForDone();
    const double p50 = percentile(frames, 0.5);
    const double p99 = percentile(frames, 0.99);
    std::printf("grid: 10,000 items, %lld frames scrolled; first frame with the rows laid out %.1f ms\n",
        qlonglong(frames.size()), buildMs);
    std::printf("grid: frame time p50 %.2f ms (%.2fx of 16.7 ms), p99 %.2f ms (%.2fx of 16.7 ms)\n", p50, p50 / 16.7,
        p99, p99 / 16.7);
    std::printf("grid: thumbnail cache %.1f MiB of 256 MiB (%.2fx); decodes %d, on the GUI thread %d (goal 0)\n",
        images.cache().totalCost() / 1048576.0, images.cache().totalCost() / 268435456.0, allDecodes.load(),
        guiDecodes.load());
    std::printf("grid: peak memory %.0f MiB, against 256 MiB of thumbnails + 200 MiB of photos (%.2fx)\n", peakMiB(),
        peakMiB() / 456.0);
}

void stepViewer()
{
    QTemporaryDir dir;
    QStringList paths;
    {
        // One picture made once (its bitmap alone is 186 MiB), copied to 50 files.
        QImage image(8064, 6048, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(image.rect(), QLinearGradient(0, 0, 8064, 6048));
        painter.end();
        image.save(dir.filePath(QStringLiteral("source.jpg")), "JPEG", 70);
    }
    for (int i = 0; i < 50; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i));
        QFile::copy(dir.filePath(QStringLiteral("source.jpg")), path);
        paths.append(path);
    }
    const double before = peakMiB();
    DecodedPhotoCache photos;
    MediaPhotoViewerModel viewer;
    viewer.photos = &photos;
    QList<double> ready;
    QElapsedTimer clock;
    for (int i = 0; i < paths.size(); ++i) {
        MediaItem item;
        item.id = paths[i];
        item.name = QStringLiteral("IMG_%1.jpg").arg(i);
        item.type = MediaItem::MediaType::Photo;
        clock.start();
        viewer.setItem(item);
        viewer.setResource(item.id, paths[i], QStringLiteral("photo"));
        // The model prepares the next neighbour's file and hands it on.
        if (i + 1 < paths.size())
            photos.prefetch(paths[i + 1], true);
        while (!viewer.shownOriginal())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        ready.append(clock.nsecsElapsed() / 1e6);
        // The user looks at the photo while the neighbour is decoded ahead.
        while (i + 1 < paths.size() && photos.isPending(paths[i + 1]))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    photos.waitForDecodes();
    const double one = 4096.0 * 3072 * 4 / 1048576.0;
    std::printf("viewer: 50 photos of 8064 x 6048 (JPEG; the decoder here has no HEIC encoder to make them)\n");
    std::printf("viewer: time to the shown photo, first %.0f ms, p50 of the prefetched neighbours %.1f ms\n",
        ready.value(0), percentile(ready.mid(1), 0.5));
    const double budget = 200 + 8064.0 * 6048 * 4 / 1048576.0;
    std::printf("viewer: decoded-photo cache %.0f MiB of 200 MiB; peak memory grew by %.0f MiB while stepping "
                "(from %.0f MiB), against 200 MiB + one full decode (%.0f MiB): %.2fx\n",
        photos.totalCost() / 1048576.0, peakMiB() - before, before, budget, (peakMiB() - before) / budget);
    std::printf("viewer: screen decodes %d, skipped as stale %d, on the GUI thread %d; one screen decode %.0f MiB\n",
        photos.decodesRun(), photos.decodesSkipped(), photos.guiThreadDecodes(), one);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    guiThread = QThread::currentThread();
    scrollGrid();
    stepViewer();
    return 0;
}
