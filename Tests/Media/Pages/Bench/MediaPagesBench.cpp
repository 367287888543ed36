// SPDX-License-Identifier: GPL-3.0-or-later
// Scrolls the media grid over 10,000 items offscreen, top to bottom, and
// steps the viewer through 50 large HEIC photos, printing measured ratios:
//   frame time p50/p99 against 16.7 ms with each phase's share (scroll,
//   polish, sync, drawing, swap) and the bare window's frame beside it, the
//   CPU a frame, peak memory against the caches' budgets, thumbnail
//   decodes on the GUI thread (goal 0), time to a prepared neighbour and
//   peak memory against 200 MiB plus one decode; and the grid at rest right
//   after the scroll stops: the frames it still draws (goal: none after two
//   seconds) and the process's CPU over a minute (QIVO_BENCH_REST_SECONDS;
//   goal under 1 % of a core), beside the same page at rest before it.
// Then (alone with --library) the real page and model over the virtual
// phone's roll and photo library at 10,000, 30,000 and 50,000 items, each in
// a process of its own with the phone in another: the private memory at the
// page open over the empty page against 1 KiB an item (the resident memory
// with the libraries' code mapped beside it, and what an item more costs
// from one size to the next), the resident memory after a full scroll over
// the empty page against 100 MiB, and the CPU of a wheel step (the virtual
// phone's printed beside it) against 10 ms, for the whole run and by
// blocks of steps.
// With --grid it only scrolls the grid. With --phone [items] it scrolls the
// real media page and model instead, over the virtual phone's camera roll
// and its photo library (10,000 items by default), a screen at a time
// with every thumbnail of the screen fetched from the phone: peak resident
// memory against the page before the scroll, and CPU seconds per 1,000
// thumbnails for the process and for the GUI thread alone; then the page at
// rest after a fast scroll to the end over those thumbnails, with the
// thumbnails that landed meanwhile and the frames each cost. The page runs
// with reduced motion unless --motion is given (then arriving pictures fade
// in, as the application shows them by default). --steps -1 stops at the
// page open and --steps -2 at the page with no phone, both without freeing
// anything: a heap profile of each, compared, is what the open adds; with
// --held it stops likewise right after the full scroll's figures, for what
// the scroll adds; with --memory it skips the rest before the steps and
// ends after the full scroll's figures. With
// QIVO_BENCH_TRACE_REST=1 it names the items the frames at rest changed.

#include "AppScrollBench.h"
#include "MediaPagesBenchSupport.h"
#include "Spread.h"

#include "../FakeMediaModel.h"

#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/Pages/DecodedPhoto.h"
#include "Media/Pages/MediaPhotoViewerModel.h"
#include "Media/Pages/MediaThumbnailProvider.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Text/Localizer.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/Workers.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/MediaEncoders.h"

#include <QBuffer>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>
#include <ctime>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qivo;

using namespace MediaPagesBench;

namespace {

// Starts the line of figures a child run over the phone hands its parent.
constexpr char figuresTag[] = "phone grid: figures";

// The wheel steps' CPU a step in blocks of this many steps.
constexpr int stepsPerBlock = 50;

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
    const double before = currentMiB();

    // The rows and thumbnail images alive, counted now and then: a pool or a
    // cache that kept them would show here long before in the peak.
    int mostRows = 0;
    int mostImages = 0;
    const auto countAlive = [&] {
        int rows = 0;
        int pictures = 0;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            pictures += node->objectName() == QLatin1String("thumbnailImage");
            rows += node->property("cells").isValid();
            for (QQuickItem *child : node->childItems())
                walk(child);
        };
        walk(list);
        mostRows = std::max(mostRows, rows);
        mostImages = std::max(mostImages, pictures);
    };

    // The end of the content, as the list places its last row. (Setting
    // contentY far past the end instead makes the list build every row on
    // the way: that alone held all 10,000 thumbnails, about 5 GB.)
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QCoreApplication::processEvents();
    const double end = list->property("contentY").toDouble();
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    QCoreApplication::processEvents();
    countAlive();
    const double rest = restSeconds();
    const auto decoded = [] { return allDecodes.load(); };
    const Rest idle = measureRest(window, rest, decoded);

    // 120 px a frame, as a fast trackpad fling moves, from the first row to
    // the last. A frame's work is what it costs from the scroll to the swap:
    // the scroll with the rows it brings, then (from the window's update
    // request) the frame's events and polish, the sync of the scene graph
    // and the renderer's drawing up to the swap. Its interval adds the wait
    // for the platform's next frame. The phases are stamped where the render
    // loop signals them, on whichever thread it renders.
    FrameClock frames;
    QElapsedTimer clock;
    window.installEventFilter(&frames);
    QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [&] { frames.stamp(FrameClock::Polished); });
    const std::pair<void (QQuickWindow::*)(), FrameClock::Stamp> renderStamps[]
        = { { &QQuickWindow::beforeSynchronizing, FrameClock::SyncStarts },
              { &QQuickWindow::afterSynchronizing, FrameClock::Synced },
              { &QQuickWindow::afterRendering, FrameClock::Rendered },
              { &QQuickWindow::frameSwapped, FrameClock::Swapped } };
    for (const auto &[signal, stamp] : renderStamps)
        QObject::connect(
            &window, signal, &window, [&frames, stamp = stamp] { frames.stamp(stamp); }, Qt::DirectConnection);
    // Wakes the GUI thread's wait when the render thread swapped.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [] {}, Qt::QueuedConnection);
    QList<double> work;
    QList<double> scrolls;
    QList<double> intervals;
    QList<FrameClock::Phases> phases;
    const double cpuBefore = processCpuSeconds();
    const double guiBefore = threadCpuSeconds();
    for (double y = 0; y <= end; y += 120) {
        clock.start();
        frames.start();
        list->setProperty("contentY", y);
        const double scrollMs = clock.nsecsElapsed() / 1e6;
        window.update();
        while (!frames.swapped())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        intervals.append(clock.nsecsElapsed() / 1e6);
        FrameClock::Phases frame = frames.phases();
        frame.scrollMs = scrollMs;
        phases.append(frame);
        work.append(frame.totalMs());
        scrolls.append(scrollMs);
        if (intervals.size() % 100 == 0)
            countAlive();
    }
    const double cpuMs = (processCpuSeconds() - cpuBefore) * 1000 / std::max<qsizetype>(1, work.size());
    const double guiMs = (threadCpuSeconds() - guiBefore) * 1000 / std::max<qsizetype>(1, work.size());
    // Nothing moves from here: what is still drawn or decoded is left over
    // from the scroll.
    const Rest after = measureRest(window, rest, decoded);
    QThreadPool::globalInstance()->waitForDone();
    // The same window with the grid hidden: clearing it and presenting it,
    // the renderer's and the platform's own cost of a frame, which no cell
    // changes.
    item->setVisible(false);
    QList<double> bare;
    for (int i = 0; i < 300; ++i) {
        frames.start();
        window.update();
        while (!frames.swapped())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        bare.append(frames.phases().totalMs());
    }
    std::printf("grid: 10,000 items, %lld frames scrolled top to bottom (%.0f px); first frame with the rows "
                "laid out %.1f ms\n",
        qlonglong(work.size()), end, buildMs);
    std::printf("grid: frame work p50 %.2f ms (%.2fx of 16.7 ms), p99 %.2f ms (%.2fx of 16.7 ms)\n",
        percentile(work, 0.5), percentile(work, 0.5) / 16.7, percentile(work, 0.99), percentile(work, 0.99) / 16.7);
    const bool software = window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::printf("grid: of which the scroll with the rows it brings p50 %.2f ms, p99 %.2f ms; the rest is polish, "
                "sync and the %s renderer's drawing\n",
        percentile(scrolls, 0.5), percentile(scrolls, 0.99), software ? "software" : "OpenGL");
    printPhases(phases);
    std::printf("grid: CPU a frame %.2f ms over every thread (the renderer's and the decoders' included), %.2f ms on "
                "the GUI thread\n",
        cpuMs, guiMs);
    std::printf("grid: the bare window's frame (cleared and presented, no cell drawn) p50 %.2f ms, p99 %.2f ms\n",
        percentile(bare, 0.5), percentile(bare, 0.99));
    std::printf("grid: frame interval p50 %.2f ms (%.2fx of 16.7 ms), p99 %.2f ms (%.2fx of 16.7 ms)\n",
        percentile(intervals, 0.5), percentile(intervals, 0.5) / 16.7, percentile(intervals, 0.99),
        percentile(intervals, 0.99) / 16.7);
    std::printf("grid: thumbnail cache %.1f MiB of 256 MiB (%.2fx); decodes %d, on the GUI thread %d (goal 0)\n",
        images.cache().totalCost() / 1048576.0, images.cache().totalCost() / 268435456.0, allDecodes.load(),
        guiDecodes.load());
    std::printf("grid: at most %d rows and %d thumbnail images alive while scrolling\n", mostRows, mostImages);
    printRest("grid:", idle, after, rest);
    std::printf("grid: peak memory %.0f MiB; the process held %.0f MiB before scrolling (the items, their "
                "thumbnail bytes, the first screen) and grew by at most %.0f MiB, against the 256 MiB of "
                "thumbnails (%.2fx)\n",
        peakMiB(), before, peakMiB() - before, (peakMiB() - before) / 256.0);
}

// What the grid holds that does not grow with the library, by kind: the
// row items alive (shown, in the cache buffer, or pooled), their cell items
// and how many of those show an item, and the pictures the cells hold with
// their pixels (four bytes each).
void printGridHeld(const char *when, QQuickItem *list)
{
    int rows = 0;
    int cells = 0;
    int usedCells = 0;
    int pictures = 0;
    qint64 pictureBytes = 0;
    int uncovered = 0;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
        if (node->property("cells").isValid())
            ++rows;
        if (node->objectName() == QLatin1String("cellArea")) {
            ++cells;
            usedCells += node->parentItem()->isVisible();
        }
        if (node->objectName() == QLatin1String("thumbnailImage")
            && node->property("status").toInt() == 1 /* Image.Ready */) {
            ++pictures;
            uncovered += node->parentItem()->property("color").value<QColor>().alpha() > 0;
            pictureBytes += qint64(node->implicitWidth()) * qint64(node->implicitHeight()) * 4;
        }
        for (QQuickItem *child : node->childItems())
            walk(child);
    };
    walk(list);
    std::printf("phone grid: %s: %d row items, %d cell items (%d show an item), %d pictures (%.1f MiB, %d not filling "
                "their cell's frame), %lld decoded thumbnails (%.1f MiB)\n",
        when, rows, cells, usedCells, pictures, pictureBytes / 1048576.0, uncovered,
        qlonglong(MediaThumbnailImages::shared().cache().count()),
        MediaThumbnailImages::shared().cache().totalCost() / 1048576.0);
}

// The cells inside the list's window that show their placeholder: at a
// notch's first frame, those of the rows it brought whose picture has not
// come yet.
int placeholdersInView(QQuickItem *list)
{
    int shown = 0;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
        if (node->objectName() == QLatin1String("thumbnailImage")) {
            const QRectF area = node->mapRectToItem(list, QRectF(0, 0, node->width(), node->height()));
            shown += node->isVisible() && node->parentItem()->parentItem()->isVisible()
                && node->property("status").toInt() != 1 /* Image.Ready */ && area.bottom() > 0
                && area.top() < list->height();
            return;
        }
        for (QQuickItem *child : node->childItems())
            walk(child);
    };
    walk(list);
    return shown;
}

// The page at rest as long as the model waits before it hands its free
// memory back, and that handed back.
void handedBack()
{
    QElapsedTimer rest;
    rest.start();
    waitFor([&] { return rest.elapsed() > releaseFreeMemoryAfterMs + 250; }, releaseFreeMemoryAfterMs + 5000);
    QThreadPool::globalInstance()->waitForDone();
}

void scrollOverThePhone(int steps, bool motion, bool held, bool memoryOnly)
{
    if (phoneApart.pid <= 0) {
        std::printf("phone grid: the virtual phone did not start\n");
        return;
    }
    QTemporaryDir thumbnails; // every thumbnail comes from the phone, none from an earlier run
    // Stops for a heap profile, with nothing freed but the folders on disk.
    const auto stopHere = [&] {
        std::fflush(stdout);
        thumbnails.remove();
        stopPhoneApart();
        _exit(0);
    };
    auto *scanner = new MediaScanner(Clock::system(),
        [] { return Camera::PhoneBrowser::create(Camera::PhoneCameraOptions { std::chrono::milliseconds(0) }); });
    scanner->setThumbnailCache(MediaThumbnailCache { thumbnails.path(), thumbnailCacheBudget });
    MediaViewModel model(scanner, MediaViewModel::Environment {});

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    Localizer strings;
    QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(&strings, QQmlEngine::CppOwnership);
    // The whole page, as the application shows it: every binding it has on
    // the catalogue and the filtered list runs as the thumbnails arrive. It
    // is first shown with no phone, the page's own cost before any item.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Qivo/Media/Pages/MediaView.qml")));
    QQuickWindow window;
    window.resize(1280, 820);
    std::unique_ptr<QObject> page(component.createWithInitialProperties(
        { { QStringLiteral("media"), QVariant::fromValue(static_cast<QObject *>(&model)) },
            { QStringLiteral("strings"), QVariant::fromValue(&strings) }, { QStringLiteral("connected"), false },
            { QStringLiteral("udid"), phoneApart.udid }, { QStringLiteral("connectionID"), QStringLiteral("c1") },
            { QStringLiteral("reduceMotion"), !motion } }));
    if (!page) {
        std::printf("phone grid failed: %s\n", qPrintable(component.errorString()));
        return;
    }
    auto *item = qobject_cast<QQuickItem *>(page.get());
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(1280, 820));
    window.show();
    window.grabWindow();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const double emptyRss = currentMiB();
    const double emptyHeap = heapMiB();
    const double emptyAnon = residentMiB("RssAnon:");
    const double emptyFile = residentMiB("RssFile:");
    const ResidentKinds emptyKinds = residentKinds();
    if (steps < -1) {
        // The baseline of a heap profile of the page open.
        stopHere();
    }

    page->setProperty("connected", true);
    model.activate(phoneApart.udid);
    if (!waitFor(
            [&] {
                return scanner->isCatalogComplete() && !model.phase().isRunning()
                    && !model.library().albumsPhase().isRunning();
            },
            600000)) {
        std::printf("phone grid: the catalogue never completed\n");
        return;
    }
    const qsizetype items = scanner->items().size();
    window.grabWindow();
    QQuickItem *list = item->findChild<QQuickItem *>(QStringLiteral("mediaRows"));
    if (!list) {
        std::printf("phone grid: the page shows no grid\n");
        return;
    }
    const auto settle = [&] { return waitFor([&] { return !scanner->hasThumbnailWork(); }, 20000); };
    settle();
    window.grabWindow();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    handedBack();
    // Resident as the application holds it (the model hands the free pages
    // of the listing and the library read back itself), then with every
    // free page the allocator still keeps handed back too.
    const double openHeapUntrimmed = heapMiB();
    const double openRss = currentMiB();
    malloc_trim(0);
    const double openRssTrimmed = currentMiB();
    const double openHeap = heapMiB();
    std::printf(
        "phone grid: %lld items from the virtual phone (the phone in a process of its own)\n", qlonglong(items));
    std::printf("phone grid: page open: resident %.0f MiB, %.0f MiB over the page with no phone (%.0f B an item; "
                "%.0f MiB with every free page handed back); heap in use %.1f MiB over it: %.0f B an item (goal "
                "1,024 B, %.2fx); heap at open before a trim %.1f MiB\n",
        openRss, openRss - emptyRss, (openRss - emptyRss) * 1048576.0 / double(std::max<qsizetype>(1, items)),
        openRssTrimmed - emptyRss, openHeap - emptyHeap,
        (openHeap - emptyHeap) * 1048576.0 / double(std::max<qsizetype>(1, items)),
        (openHeap - emptyHeap) * 1048576.0 / double(std::max<qsizetype>(1, items)) / 1024.0,
        openHeapUntrimmed - emptyHeap);
    // Of what the open added, the private memory and the mapped files (the
    // code of the libraries the listing, the library read and the decoders
    // ran for the first time, the same at any size).
    const double openAnon = residentMiB("RssAnon:");
    const double openFile = residentMiB("RssFile:");
    std::printf("phone grid: page open: resident over the empty page: private %.1f MiB (%.0f B an item), mapped "
                "files %.1f MiB\n",
        openAnon - emptyAnon, (openAnon - emptyAnon) * 1048576.0 / double(std::max<qsizetype>(1, items)),
        openFile - emptyFile);
    const ResidentKinds openKinds = residentKinds();
    std::printf("phone grid: page open: private memory over the empty page by where it lies: the main thread's heap "
                "%.1f MiB, other threads' heaps %.1f MiB, thread stacks %.1f MiB, other blocks %.1f MiB\n",
        openKinds.mainHeap - emptyKinds.mainHeap, openKinds.arenas - emptyKinds.arenas,
        openKinds.stacks - emptyKinds.stacks, openKinds.otherAnonymous - emptyKinds.otherAnonymous);
    printGridHeld("page open", list);
    if (steps < 0) {
        // What is alive with the page open, left unfreed for a heap profiler.
        stopHere();
    }
    // The page open with its first screen in, before any scroll: what an
    // idle page costs, against which the page right after the long scroll
    // below is measured.
    const double rest = restSeconds();
    int landedCount = 0;
    QObject::connect(scanner, &MediaCatalogSource::thumbnailsChanged, &window,
        [&](const QStringList &ids) { landedCount += int(ids.size()); });
    const auto landed = [&] { return landedCount; };
    const Rest idle = memoryOnly ? Rest {} : measureRest(window, rest, landed);

    // Wheel steps from the top, each followed until the list stands again:
    // the CPU of a step with every frame it draws and the thumbnails it
    // brings, and the share of it the renderer draws on the GUI thread.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QCoreApplication::processEvents();
    const double end = list->property("contentY").toDouble();
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    QCoreApplication::processEvents();
    settle();
    int frames = 0;
    double renderCpu = 0;
    double renderStart = 0;
    // The raster engine hands large blends to the thread pool and waits
    // for them: the renderer's CPU is also on those threads, counted here
    // with whatever else ran meanwhile (decodes, the phone), a bound.
    double renderProcessCpu = 0;
    double renderProcessStart = 0;
    QObject::connect(
        &window, &QQuickWindow::beforeRendering, &window,
        [&] {
            renderStart = threadCpuSeconds();
            renderProcessStart = processCpuSeconds();
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            renderCpu += threadCpuSeconds() - renderStart;
            renderProcessCpu += processCpuSeconds() - renderProcessStart;
            ++frames;
        },
        Qt::DirectConnection);
    const int thumbnailsBeforeSteps = scanner->phoneThumbnailCount();
    const double stepCpuBefore = processCpuSeconds();
    const double stepPhoneBefore = phoneCpuSeconds();
    const double stepGuiBefore = threadCpuSeconds();
    int stepped = 0;
    const double startY = list->property("contentY").toDouble();
    restPointerOn(window, list);
    int stood = 0;
    int placeholdersSeen = 0;
    double countCpu = 0;
    QElapsedTimer notch;
    // The steps' CPU by blocks as well: the machine's other tenants move a
    // whole run's figure by a fifth or more, and a run's own spread shows
    // how much of it they moved.
    std::vector<double> blockCpu;
    double blockStart = stepCpuBefore;
    double blockCountCpu = 0;
    while (stepped < steps && list->property("contentY").toDouble() < end - 0.5) {
        // A notch every 50 ms, as a hand turns a wheel steadily.
        notch.start();
        const int framesBefore = frames;
        const double before = list->property("contentY").toDouble();
        wheelStep(window, list, 1000 + 50 * quint64(stepped));
        ++stepped;
        // The step's frames: at least the one it asks for, and every frame
        // of a movement it starts, until the list stands again.
        window.update();
        waitFor([&] { return frames > framesBefore; }, 1000);
        // Counted off the step's CPU: the walk is the bench's, not the page's.
        const double countStart = threadCpuSeconds();
        placeholdersSeen += placeholdersInView(list);
        countCpu += threadCpuSeconds() - countStart;
        waitFor([&] { return !list->property("moving").toBool(); }, 5000);
        stood += list->property("contentY").toDouble() == before;
        // The rest of the 50 ms runs the event loop as the application's
        // does between notches: whatever animates then draws frames of its
        // own, counted with the step's.
        waitFor([&] { return notch.elapsed() >= 50; }, 1000);
        if (stepped % stepsPerBlock == 0) {
            const double now = processCpuSeconds();
            blockCpu.push_back((now - blockStart - (countCpu - blockCountCpu)) / stepsPerBlock);
            blockStart = now;
            blockCountCpu = countCpu;
        }
    }
    const QivoTest::Spread blocks = QivoTest::spreadOf(blockCpu);
    const double stepPixels = (list->property("contentY").toDouble() - startY) / std::max(1, stepped);
    settle();
    QThreadPool::globalInstance()->waitForDone();
    const double stepCpu = processCpuSeconds() - stepCpuBefore - countCpu;
    const double stepPhone = phoneCpuSeconds() - stepPhoneBefore;
    const double stepGui = threadCpuSeconds() - stepGuiBefore - countCpu;
    const int stepThumbnails = scanner->phoneThumbnailCount() - thumbnailsBeforeSteps;
    std::printf("phone grid: %d wheel steps of %.0f px from the top (%d wheel lines a notch; %d moved nothing), "
                "%.1f frames a step, %d thumbnails from the phone\n",
        stepped, stepPixels, QGuiApplication::styleHints()->wheelScrollLines(), stood,
        double(frames) / std::max(1, stepped), stepThumbnails);
    std::printf("phone grid: placeholders on screen at a step's first frame: %d over the %d steps (%.2f a step)\n",
        placeholdersSeen, stepped, double(placeholdersSeen) / std::max(1, stepped));
    std::printf("phone grid: CPU per 100 wheel steps %.2f s for the process (its thumbnails included; the virtual "
                "phone's process apart, %.2f s), %.2f s on the GUI thread, of which the software renderer %.2f s "
                "(%.0f %%); the process while the renderer draws %.2f s (%.0f %% of the process: its helper threads "
                "and whatever ran beside it)\n",
        stepCpu * 100 / std::max(1, stepped), stepPhone * 100 / std::max(1, stepped),
        stepGui * 100 / std::max(1, stepped), renderCpu * 100 / std::max(1, stepped),
        stepGui > 0 ? 100 * renderCpu / stepGui : 0.0, renderProcessCpu * 100 / std::max(1, stepped),
        stepCpu > 0 ? 100 * renderProcessCpu / stepCpu : 0.0);
    std::printf("phone grid: CPU a wheel step %.2f ms for the process (goal 10 ms, %.2fx), %.2f ms on the GUI thread; "
                "the virtual phone's process %.2f ms beside it\n",
        stepCpu * 1000 / std::max(1, stepped), stepCpu * 100 / std::max(1, stepped),
        stepGui * 1000 / std::max(1, stepped), stepPhone * 1000 / std::max(1, stepped));
    std::printf("phone grid: CPU a wheel step by blocks of %d steps: median %.2f ms, lowest %.2f ms, highest %.2f ms "
                "(%d blocks; the thumbnails still made after the last step count in the whole run's figure only)\n",
        stepsPerBlock, blocks.median * 1000, blocks.low * 1000, blocks.high * 1000, int(blockCpu.size()));

    // A screen at a time from the top to the end, each shown until its
    // thumbnails are in, as a user paging through the roll would see it.
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    QCoreApplication::processEvents();
    settle();
    resetPeak();
    const int madeBefore = scanner->phoneThumbnailCount();
    const double cpuBefore = processCpuSeconds();
    const double phoneBefore = phoneCpuSeconds();
    const double guiBefore = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    int screens = 0;
    int unsettled = 0;
    for (double y = 0; y <= end; y += 800) {
        list->setProperty("contentY", y);
        window.grabWindow();
        unsettled += settle() ? 0 : 1;
        window.grabWindow();
        ++screens;
    }
    QThreadPool::globalInstance()->waitForDone();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;
    const double phoneCpu = phoneCpuSeconds() - phoneBefore;
    const double gui = threadCpuSeconds() - guiBefore;
    const int made = scanner->phoneThumbnailCount() - madeBefore;
    const double peak = peakMiB();
    QCoreApplication::processEvents();
    handedBack();
    const double scrolledHeapUntrimmed = heapMiB();
    const double scrolledRss = currentMiB();
    malloc_trim(0);
    const double scrolledRssTrimmed = currentMiB();
    const double scrolledHeap = heapMiB();
    std::printf("phone grid: %d screens scrolled top to bottom in %.1f s (%d left before their thumbnails were all "
                "in), %d thumbnails from the phone\n",
        screens, seconds, unsettled, made);
    std::printf("phone grid: after the full scroll: resident %.0f MiB (peak %.0f MiB), %.0f MiB over the page open "
                "(%.0f MiB with every free page handed back); heap in use %.1f MiB over the page open (%.1f before a "
                "trim)\n",
        scrolledRss, peak, scrolledRss - openRss, scrolledRssTrimmed - openRssTrimmed, scrolledHeap - openHeap,
        scrolledHeapUntrimmed - openHeap);
    std::printf("phone grid: CPU %.2f s per 1,000 thumbnails for the process, %.2f s on the GUI thread; the virtual "
                "phone's process %.2f s beside it\n",
        made ? cpu * 1000 / made : 0.0, made ? gui * 1000 / made : 0.0, made ? phoneCpu * 1000 / made : 0.0);
    std::printf("phone grid: decoded thumbnails held %lld (%.1f MiB), thumbnail bytes held by items %.1f MiB\n",
        qlonglong(MediaThumbnailImages::shared().cache().count()),
        MediaThumbnailImages::shared().cache().totalCost() / 1048576.0,
        scanner->thumbnails().memory().bytes / 1048576.0);
    std::printf("phone grid: summary %lld items: open +%.1f MiB heap (%.0f B an item), full scroll +%.1f MiB heap, "
                "%.2f CPU-s per 1,000 thumbnails, %.2f CPU-s per 100 wheel steps\n",
        qlonglong(items), openHeap - emptyHeap,
        (openHeap - emptyHeap) * 1048576.0 / double(std::max<qsizetype>(1, items)), scrolledHeap - openHeap,
        made ? cpu * 1000 / made : 0.0, stepCpu * 100 / std::max(1, stepped));
    printGridHeld("after the full scroll", list);
    // For the run over several sizes: read back by the parent process.
    std::printf("%s %lld %.3f %.3f %.3f %.3f %.3f %.3f %.4f %.4f %d %.3f %.3f %.3f %.3f %.4f %.6f %.6f %.6f\n",
        figuresTag, qlonglong(items), emptyRss, openRss, scrolledRss, emptyHeap, openHeap, scrolledHeap, stepCpu,
        stepGui, stepped, openRssTrimmed, scrolledRssTrimmed, emptyAnon, openAnon, stepPhone, blocks.median, blocks.low,
        blocks.high);
    if (memoryOnly)
        return;
    if (held) {
        // What is alive after the scroll, left unfreed for a heap profiler.
        stopHere();
    }

    // Then as a fast fling moves it: from the top to the end, 120 px a frame
    // without waiting for any thumbnail; then nothing moves, and what the
    // page still draws or works at is left over from the scroll.
    list->setProperty("contentY", 0);
    window.grabWindow();
    settle();
    for (double y = 0; y <= end; y += 120) {
        list->setProperty("contentY", y);
        window.grabWindow();
        QCoreApplication::processEvents();
    }
    const Rest after = measureRest(window, rest, landed);
    printRest("phone grid:", idle, after, rest);
}

// Each library size in a process of its own, so every page open and every
// full scroll is measured over a page that never held a larger library;
// each child's lines are passed through, its figures read back and set side
// by side against their goals: at the page open at most 1 KiB an item over
// the empty page, after the full scroll at most 100 MiB over it, and a wheel
// step at most 10 ms of the process's CPU, the virtual phone's beside it.
void libraryMemory(const QString &self)
{
    struct Figures
    {
        qlonglong items = 0;
        double emptyRss = 0, openRss = 0, scrolledRss = 0, emptyHeap = 0, openHeap = 0, scrolledHeap = 0;
        double stepCpu = 0, stepGui = 0;
        int steps = 0;
        double openTrimmed = 0, scrolledTrimmed = 0;
        double emptyPrivate = 0, openPrivate = 0;
        double stepPhone = 0;
        QivoTest::Spread blocks;
    };
    QList<Figures> all;
    for (const auto &[size, steps] :
        { std::pair { 10'000, 600 }, std::pair { 30'000, 200 }, std::pair { 50'000, 200 } }) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(self,
            { QStringLiteral("--phone"), QString::number(size), QStringLiteral("--steps"), QString::number(steps),
                QStringLiteral("--memory") });
        if (!child.waitForStarted()) {
            std::printf("library: the bench could not start itself for %d items\n", size);
            continue;
        }
        std::optional<Figures> figures;
        const auto readLines = [&] {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine();
                if (!line.startsWith(figuresTag)) {
                    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
                    continue;
                }
                const QList<QByteArray> parts = line.mid(qstrlen(figuresTag)).simplified().split(' ');
                if (parts.size() < 18)
                    continue;
                Figures f;
                f.items = parts[0].toLongLong();
                double *values[] = { &f.emptyRss, &f.openRss, &f.scrolledRss, &f.emptyHeap, &f.openHeap,
                    &f.scrolledHeap, &f.stepCpu, &f.stepGui };
                for (int i = 0; i < 8; ++i)
                    *values[i] = parts[i + 1].toDouble();
                f.steps = parts[9].toInt();
                f.openTrimmed = parts[10].toDouble();
                f.scrolledTrimmed = parts[11].toDouble();
                f.emptyPrivate = parts[12].toDouble();
                f.openPrivate = parts[13].toDouble();
                f.stepPhone = parts[14].toDouble();
                f.blocks = { parts[15].toDouble(), parts[16].toDouble(), parts[17].toDouble() };
                figures = f;
            }
            std::fflush(stdout);
        };
        while (child.state() != QProcess::NotRunning) {
            child.waitForReadyRead(1000);
            readLines();
        }
        child.waitForFinished(-1);
        readLines();
        if (figures)
            all.append(*figures);
        else
            std::printf("library: no figures for %d items (exit %d)\n", size, child.exitCode());
    }
    for (const Figures &f : all) {
        const double items = double(std::max<qlonglong>(1, f.items));
        // The goal is the private memory an item: what the page holds for
        // the library. The code of the libraries the listing, the library's
        // read and the decoders run for the first time is mapped from their
        // files, the same at any size, and shown beside it.
        const double privateBytes = (f.openPrivate - f.emptyPrivate) * 1048576.0 / items;
        const double openBytes = (f.openRss - f.emptyRss) * 1048576.0 / items;
        std::printf("library: %lld items, page open: private memory %.1f MiB over the empty page: %.0f B an item "
                    "(goal 1,024 B, %.2fx); resident with the mapped files %.1f MiB over the empty page's %.0f MiB "
                    "(%.0f B an item); with every free page handed back %.1f MiB over it; heap %.1f MiB over it "
                    "(%.0f B an item)\n",
            f.items, f.openPrivate - f.emptyPrivate, privateBytes, privateBytes / 1024.0, f.openRss - f.emptyRss,
            f.emptyRss, openBytes, f.openTrimmed - f.emptyRss, f.openHeap - f.emptyHeap,
            (f.openHeap - f.emptyHeap) * 1048576.0 / items);
        std::printf("library: %lld items, after the full scroll: resident %.0f MiB, %.1f MiB over the empty page's "
                    "%.0f MiB (goal 100 MiB, %.2fx); with every free page handed back %.1f MiB over it; heap %.1f MiB "
                    "over it\n",
            f.items, f.scrolledRss, f.scrolledRss - f.emptyRss, f.emptyRss, (f.scrolledRss - f.emptyRss) / 100.0,
            f.scrolledTrimmed - f.emptyRss, f.scrolledHeap - f.emptyHeap);
        const double stepMs = f.stepCpu * 1000 / std::max(1, f.steps);
        std::printf("library: %lld items, a wheel step (%d steps): CPU %.2f ms for the process (goal 10 ms, %.2fx), "
                    "%.2f ms on the GUI thread; the virtual phone's process %.2f ms beside it\n",
            f.items, f.steps, stepMs, stepMs / 10.0, f.stepGui * 1000 / std::max(1, f.steps),
            f.stepPhone * 1000 / std::max(1, f.steps));
        std::printf("library: %lld items, a wheel step by blocks of %d steps: median %.2f ms (%.2fx), lowest %.2f ms, "
                    "highest %.2f ms\n",
            f.items, stepsPerBlock, f.blocks.median * 1000, f.blocks.median * 100, f.blocks.low * 1000,
            f.blocks.high * 1000);
    }
    // What an item more costs, whatever the page holds at any size: the
    // growth of the open between two sizes.
    for (qsizetype i = 1; i < all.size(); ++i) {
        const Figures &a = all[i - 1];
        const Figures &b = all[i];
        const double more = double(std::max<qlonglong>(1, b.items - a.items));
        std::printf("library: from %lld to %lld items, page open: private memory %.0f B an item more, resident %.0f "
                    "B, heap %.0f B\n",
            a.items, b.items, ((b.openPrivate - b.emptyPrivate) - (a.openPrivate - a.emptyPrivate)) * 1048576.0 / more,
            ((b.openRss - b.emptyRss) - (a.openRss - a.emptyRss)) * 1048576.0 / more,
            ((b.openHeap - b.emptyHeap) - (a.openHeap - a.emptyHeap)) * 1048576.0 / more);
    }
}

void stepViewer()
{
    QTemporaryDir dir;
    QStringList paths;
    QElapsedTimer encoding;
    encoding.start();
    {
        // One 48-megapixel HEIC, as the phone's main camera takes them, made
        // once (its bitmap alone is 186 MiB) and copied to 50 files.
        QImage image(8064, 6048, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 8064, 6048);
        gradient.setColorAt(0, QColor(40, 90, 160));
        gradient.setColorAt(1, QColor(230, 180, 90));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QPen(Qt::white, 24));
        for (int x = 0; x < 8064; x += 512)
            painter.drawEllipse(QPoint(x, 3024), 400, 2400);
        painter.end();
        const QByteArray encoded = VirtualPhone::heicPicture(image, {}, 0);
        if (encoded.isEmpty()) {
            std::printf("viewer: no HEVC encoder here to make the photos\n");
            return;
        }
        QFile file(dir.filePath(QStringLiteral("source.heic")));
        if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size())
            return;
    }
    const double encodeMs = encoding.nsecsElapsed() / 1e6;
    for (int i = 0; i < 50; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.HEIC").arg(i));
        QFile::copy(dir.filePath(QStringLiteral("source.heic")), path);
        paths.append(path);
    }
    // The peak starts again from here: making the HEIC file alone raised it
    // by more than the whole viewer may use.
    resetPeak();
    const double before = currentMiB();
    DecodedPhotoCache photos;
    MediaPhotoViewerModel viewer;
    viewer.photos = &photos;
    QList<double> ready;
    QList<double> prepared;
    QElapsedTimer clock;
    QElapsedTimer ahead;
    double firstStepGrowth = 0;
    for (int i = 0; i < paths.size(); ++i) {
        MediaItem item;
        item.id = paths[i];
        item.name = QStringLiteral("IMG_%1.HEIC").arg(i);
        item.type = MediaItem::MediaType::Photo;
        clock.start();
        viewer.setItem(item);
        viewer.setResource(item.id, paths[i], QStringLiteral("photo"));
        // The model prepares the next neighbour's file and hands it on.
        ahead.start();
        if (i + 1 < paths.size())
            photos.prefetch(paths[i + 1], true);
        while (!viewer.shownOriginal())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        ready.append(clock.nsecsElapsed() / 1e6);
        // The user looks at the photo while the neighbour is decoded ahead.
        while (i + 1 < paths.size() && photos.isPending(paths[i + 1]))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (i + 1 < paths.size())
            prepared.append(ahead.nsecsElapsed() / 1e6);
        if (i == 0) {
            // The first step decodes the photo and its neighbour at once, on
            // the two threads; every later one finds its photo decoded ahead
            // and decodes only the next neighbour.
            firstStepGrowth = peakMiB() - before;
            resetPeak();
        }
    }
    photos.waitForDecodes();
    const double one = 4096.0 * 3072 * 4 / 1048576.0;
    std::printf("viewer: 50 HEIC photos of 8064 x 6048 (made in %.0f ms)\n", encodeMs);
    std::printf("viewer: time to the shown photo, first %.0f ms, p50 of the prefetched neighbours %.1f ms (p99 "
                "%.1f ms)\n",
        ready.value(0), percentile(ready.mid(1), 0.5), percentile(ready.mid(1), 0.99));
    std::printf("viewer: time to a prepared neighbour (from the step to its decode ready) p50 %.0f ms, p99 %.0f ms\n",
        percentile(prepared, 0.5), percentile(prepared, 0.99));
    const double budget = 200 + 8064.0 * 6048 * 4 / 1048576.0;
    const double laterGrowth = peakMiB() - before;
    std::printf("viewer: decoded-photo cache %.0f MiB of 200 MiB; peak memory grew (from %.0f MiB) by %.0f MiB in the "
                "first step, two decodes at once (%.2fx), and by %.0f MiB over the 49 later steps, one decode at a "
                "time (%.2fx), against 200 MiB + one full decode's bitmap (%.0f MiB)\n",
        photos.totalCost() / 1048576.0, before, firstStepGrowth, firstStepGrowth / budget, laterGrowth,
        laterGrowth / budget, budget);
    std::printf("viewer: screen decodes %d, skipped as stale %d, on the GUI thread %d; one screen decode %.0f MiB\n",
        photos.decodesRun(), photos.decodesSkipped(), photos.guiThreadDecodes(), one);
}

} // namespace

int main(int argc, char **argv)
{
    // The whole application in a process of its own, on the platform and
    // renderer its parent chose.
    if (argc > 1 && qstrcmp(argv[1], "--app-child") == 0)
        appScrollMain(argc, argv);
    // The allocator as the application sets it.
    Qivo::fixAllocatorThresholds();
    // Offscreen (the software renderer) unless told otherwise: under a
    // display with QT_QPA_PLATFORM=xcb the grid is drawn by the scene graph's
    // OpenGL renderer, as the application draws it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // One frame at a time on the GUI thread, so each phase of a frame is
    // timed in turn: the threaded loop keeps drawing the fading cells'
    // frames on its own beside the scroll's, and its phases overlap. The
    // sum is what a frame costs; the threaded loop overlaps the scroll and
    // polish with the previous frame's drawing.
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    const bool onThePhone = argc > 1 && qstrcmp(argv[1], "--phone") == 0;
    if (onThePhone) {
        if (const auto phone = startPhoneApart(argc, argv, argc > 2 ? std::atoi(argv[2]) : 10'000))
            phoneApart = *phone;
    }
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    guiThread = QThread::currentThread();
    // Everything runs inside the application's event loop, as the page
    // does: an object another thread deletes later (each image the loader
    // thread answered leaves its reply to the GUI thread so) is deleted only
    // under a running loop, never by processEvents() alone. Outside one the
    // replies piled up, one with its URL for every picture a scroll asked
    // for, and the heap a full scroll added grew with the library.
    QTimer::singleShot(0, &app, [&] {
        if (argc > 1 && qstrcmp(argv[1], "--phone") == 0) {
            int steps = 600;
            bool motion = false;
            bool held = false;
            bool memoryOnly = false;
            for (int i = 3; i < argc; ++i) {
                if (qstrcmp(argv[i], "--steps") == 0 && i + 1 < argc)
                    steps = std::atoi(argv[i + 1]);
                motion = motion || qstrcmp(argv[i], "--motion") == 0;
                held = held || qstrcmp(argv[i], "--held") == 0;
                memoryOnly = memoryOnly || qstrcmp(argv[i], "--memory") == 0;
            }
            scrollOverThePhone(steps, motion, held, memoryOnly);
            stopPhoneApart();
        } else if (argc > 1 && qstrcmp(argv[1], "--app") == 0) {
            compareWholeApplication(QCoreApplication::applicationFilePath(), argc > 2 ? std::atoi(argv[2]) : 10'000);
        } else if (argc > 1 && qstrcmp(argv[1], "--library") == 0) {
            libraryMemory(QCoreApplication::applicationFilePath());
        } else {
            scrollGrid();
            if (argc <= 1 || qstrcmp(argv[1], "--grid") != 0) {
                stepViewer();
                libraryMemory(QCoreApplication::applicationFilePath());
            }
        }
        QCoreApplication::exit(0);
    });
    return app.exec();
}
