// SPDX-License-Identifier: GPL-3.0-or-later
// The wheel in the application's own window, as a user has it: the whole
// application (its delegate, state, every page model that follows the media
// model, the main window at its default size with default motion) over the
// virtual phone in a process of its own, the media tab shown, a notch at a
// hand's spacing from the top. Each renderer runs in a process of its own:
// the software scene graph offscreen and, when Xvfb is there, OpenGL through
// Mesa's llvmpipe under it; the page alone (the --phone run) is measured
// the same way beside them. Each renderer's figure is printed beside its
// floor: the frames a notch drew, each at the cost of a frame of the same
// window with nothing moving.
#include "AppScrollBench.h"

#include "MediaPagesBenchSupport.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/DeviceCoordinatorPort.h"
#include "App/WindowFit.h"
#include "Device/DeviceState.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QApplication>
#include <QProcess>
#include <QQuickStyle>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

namespace MediaPagesBench {

namespace {

constexpr char appFiguresTag[] = "app scroll: figures";

QString graphicsApiName(QQuickWindow &window)
{
    switch (window.rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software:
        return QStringLiteral("software");
    case QSGRendererInterface::OpenGL:
        return QStringLiteral("OpenGL");
    default:
        return QStringLiteral("other");
    }
}

// The page of `tab`, with the page it replaces gone: its deletion was
// asked for from inside the bench's own wait, a loop the deferred delete
// never reaches, and a page left so kept its animations running.
void showTab(AppState &state, AppState::Tab tab)
{
    state.setSelectedTab(tab);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findNamed(child, name))
            return found;
    return nullptr;
}

// The frames each page draws once it has come in, with nothing moving:
// counted over three seconds after one and a half to come in.
void restOnEveryPage(AppState &state, QQuickWindow &window)
{
    std::atomic<int> frames { 0 };
    const QMetaObject::Connection counting = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::DirectConnection);
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer all;
    all.start();
    for (const auto &[tab, name] :
        { std::pair { AppState::Tab::Dashboard, "dashboard" }, std::pair { AppState::Tab::Clean, "clean" },
            std::pair { AppState::Tab::Media, "media" }, std::pair { AppState::Tab::Apps, "apps" },
            std::pair { AppState::Tab::Transfer, "transfer" }, std::pair { AppState::Tab::Media, "media (again)" } }) {
        showTab(state, tab);
        QElapsedTimer clock;
        clock.start();
        waitFor([&] { return clock.elapsed() >= 1500; }, 2000);
        const int before = frames;
        const double cpu = processCpuSeconds();
        std::optional<ChangeTrace> trace;
        if (qEnvironmentVariableIntValue("QIVO_BENCH_TRACE_REST") > 0)
            trace.emplace(window);
        clock.start();
        waitFor([&] { return clock.elapsed() >= 3000; }, 4000);
        const double seconds = double(clock.elapsed()) / 1000.0;
        std::printf("app rest: the %s page, over %.1f s at rest: %.1f frames a second, %.1f %% of a core\n", name,
            seconds, (frames - before) / seconds, (processCpuSeconds() - cpu) / seconds * 100);
        if (trace) {
            for (const QString &line : trace->top(8))
                std::printf("app rest:   changed %s\n", qPrintable(line));
            for (QObject *object : window.findChildren<QObject *>()) {
                const bool busy = QByteArray(object->metaObject()->className()).contains("BusyIndicator");
                if ((object->inherits("QQuickAbstractAnimation") || busy) && object->property("running").toBool()) {
                    QByteArray chain;
                    for (QObject *at = object; at; at = at->parent())
                        chain += QByteArray(at->metaObject()->className()).split('_').first() + '"'
                            + at->objectName().toUtf8() + '"' + (at->property("visible").toBool() ? "" : "(hidden)")
                            + " < ";
                    std::printf("app rest:   running %s\n", chain.left(400).constData());
                }
            }
        }
    }
    std::printf("app rest: every page, %.1f CPU-s in %.1f s\n", processCpuSeconds() - cpuBefore,
        double(all.elapsed()) / 1000.0);
    QObject::disconnect(counting);
}

// What one frame of the window costs with nothing in it moving: the window
// is asked to draw its unchanged scene again, a frame every `intervalMs` as
// the scroll spaced them (drawn back to back, each cost the rasteriser's
// threads more), and the process's CPU over those frames, less what it
// spends at rest meanwhile (`restShare` of a core), is shared out among them.
// Under OpenGL through llvmpipe that is the rasteriser drawing every pixel of
// the window anew, which each frame of a scroll pays whatever moved; the
// software renderer draws only what changed, so its still frame is nearly
// free and its floor says so.
struct StillFrames
{
    int frames = 0;
    double cpuMs = 0; // a frame, the process
};

StillFrames drawStillFrames(QQuickWindow &window, int wanted, double intervalMs, double restShare)
{
    std::atomic<int> swapped { 0 };
    const QMetaObject::Connection counting = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&swapped] { ++swapped; }, Qt::DirectConnection);
    QElapsedTimer pace;
    const auto drawOne = [&] {
        const int before = swapped;
        pace.start();
        window.update();
        const bool drawn = waitFor([&] { return swapped > before; }, 2000);
        waitFor([&] { return pace.elapsed() >= intervalMs; }, int(intervalMs) + 1000);
        return drawn;
    };
    // The first frame after a rest may still build what the rest let go.
    drawOne();
    StillFrames still;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuSeconds();
    while (still.frames < wanted && drawOne())
        ++still.frames;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = std::max(0.0, processCpuSeconds() - cpuBefore - restShare * seconds);
    QObject::disconnect(counting);
    if (still.frames > 0)
        still.cpuMs = cpu * 1000 / still.frames;
    return still;
}

void scrollTheWindow(AppDelegate &delegate, int notches, int notchMs)
{
    AppState &state = delegate.appState();
    if (!waitFor([&] { return delegate.mainWindow() && delegate.mainWindow()->isExposed(); }, 20000)) {
        std::printf("app scroll: the main window never showed\n");
        return;
    }
    QQuickWindow &window = *delegate.mainWindow();
    // The window as it first opens on a screen that fits it (the offscreen
    // platform's screen is smaller than the window's default size).
    window.resize(preferredWindowSize.toSize());
    if (!waitFor([&] { return connectedDevice(state.deviceCoordinator()->state()) != nullptr; }, 60000)) {
        std::printf("app scroll: the phone never connected\n");
        return;
    }
    showTab(state, AppState::Tab::Media);
    MediaViewModel &media = *state.media();
    MediaScanner &scanner = *media.scanner();
    if (!waitFor(
            [&] {
                return scanner.isCatalogComplete() && !media.phase().isRunning()
                    && !media.library().albumsPhase().isRunning();
            },
            600000)) {
        std::printf("app scroll: the catalogue never completed\n");
        return;
    }
    const auto settled = [&] { return waitFor([&] { return !scanner.hasThumbnailWork(); }, 20000); };
    settled();
    // Every page at rest comes last: the clean page starts the duplicate
    // scan, whose work is no part of a scroll.
    const auto restEverywhere = [&] {
        std::printf("app rest: %s renderer, %lld items\n", qPrintable(graphicsApiName(window)),
            qlonglong(scanner.items().size()));
        restOnEveryPage(state, window);
    };
    if (notches <= 0 || scanner.items().isEmpty())
        return restEverywhere();
    QQuickItem *list = nullptr;
    waitFor([&] { return (list = findNamed(window.contentItem(), QStringLiteral("mediaRows"))) != nullptr; }, 10000);
    if (!list) {
        std::printf("app scroll: the media page shows no grid\n");
        return;
    }
    settled();
    // The clean page's thumbnails and the dashboard's totals are the
    // pages' work off screen; everything else the application runs (the
    // phone's polling, the hover under the pointer) is a user's too.
    std::atomic<int> frames { 0 };
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::DirectConnection);
    restPointerOn(window, list);
    const double end = [&] {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QCoreApplication::processEvents();
        const double y = list->property("contentY").toDouble();
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QCoreApplication::processEvents();
        return y;
    }();
    settled();
    const int thumbnailsBefore = scanner.phoneThumbnailCount();
    const double cpuBefore = processCpuSeconds();
    const double guiBefore = threadCpuSeconds();
    const double phoneBefore = phoneCpuSeconds();
    const int framesBefore = frames;
    int stepped = 0;
    QElapsedTimer notch;
    while (stepped < notches && list->property("contentY").toDouble() < end - 0.5) {
        notch.start();
        wheelStep(window, list, 1000 + quint64(notchMs) * quint64(stepped));
        ++stepped;
        waitFor([&] { return notch.elapsed() >= notchMs; }, 1000);
    }
    // The movement the last notch started, and the thumbnails it asked for.
    waitFor([&] { return !list->property("moving").toBool(); }, 5000);
    settled();
    const double cpu = processCpuSeconds() - cpuBefore;
    const double gui = threadCpuSeconds() - guiBefore;
    const double phone = phoneCpuSeconds() - phoneBefore;
    const int drawn = frames - framesBefore;
    const int thumbnails = scanner.phoneThumbnailCount() - thumbnailsBefore;
    // Then nothing moves: what the page still draws is what it costs at rest.
    const int restFramesBefore = frames;
    const double restCpuBefore = processCpuSeconds();
    QElapsedTimer rest;
    rest.start();
    waitFor([&] { return rest.elapsed() >= 3000; }, 4000);
    const double restSeconds = double(rest.elapsed()) / 1000.0;
    const double restFrames = (frames - restFramesBefore) / restSeconds;
    const double restShare = (processCpuSeconds() - restCpuBefore) / restSeconds;
    const QString api = graphicsApiName(window);
    const qsizetype items = scanner.items().size();
    const double per = 1000.0 / std::max(1, stepped);
    const double framesANotch = double(drawn) / std::max(1, stepped);
    const StillFrames still
        = drawStillFrames(window, 60, framesANotch > 0 ? notchMs / framesANotch : double(notchMs), restShare);
    // The floor: as many still frames as the scroll drew a notch.
    const double floorMs = still.cpuMs * framesANotch;
    std::printf("app scroll: %s renderer, window %dx%d, %lld items, %d notches every %d ms from the top, %.1f frames "
                "a notch, %d thumbnails from the phone\n",
        qPrintable(api), window.width(), window.height(), qlonglong(items), stepped, notchMs,
        double(drawn) / std::max(1, stepped), thumbnails);
    std::printf("app scroll: CPU a notch %.2f ms for the process (goal 10 ms, %.2fx), %.2f ms on the GUI thread; the "
                "virtual phone's process %.2f ms beside it\n",
        cpu * per, cpu * per / 10.0, gui * per, phone * per);
    std::printf("app scroll: at rest after the scroll, over %.1f s: %.1f frames a second, %.2f %% of a core\n",
        restSeconds, restFrames, restShare * 100);
    std::printf("app scroll: the floor: one frame of the same window with nothing moving %.2f ms (%d frames drawn, "
                "the rest's CPU taken out) x %.2f frames a notch = %.2f ms a notch; the notch %.2f ms "
                "over it, %.2fx the floor\n",
        still.cpuMs, still.frames, framesANotch, floorMs, cpu * per - floorMs, floorMs > 0 ? cpu * per / floorMs : 0.0);
    std::printf("%s %s %lld %.4f %.4f %.4f %d %.2f %.2f %.4f %.4f\n", appFiguresTag, qPrintable(api), qlonglong(items),
        cpu * per, gui * per, phone * per, stepped, framesANotch, restFrames, still.cpuMs, floorMs);
    restEverywhere();
}

// A run's figures, read back from its lines.
struct AppFigures
{
    QString api;
    double cpuMs = 0;
    double guiMs = 0;
    double phoneMs = 0;
    double framesPerNotch = 0;
    double restFrames = 0;
    double stillFrameMs = 0; // one frame of the window with nothing moving
    double floorMs = 0; // as many of those as a notch drew
};

std::optional<AppFigures> runChild(const QString &program, const QStringList &arguments, const QStringList &env)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : env)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForStarted(10000))
        return std::nullopt;
    std::optional<AppFigures> figures;
    QByteArray pending;
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
        child.waitForReadyRead(1000);
        pending += child.readAllStandardOutput();
        qsizetype newline = 0;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            if (line.startsWith(appFiguresTag)) {
                const QList<QByteArray> f = line.mid(qstrlen(appFiguresTag)).trimmed().split(' ');
                if (f.size() >= 10)
                    figures = AppFigures { QString::fromLatin1(f[0]), f[2].toDouble(), f[3].toDouble(), f[4].toDouble(),
                        f[6].toDouble(), f[7].toDouble(), f[8].toDouble(), f[9].toDouble() };
            } else if (line.startsWith("phone grid: figures")) {
                // The page alone: its step's CPU (seconds in all) over its steps.
                const QList<QByteArray> f = line.mid(qstrlen("phone grid: figures")).trimmed().split(' ');
                if (f.size() >= 10 && f[9].toInt() > 0)
                    figures = AppFigures { QStringLiteral("software"), f[7].toDouble() * 1000 / f[9].toDouble(),
                        f[8].toDouble() * 1000 / f[9].toDouble(), 0, 0, 0 };
            } else {
                std::printf("  %s\n", line.constData());
                std::fflush(stdout);
            }
        }
    }
    child.waitForFinished(-1);
    return figures;
}

} // namespace

void appScrollMain(int argc, char **argv)
{
    const int items = argc > 2 ? std::atoi(argv[2]) : 10'000;
    int notches = 400;
    int notchMs = 50;
    for (int i = 3; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--notches") == 0)
            notches = std::atoi(argv[i + 1]);
        if (qstrcmp(argv[i], "--notch-ms") == 0)
            notchMs = std::atoi(argv[i + 1]);
    }
    if (const auto phone = startPhoneApart(argc, argv, items))
        phoneApart = *phone;
    if (phoneApart.pid <= 0) {
        std::printf("app scroll: the virtual phone did not start\n");
        std::fflush(stdout);
        _exit(1);
    }
    // A home of its own: the application's settings, caches and scratch
    // folders of this run only, and no thumbnail from an earlier run.
    QTemporaryDir home;
    for (const char *variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        qputenv(variable, QFile::encodeName(home.path() + u'/' + QString::fromLatin1(variable)));
    fixAllocatorThresholds();
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qivo"));
    QApplication::setOrganizationName(QStringLiteral("Qivo"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    StringCatalog::shared();
    // The run measures the phone and this computer, not a name lookup of the
    // software catalogue's outside host: the setting turns it off, as a user can.
    Settings::standard().setValue(SettingsKey::softwareCatalogHost, QStringLiteral(""));
    guiThread = QThread::currentThread();
    AppDelegate delegate;
    delegate.configureApplication();
    delegate.startRuntime();
    QTimer::singleShot(0, &app, [&] {
        scrollTheWindow(delegate, notches, notchMs);
        QCoreApplication::exit(0);
    });
    const int status = QApplication::exec();
    delegate.stopRuntime();
    // What the delegate's end would wait on (the phone's threads, the
    // caches being written) is no part of the figures.
    std::fflush(stdout);
    stopPhoneApart();
    home.remove();
    _exit(status);
}

void compareWholeApplication(const QString &self, int items)
{
    const QString count = QString::number(items);
    std::printf("app scroll: %d items, a notch every 50 ms, default motion, each run in a process of its own\n", items);
    std::fflush(stdout);
    struct Run
    {
        const char *what;
        QString program;
        QStringList arguments;
        QStringList env;
    };
    QList<Run> runs {
        { "the media page alone (software)", self,
            { QStringLiteral("--phone"), count, QStringLiteral("--motion"), QStringLiteral("--memory") },
            { QStringLiteral("QT_QPA_PLATFORM=offscreen") } },
        { "the application, software", self, { QStringLiteral("--app-child"), count },
            { QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("QT_QUICK_BACKEND=software") } },
    };
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (!xvfb.isEmpty())
        runs.append({ "the application, OpenGL (llvmpipe under Xvfb)", xvfb,
            { QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1200x24"), self,
                QStringLiteral("--app-child"), count },
            { QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1"),
                QStringLiteral("QSG_RHI_BACKEND=opengl") } });
    else
        std::printf("app scroll: no xvfb-run here, so no OpenGL run\n");
    QList<std::pair<const char *, AppFigures>> results;
    for (const Run &run : std::as_const(runs)) {
        std::printf("app scroll: %s\n", run.what);
        std::fflush(stdout);
        if (const auto figures = runChild(run.program, run.arguments, run.env))
            results.append({ run.what, *figures });
        else
            std::printf("app scroll: %s gave no figures\n", run.what);
    }
    std::printf("app scroll: CPU a notch, side by side (goal 10 ms), beside the floor of the frames it drew (one "
                "frame of the still window times the frames a notch):\n");
    for (const auto &[what, figures] : std::as_const(results)) {
        const QString frames = figures.phoneMs > 0 ? QStringLiteral("; %1 frames a notch, %2 frames a second at rest")
                                                         .arg(figures.framesPerNotch, 0, 'f', 1)
                                                         .arg(figures.restFrames, 0, 'f', 1)
                                                   : QString();
        std::printf("app scroll:   %-48s %6.2f ms (GUI thread %.2f ms; %s renderer)%s\n", what, figures.cpuMs,
            figures.guiMs, qPrintable(figures.api), qPrintable(frames));
        if (figures.floorMs > 0)
            std::printf("app scroll:   %-48s %6.2f ms (%.2f ms a still frame; the notch %.2f ms over it)\n",
                "  its floor", figures.floorMs, figures.stillFrameMs, figures.cpuMs - figures.floorMs);
    }
}

} // namespace MediaPagesBench
