#include "AppFixtures.h"

#include "App/AppDelegate.h"
#include "App/AppUpdater.h"
#include "Backup/Service/AutoBackupScheduler.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Settings/Settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QQuickWindow>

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

    explicit DelegateUnderTest(bool underTestHarness)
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
        delegate = std::make_unique<AppDelegate>(std::move(options));
    }
    ~DelegateUnderTest() { delete delegate->mainWindow(); }
    void runScheduled()
    {
        const auto pending = std::exchange(scheduled, {});
        for (const auto &entry : pending)
            entry.second();
    }
};

} // namespace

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
