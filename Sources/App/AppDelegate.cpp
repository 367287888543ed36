// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppDelegate.h"

#include "App/AppLanguage.h"
#include "App/AppUpdater.h"
#include "App/LiveCoordinator.h"
#include "App/RootWindow.h"
#include "App/ScratchFolders.h"
#include "App/WindowFit.h"
#include "Apps/Model/AppsViewModel.h"
#include "Backup/Service/AutoBackupScheduler.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupLog.h"
#include "Backup/Service/BackupSettings.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Workers/Workers.h"

#include "Platform/FileChooser/DesktopFileChooser.h"
#include <QCloseEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace Qivo {

AppDelegate::Options AppDelegate::Options::standard()
{
    Options options;
    options.underTestHarness = runsUnderTestHarness();
    options.settings = &Settings::standard();
    options.makeCoordinator = [] { return new LiveCoordinator; };
    options.stateEnvironment = AppState::Environment::standard();
    options.createWindow = &AppDelegate::loadMainWindow;
    options.schedule = [](int milliseconds, std::function<void()> work) {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(work));
    };
    return options;
}

AppDelegate::AppDelegate(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_launchTime(QDateTime::currentDateTime())
{
    DeviceCoordinatorPort *coordinator = m_options.makeCoordinator();
    AppsViewModel *apps = makeAppsViewModel();
    m_appState = std::make_unique<AppState>(coordinator, apps, m_options.stateEnvironment);
    AppState::setSharedInstance(m_appState.get());
    if (!m_options.purgeScratchFolders) {
        m_options.purgeScratchFolders = [this](const QDateTime &launchTime) {
            // The lock stays held for the life of the process, so a later
            // instance sees this one and leaves our scratch files alone.
            m_instanceLock = std::make_unique<InstanceLock>(privateRuntimeFolder());
            startScratchPurge(*m_instanceLock, scratchFolder(), launchTime);
            // The backup folder's leftovers of a process that stopped mid-copy,
            // only when no other instance could be at work in it.
            if (m_instanceLock->isLocked())
                Workers::longJob([folder = defaultBackupDirectory(Settings::standard())] {
                    BackupIntegrity::removeLeftovers(folder);
                });
        };
    }
}

AppDelegate::~AppDelegate()
{
    // A phone command still running on a worker uses the coordinator, which
    // goes with the state below.
    WorkerPools::shared().waitForAll();
    QThreadPool::globalInstance()->waitForDone();
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    // The window's bindings read the state: the window goes first.
    m_engine.reset();
    closeBackupBrowserForQuit();
    if (m_fileChooser) {
        FileChooser::setApplication(nullptr);
        m_appState->setFallbackFileChooser(nullptr);
        m_fileChooser.reset();
    }
    AppState::setSharedInstance(nullptr);
}

void AppDelegate::closeBackupBrowserForQuit()
{
    // A stored backup's archive closes on a thread of its own, and the
    // close's end drops its last reference there: left running, that
    // happened while the process ran its exit handlers, and crashed. The
    // end is met on this thread instead, for as long as the bound allows a
    // close that a stuck file system holds up.
    BackupBrowserModel *browser = m_appState->backupBrowser();
    browser->close();
    const QFuture<void> closed = browser->awaitClosing();
    if (closed.isFinished())
        return;
    QDeadlineTimer deadline(m_options.closeWaitAtQuitMs);
    // Wakes the wait at the bound, when nothing else comes.
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(std::max(0, m_options.closeWaitAtQuitMs));
    while (!closed.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!closed.isFinished())
        qCWarning(lcBackup) << "quitting while a stored backup still closes: gave up waiting after"
                            << m_options.closeWaitAtQuitMs << "ms";
}

AppsViewModel *AppDelegate::makeAppsViewModel() const
{
    Settings &settings = *m_options.settings;
    return new AppsViewModel(
        AppsViewModel::Operations::standard(), storedAppsSortKey(settings), settings.appsSortAscending(), settings);
}

void AppDelegate::configureApplication()
{
    if (m_options.underTestHarness || m_didConfigureApplication)
        return;
    m_didConfigureApplication = true;
    m_options.settings->registerLaunchDefaults();
    applyLanguagePreference(*m_options.settings);
}

void AppDelegate::startRuntime()
{
    if (m_options.underTestHarness)
        return;
    configureApplication();
    if (m_didStartRuntime)
        return;
    m_didStartRuntime = true;

    const QPointer<AppState> state(m_appState.get());
    const auto isBusy = [state]() -> std::optional<bool> {
        if (!state)
            return std::nullopt;
        return state->isBusy();
    };
    // The desktop's choosers, asked by every page; our own panel draws in the
    // window where the desktop offers none.
    m_fileChooser = std::make_unique<DesktopFileChooser>();
    FileChooser::setApplication(m_fileChooser.get());
    m_appState->setFallbackFileChooser(m_fileChooser->fallback());
    m_appState->updater()->start(isBusy);
    m_appState->deviceCoordinator()->startPolling();
    m_appState->autoBackup()->start(isBusy);
    m_options.purgeScratchFolders(m_launchTime);

    const QPointer<AppDelegate> self(this);
    m_options.schedule(showWindowDelayMs, [self] {
        if (self)
            self->showMainWindow();
    });
}

void AppDelegate::stopRuntime()
{
    m_appState->deviceCoordinator()->stopRuntime();
    m_appState->autoBackup()->stop();
}

void AppDelegate::showMainWindow()
{
    if (!m_mainWindow) {
        QQuickWindow *window = m_options.createWindow(*this);
        if (!window)
            return;
        m_mainWindow = window;
        window->installEventFilter(this);
        keepOnScreen(window);
        rememberFrame(window);
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->requestActivate();
}

void AppDelegate::keepOnScreen(QQuickWindow *window)
{
    // Whatever moved the window (a drag, a restored frame, a screen that
    // went away), enough of it stays on some screen.
    const auto check = [window] {
        QList<QRectF> areas;
        for (const QScreen *screen : QGuiApplication::screens())
            areas.append(screen->availableGeometry());
        const QScreen *target = screenUnderPointer();
        const std::optional<QRectF> frame = reFittedWindowFrame(
            window->geometry(), areas, target ? std::optional<QRectF>(target->availableGeometry()) : std::nullopt);
        if (frame) {
            window->setGeometry(frame->toRect());
            window->raise();
            window->requestActivate();
        }
    };
    connect(window, &QWindow::xChanged, window, check, Qt::QueuedConnection);
    connect(window, &QWindow::yChanged, window, check, Qt::QueuedConnection);
    connect(window, &QWindow::screenChanged, window, check, Qt::QueuedConnection);
}

void AppDelegate::rememberFrame(QQuickWindow *window)
{
    // Stored once the window has come to rest, not on every step of a drag.
    auto *settle = new QTimer(window);
    settle->setSingleShot(true);
    settle->setInterval(500);
    connect(settle, &QTimer::timeout, window, [window] {
        Settings::standard().setValue(SettingsKey::mainWindowFrame, encodedWindowFrame(window->geometry()));
    });
    const auto restart = [settle] { settle->start(); };
    connect(window, &QWindow::xChanged, settle, restart);
    connect(window, &QWindow::yChanged, settle, restart);
    connect(window, &QWindow::widthChanged, settle, restart);
    connect(window, &QWindow::heightChanged, settle, restart);
}

bool AppDelegate::applicationShouldTerminate()
{
    if (m_appState->confirmQuitIfBusy())
        return true;
    showMainWindow();
    return false;
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the main window quits the application, so closing is refused
    // on the same terms as quitting. The event's type is asked first: the
    // window's own events while it is destroyed reach this filter too, and
    // comparing with the QPointer casts the half-destroyed object down to a
    // QQuickWindow it no longer is.
    if (event->type() == QEvent::Close && watched == m_mainWindow) {
        if (!applicationShouldTerminate()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

QScreen *AppDelegate::screenUnderPointer()
{
    const QPoint pointer = QCursor::pos();
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->geometry().contains(pointer))
            return screen;
    }
    if (QScreen *primary = QGuiApplication::primaryScreen())
        return primary;
    return screens.isEmpty() ? nullptr : screens.first();
}

QRect AppDelegate::initialWindowGeometry()
{
    const QScreen *screen = screenUnderPointer();
    // The frame of the last run, while enough of it still lies on a screen.
    if (const std::optional<QString> stored = Settings::standard().stringValue(SettingsKey::mainWindowFrame)) {
        if (const std::optional<QRect> frame = decodedWindowFrame(*stored)) {
            QList<QRectF> areas;
            for (const QScreen *each : QGuiApplication::screens())
                areas.append(each->availableGeometry());
            const std::optional<QRectF> target
                = screen ? std::optional<QRectF>(screen->availableGeometry()) : std::nullopt;
            if (!reFittedWindowFrame(*frame, areas, target) && target)
                return *frame;
        }
    }
    const QRectF visible = screen ? QRectF(screen->availableGeometry()) : fallbackVisibleFrame;
    return fittedWindowFrame(preferredWindowSize, visible).toRect();
}

QQuickWindow *AppDelegate::loadMainWindow(AppDelegate &delegate)
{
    if (!delegate.m_engine) {
        delegate.m_engine = std::make_unique<QQmlApplicationEngine>();
        prepareEngine(*delegate.m_engine);
    }
    delegate.m_engine->load(rootWindowUrl());
    const QList<QObject *> roots = delegate.m_engine->rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.last());
    if (window)
        window->setGeometry(initialWindowGeometry());
    return window;
}

} // namespace Qivo

#include "moc_AppDelegate.cpp"
