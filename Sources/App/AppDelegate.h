// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "App/AppState.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QScreen;

namespace Qivo {

class DesktopFileChooser;
class InstanceLock;
class Settings;

// Starts and stops the application: owns the root state for the life of the
// process, configures the application once, starts the runtime once
// (updater, polling, automatic backups, the purge of scratch folders left by
// earlier runs, the main window), creates and reuses the one main window, and
// refuses to quit or close while something runs. Main thread only.
//
// Under the test harness nothing is configured and the runtime never starts;
// only the delegate and its state exist.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        bool underTestHarness;
        Settings *settings;
        std::function<DeviceCoordinatorPort *()> makeCoordinator;
        AppState::Environment stateEnvironment;
        // Builds the main window around the root view; the delegate keeps it.
        std::function<QQuickWindow *(AppDelegate &)> createWindow;
        // Removes the scratch folders of earlier runs unless another instance
        // runs; called once, at the runtime start.
        std::function<void(const QDateTime &launchTime)> purgeScratchFolders;
        // Runs `work` after `milliseconds` on the main thread.
        std::function<void(int milliseconds, std::function<void()> work)> schedule;
        // How long quitting waits for the backup browser's archive to close.
        int closeWaitAtQuitMs = 10000;
        static Options standard();
    };

    static constexpr int showWindowDelayMs = 150;

    explicit AppDelegate(Options options = Options::standard(), QObject *parent = nullptr);
    ~AppDelegate() override;

    AppState &appState() { return *m_appState; }
    QDateTime launchTime() const { return m_launchTime; }
    QQuickWindow *mainWindow() const { return m_mainWindow; }
    bool didConfigureApplication() const { return m_didConfigureApplication; }
    bool didStartRuntime() const { return m_didStartRuntime; }

    // Registered defaults and the interface language; once, never under the
    // test harness.
    void configureApplication();
    // Once, never under the test harness; the main window follows 0.15 s later.
    void startRuntime();
    // At quit: reads and screenshots in flight are dropped, the polling and
    // the automatic-backup loop end. Nothing is written.
    void stopRuntime();
    // Brings the one main window forward, creating it the first time.
    void showMainWindow();

    // The quit and close guard: true when nothing runs; otherwise the busy
    // dialog is showing, the main window comes forward, and it answers false.
    bool applicationShouldTerminate();

    // The main window's first frame: fitted into the available area of the
    // screen under the pointer (or a 1440 × 900 area when there is no screen).
    static QRect initialWindowGeometry();
    static QScreen *screenUnderPointer();

    // The real main window: the root QML over the shared state.
    static QQuickWindow *loadMainWindow(AppDelegate &delegate);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppsViewModel *makeAppsViewModel() const;
    void closeBackupBrowserForQuit();
    static void keepOnScreen(QQuickWindow *window);
    static void rememberFrame(QQuickWindow *window);

    Options m_options;
    QDateTime m_launchTime;
    std::unique_ptr<AppState> m_appState;
    QPointer<QQuickWindow> m_mainWindow;
    bool m_didConfigureApplication = false;
    bool m_didStartRuntime = false;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<InstanceLock> m_instanceLock;
    std::unique_ptr<DesktopFileChooser> m_fileChooser;
};

} // namespace Qivo
