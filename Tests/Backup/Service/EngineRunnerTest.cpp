// SPDX-License-Identifier: GPL-3.0-or-later
// The engine runner for real: the engine against the virtual phone, its log
// in a private folder, its reports in the monitor and, through the service,
// in the sampled fields.
#include "Platform/Time/ManualClock.h"

#include "../Engine/EngineRun.h"
#include "Backup/Engine/backup_engine.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/EngineRunner.h"
#include "MessageCatcher.h"
#include "VirtualPhone/Harness.h"

#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;

namespace {

// Runs the engine through the runner and checks what comes back: the result's cause and text, the
// log file on disk and the values in the monitor. The base fixture supplies temporary folders and
// suits requests that end without a phone; the derived one adds a virtual phone for whole backups.
// Both replace the engine's sleep function with this empty one while a test runs. The last test
// calls the callbacks directly, without an engine.
void noSleep(unsigned) { }

// Uses lstat, so a link would show its own mode and not its target's. A failed call gives 0, which
// cannot pass for the 0600 the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A file that cannot be opened reads as empty, so a comparison proves something only against text
// that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A request the engine refuses before it looks for a phone.
EngineRequest refusedRequest()
{
    EngineRequest request;
    request.udid = QStringLiteral("../../etc");
    return request;
}

class EngineRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(logFolder.isValid());
        ASSERT_TRUE(backups.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(logFolder.path()).constData(), 0700), 0);
        backup_engine_set_sleep_function(&noSleep);
    }
    // Runs even when an ASSERT in SetUp failed, so the empty sleep function does not stay set for
    // later tests.
    void TearDown() override { backup_engine_set_sleep_function(nullptr); }

    QString logPath() const { return logFolder.filePath(QLatin1String(engineLogName)); }
    EngineRunOptions options() const { return { logFolder.path() }; }

    QTemporaryDir logFolder;
    QTemporaryDir backups;
};

class EnginePhoneRunTest : public EngineRunnerTest
{
protected:
    void SetUp() override
    {
        // An ASSERT that fails in there returns only from the base SetUp; the next line still
        // runs, but gtest then skips the test body.
        EngineRunnerTest::SetUp();
        ASSERT_TRUE(harness.isReady());
    }
    EngineRequest backupRequest()
    {
        EngineRequest request;
        request.udid = harness.phone().udid();
        request.directory = backups.path();
        return request;
    }

    // Being a member of the derived class, it is destroyed before the base's temporary folders are
    // removed.
    VirtualPhone::Harness harness { QivoTest::quickProfile() };
};

TEST_F(EnginePhoneRunTest, ABackupFillsTheMonitorAndLeavesAPrivateLog)
{
    const auto monitor = std::make_shared<BackupMonitor>();
    const EngineResult result = defaultRunEngine(backupRequest(), monitor, options());
    ASSERT_TRUE(result.success) << qPrintable(result.log);
    EXPECT_EQ(result.cause, EngineCause::Succeeded);
    EXPECT_TRUE(result.log.contains(QLatin1String("Backup Successful."))) << qPrintable(result.log);
    EXPECT_EQ(QString::fromUtf8(readAll(logPath())), result.log);
    EXPECT_EQ(modeOf(logPath()), mode_t(0600));

    const BackupMonitor::Snapshot snapshot = monitor->read();
    EXPECT_GT(snapshot.progress, 0);
    EXPECT_GT(snapshot.fileCount, 0u);
    // Must be an ASSERT, as the next line dereferences the optional.
    ASSERT_TRUE(snapshot.latestPath);
    EXPECT_TRUE(snapshot.latestPath->startsWith(harness.phone().udid())) << qPrintable(*snapshot.latestPath);
    EXPECT_EQ(monitor.use_count(), 1) << "the runner lets go of the monitor";
}

TEST_F(EnginePhoneRunTest, TheServiceSamplesARealRunOnItsOwnThread)
{
    // Declared before the service, which gets a plain pointer to it through deps, so that it
    // outlives the service. The test does not advance it.
    Qivo::ManualClock clock;
    BackupService::Dependencies deps = BackupService::defaultDependencies();
    deps.clock = &clock;
    const EngineRunOptions runOptions = options();
    deps.runEngine = [runOptions](const EngineRequest &request, std::shared_ptr<BackupMonitor> monitor) {
        return runEngineOnThread(request, std::move(monitor), runOptions);
    };
    BackupService service(deps);
    // The test calls runWatched directly, so it sets the phase and prepares the run itself
    // beforehand.
    service.setPhase(DesignSystem::OperationPhase::running());
    service.prepareRun(BackupService::Operation::Backup);

    QFutureWatcher<EngineResult> watcher;
    QEventLoop loop;
    // Connected before setFuture so that the signal cannot be missed. A future already done skips
    // the loop; one that finishes just after the check still ends it, because the watcher delivers
    // the signal through the event loop.
    QObject::connect(&watcher, &QFutureWatcher<EngineResult>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(service.runWatched(backupRequest()));
    if (!watcher.isFinished())
        loop.exec();
    ASSERT_TRUE(watcher.result().success) << qPrintable(watcher.result().log);
    EXPECT_FALSE(service.isSampling());
    EXPECT_GT(service.progress(), 0.0);
    // The service reports a fraction, while the monitor is fed percentages such as 50.
    EXPECT_LE(service.progress(), 1.0);
    EXPECT_GT(service.fileCount(), 0);
    EXPECT_NE(service.currentActivityCategory(), BackupActivityCategory::Preparing);
    EXPECT_FALSE(service.stalled());
}

TEST_F(EngineRunnerTest, EachRunTruncatesTheLogAndTightensItsMode)
{
    QFile old(logPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("ErrorCode 105: an earlier run\n");
    old.close();
    // The mode passed to open counts only for a file it creates, so an existing log at 0644 shows
    // whether the runner tightens it.
    ASSERT_EQ(::chmod(QFile::encodeName(logPath()).constData(), 0644), 0);

    // A refused request needs no phone and still prints its line.
    const EngineResult result = defaultRunEngine(refusedRequest(), nullptr, options());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.cause, EngineCause::BadArguments);
    EXPECT_FALSE(result.log.isEmpty());
    EXPECT_FALSE(result.log.contains(QLatin1String("earlier run")));
    EXPECT_EQ(modeOf(logPath()), mode_t(0600));
}

TEST_F(EngineRunnerTest, ALogPathThatIsALinkIsNotFollowedAndTheRunIsLoggedInMemory)
{
    const QString victim = backups.filePath(QStringLiteral("victim"));
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ErrorCode 105: not this run\n");
    file.close();
    // The link stands at the log's path and points to the victim; opening it the usual way would
    // truncate the victim's text.
    ASSERT_TRUE(QFile::link(victim, logPath()));

    QivoTest::MessageCatcher catcher;
    const EngineResult result = defaultRunEngine(refusedRequest(), nullptr, options());
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.log.isEmpty()) << "the engine's text is kept in memory";
    EXPECT_FALSE(result.log.contains(QLatin1String("not this run")));
    EXPECT_EQ(readAll(victim), QByteArray("ErrorCode 105: not this run\n"));
    EXPECT_EQ(catcher.warningsIn("qivo.backup").size(), 1) << qPrintable(catcher.warnings().join(u'\n'));
}

TEST_F(EngineRunnerTest, AFolderThatDoesNotExistStillRunsTheEngine)
{
    QivoTest::MessageCatcher catcher;
    const EngineResult result
        = defaultRunEngine(refusedRequest(), nullptr, { logFolder.filePath(QStringLiteral("missing")) });
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.log.isEmpty());
    EXPECT_EQ(catcher.warningsIn("qivo.backup").size(), 1);
}

TEST_F(EngineRunnerTest, TheRequestReachesTheEngineAsUtf8AndItsTextComesBackDecoded)
{
    EngineRequest request;
    // Nothing creates this folder, so the engine names it in its error. The accented letters take
    // two bytes each in UTF-8 and the last two characters three each, so a wrong conversion in
    // either direction would change the quoted path.
    request.directory = backups.filePath(QStringLiteral("sauvegarde-\u00E9t\u00E9-\u5099\u4EFD"));
    const EngineResult result = defaultRunEngine(request, nullptr, options());
    EXPECT_EQ(result.cause, EngineCause::Failed);
    EXPECT_TRUE(result.log.contains(QStringLiteral("Backup directory \"") + request.directory + u'"'))
        << qPrintable(result.log);
}

TEST(EngineCallbacks, NullContextOrPathIsIgnored)
{
    BackupMonitor monitor;
    engineProgressCallback(nullptr, 50);
    // The only one of these four calls that gets the monitor: the unchanged snapshot shows that a
    // null path also drops the count of 3. The others just have to return.
    engineFileCallback(nullptr, 3, &monitor);
    engineFileCallback("a", 3, nullptr);
    enginePasscodeCallback(1, nullptr);
    EXPECT_EQ(monitor.read(), BackupMonitor::Snapshot {});
    engineProgressCallback(&monitor, 50);
    engineFileCallback("a", 3, &monitor);
    enginePasscodeCallback(1, &monitor);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(monitor.read(), (BackupMonitor::Snapshot { 50, 3, QStringLiteral("a"), true }));
    enginePasscodeCallback(0, &monitor);
    EXPECT_FALSE(monitor.read().waitingForPasscode);
}

} // namespace
