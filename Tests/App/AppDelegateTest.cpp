// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "App/AppDelegate.h"
#include "App/AppUpdater.h"
#include "Backup/Service/AutoBackupScheduler.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Settings/Settings.h"

#include "../Backup/Browser/BrowserFakes.h"
#include "MessageCatcher.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::FakeCoordinator;

namespace {

// A delegate over fakes: what it scheduled waits in `scheduled`, every window
// it asked for is counted, and the scratch purge is only counted.
struct DelegateUnderTest
{
    std::unique_ptr<Settings> settings = Settings::inMemory();
    FakeCoordinator *coordinator = nullptr;
    QList<std::pair<int, std::function<void()>>> scheduled;
    int windowsMade = 0;
    int purges = 0;
    QDateTime purgedBefore;
    std::unique_ptr<AppDelegate> delegate;

    explicit DelegateUnderTest(bool underTestHarness, std::function<void(AppDelegate::Options &)> adjust = {})
    {
        AppDelegate::Options options;
        options.underTestHarness = underTestHarness;
        options.settings = settings.get();
        options.makeCoordinator = [this] { return coordinator = new FakeCoordinator; };
        options.stateEnvironment = QivoTest::testEnvironment();
        options.createWindow = [this](AppDelegate &) {
            ++windowsMade;
            return new QQuickWindow;
        };
        options.purgeScratchFolders = [this](const QDateTime &launchTime) {
            ++purges;
            purgedBefore = launchTime;
        };
        options.schedule = [this](int ms, std::function<void()> work) { scheduled.append({ ms, std::move(work) }); };
        if (adjust)
            adjust(options);
        delegate = std::make_unique<AppDelegate>(std::move(options));
    }
    ~DelegateUnderTest()
    {
        if (delegate)
            delete delegate->mainWindow();
    }
    void runScheduled()
    {
        const auto pending = std::exchange(scheduled, {});
        for (const auto &entry : pending)
            entry.second();
    }
};

// Holds an archive's own thread inside the continuation of one of its reads
// until released, so every call queued after it (a close) waits meanwhile.
class ArchiveThreadGate
{
public:
    ~ArchiveThreadGate() { release(); }

    // False when no read's continuation came to run on the archive's thread.
    bool hold(BackupArchive &archive)
    {
        const QThread *caller = QThread::currentThread();
        for (int attempt = 0; attempt < 1000 && !m_holding; ++attempt) {
            auto ranHere = std::make_shared<bool>(false);
            archive.entries(QString(), QString())
                .then(
                    QtFuture::Launch::Sync, [this, caller, ranHere](const BackupArchive::Result<QList<BackupEntry>> &) {
                        // The read ended before the continuation was attached:
                        // it runs here, on the caller's thread, and holds nothing.
                        if (QThread::currentThread() == caller) {
                            *ranHere = true;
                            return;
                        }
                        std::unique_lock lock(m_mutex);
                        m_holding = true;
                        m_changed.notify_all();
                        m_changed.wait(lock, [this] { return m_open; });
                    });
            if (*ranHere)
                continue;
            std::unique_lock lock(m_mutex);
            return m_changed.wait_for(
                lock, std::chrono::milliseconds(QivoTest::boundMs(10000)), [this] { return m_holding; });
        }
        return m_holding;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_open = false;
};

} // namespace

// Quit (the delegate, with the window, the engine and the state it owns,
// going) while the backup browser's archive still closes on its own thread:
// quit waits for that close, so the archive is gone before the delegate is,
// its last reference dropped on this thread, and nothing of it runs on into
// the process's exit. A close that does not end holds quit up only for the
// bound, and says so.
TEST(AppDelegate, QuitWaitsForTheBackupBrowsersCloseForUpToItsBound)
{
    struct Case
    {
        const char *name;
        int boundMs;
        bool closedBeforeQuitEnds;
    };
    const Case cases[] = {
        { "a close that ends while quit waits", 60000, true },
        { "a close that outlasts the bound", 0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QivoTest::MessageCatcher messages;
        QivoTest::BrowserFakes fakes;
        std::weak_ptr<BackupArchive> opened;
        fakes.openAnswer = [&opened](const BackupRecord &record,
                               const std::optional<QString> &) -> std::optional<BackupArchive::Opened> {
            auto archive = std::make_shared<BackupArchive>(record);
            opened = archive;
            return BackupArchive::Opened(archive);
        };
        ArchiveThreadGate gate;
        {
            DelegateUnderTest made(true, [&](AppDelegate::Options &options) {
                options.stateEnvironment.backupBrowser = fakes.services();
                options.closeWaitAtQuitMs = c.boundMs;
            });
            BackupBrowserModel *browser = made.delegate->appState().backupBrowser();
            ASSERT_TRUE(browser->open(QivoTest::plainRecord(), QStringLiteral("Phone")));
            ASSERT_TRUE(QivoTest::settleUntil([&] { return browser->session()->counts().size() == 7; }));
            {
                const std::shared_ptr<BackupArchive> archive = opened.lock();
                ASSERT_TRUE(archive);
                ASSERT_TRUE(gate.hold(*archive));
            }
            // The close is under way: queued on the archive's thread, behind the held read.
            browser->close();
            QivoTest::drain();
            ASSERT_EQ(browser->session()->closingTaskCount(), 1);
            // Opens the archive's thread once quit runs this thread's events.
            QTimer::singleShot(0, [&gate] { gate.release(); });
            made.delegate.reset();
            EXPECT_EQ(opened.expired(), c.closedBeforeQuitEnds);
            const QStringList gaveUp = messages.warningsIn("qivo.backup").filter(QStringLiteral("still closes"));
            EXPECT_EQ(gaveUp.size(), c.closedBeforeQuitEnds ? 0 : 1) << messages.warnings().join(u'\n').toStdString();
        }
        gate.release();
        EXPECT_TRUE(QivoTest::settleUntil([&] { return opened.expired(); }));
        QThreadPool::globalInstance()->waitForDone();
    }
}

TEST(AppDelegate, UnderTheTestHarnessNothingStartsAndNothingIsWritten)
{
    DelegateUnderTest made(true);
    made.delegate->configureApplication();
    made.delegate->startRuntime();
    EXPECT_FALSE(made.delegate->didConfigureApplication());
    EXPECT_FALSE(made.delegate->didStartRuntime());
    EXPECT_EQ(made.coordinator->pollingStarts, 0);
    EXPECT_FALSE(made.delegate->appState().autoBackup()->isRunning());
    EXPECT_EQ(made.purges, 0);
    EXPECT_TRUE(made.scheduled.isEmpty());
    EXPECT_EQ(made.windowsMade, 0);
    EXPECT_FALSE(made.settings->contains(SettingsKey::appleLanguages));
}

TEST(AppDelegate, TheRuntimeStartsOnceAndTheWindowFollowsLater)
{
    DelegateUnderTest made(false);
    made.delegate->startRuntime();
    made.delegate->startRuntime();

    EXPECT_TRUE(made.delegate->didConfigureApplication());
    EXPECT_EQ(made.coordinator->pollingStarts, 1);
    EXPECT_TRUE(made.delegate->appState().autoBackup()->isRunning());
    EXPECT_EQ(made.purges, 1);
    EXPECT_EQ(made.purgedBefore, made.delegate->launchTime());
    ASSERT_EQ(made.scheduled.size(), 1);
    EXPECT_EQ(made.scheduled.first().first, 150);
    EXPECT_EQ(made.windowsMade, 0);

    made.runScheduled();
    ASSERT_NE(made.delegate->mainWindow(), nullptr);
    EXPECT_TRUE(made.delegate->mainWindow()->isVisible());
    // A menu action or a reopen brings the same window back.
    made.delegate->mainWindow()->hide();
    made.delegate->showMainWindow();
    EXPECT_EQ(made.windowsMade, 1);
    EXPECT_TRUE(made.delegate->mainWindow()->isVisible());
}

TEST(AppDelegate, TheRegisteredLanguageDefaultIsAutoAndTheAppsSortComesFromTheSettings)
{
    DelegateUnderTest made(false);
    made.delegate->configureApplication();
    EXPECT_EQ(made.settings->value(SettingsKey::appLanguage).toString(), QStringLiteral("auto"));

    auto settings = Settings::inMemory();
    settings->setValue(SettingsKey::appsSortKey, QStringLiteral("name"));
    settings->setValue(SettingsKey::appsSortAscending, true);
    AppDelegate::Options options;
    options.underTestHarness = true;
    options.settings = settings.get();
    options.makeCoordinator = [] { return new FakeCoordinator; };
    options.stateEnvironment = QivoTest::testEnvironment();
    AppDelegate delegate(std::move(options));
    EXPECT_EQ(delegate.appState().apps()->sortKey(), AppSortKey::Name);
    EXPECT_TRUE(delegate.appState().apps()->sortAscending());
}

TEST(AppDelegate, ClosingTheWindowIsRefusedWhileBusyWithTheDialogEachTime)
{
    DelegateUnderTest made(false);
    made.delegate->showMainWindow();
    QQuickWindow *window = made.delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    AppState &state = made.delegate->appState();
    state.media()->setActiveWriteCount(1);

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        window->hide();
        QCloseEvent close;
        QCoreApplication::sendEvent(window, &close);
        EXPECT_FALSE(close.isAccepted());
        EXPECT_TRUE(window->isVisible());
        ASSERT_NE(state.menuCardPresenter()->dialog(), nullptr);
        state.menuCardPresenter()->dismissDialog(state.menuCardPresenter()->dialog()->id);
    }
    EXPECT_FALSE(made.delegate->applicationShouldTerminate());
    state.menuCardPresenter()->dismissDialog(state.menuCardPresenter()->dialog()->id);

    state.media()->setActiveWriteCount(0);
    EXPECT_TRUE(made.delegate->applicationShouldTerminate());
    QCloseEvent close;
    QCoreApplication::sendEvent(window, &close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_EQ(state.menuCardPresenter()->dialog(), nullptr);
    EXPECT_EQ(made.windowsMade, 1);
}

TEST(AppDelegate, StoppingTheRuntimeDropsReadsInFlightAndEndsTheAutomaticBackups)
{
    DelegateUnderTest made(false);
    made.delegate->startRuntime();
    const QUuid runtime = made.coordinator->runtime;
    made.delegate->stopRuntime();
    EXPECT_EQ(made.coordinator->runtimeStops, 1);
    EXPECT_NE(made.coordinator->runtime, runtime);
    EXPECT_FALSE(made.delegate->appState().autoBackup()->isRunning());
}

TEST(AppDelegate, TheFirstWindowFitsTheScreenUnderThePointer)
{
    const QRect geometry = AppDelegate::initialWindowGeometry();
    const QScreen *screen = AppDelegate::screenUnderPointer();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    EXPECT_TRUE(available.contains(geometry) || geometry.size() == available.size());
    EXPECT_LE(geometry.width(), 1280);
}
