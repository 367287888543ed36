// SPDX-License-Identifier: GPL-3.0-or-later
// The service's state around an engine run and its stored-backup list, with
// a fake engine, fake scans and a clock the test moves.
#include "EngineRequestText.h"
#include "Platform/Time/ManualClock.h"

#include "Backup/Service/BackupService.h"
#include "DesignSystem/Tile.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QPromise>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <optional>
#include <vector>

using namespace Qivo;
using namespace std::chrono_literals;
using DesignSystem::OperationPhase;

namespace {

// Delivers posted events first and then whatever else the event loop holds. A finished promise may
// reach the service through a queued call, so the fixture drains here before a test looks at the
// service.
void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Holds the service between fakes that do nothing by themselves. A scan or an engine run stays
// open until the test finishes its promise, and time stands still until the test advances the
// clock, so each test decides the exact order in which results and ticks arrive.
class ServiceCoreTest : public ::testing::Test
{
protected:
    ServiceCoreTest() { service = std::make_unique<BackupService>(dependencies()); }

    BackupService::Dependencies dependencies()
    {
        BackupService::Dependencies deps;
        // Reads the field at every call, so a test that assigns folder changes what the service
        // sees from its next query on, even while a scan is in flight.
        deps.backupDirectory = [this] { return folder; };
        deps.scanRecords = [this](const QString &scanned) {
            // Every scan keeps its own promise, and its index in scans is the order of the calls.
            // Tests can therefore finish two scans in reverse order.
            scans.push_back({ scanned, std::make_shared<QPromise<QList<BackupRecord>>>() });
            // Puts the future in the running state, where it stays until finishScan.
            scans.back().promise->start();
            return scans.back().promise->future();
        };
        deps.runEngine = [this](const EngineRequest &request, std::shared_ptr<BackupMonitor> monitor) {
            // The request is logged as text in the same list as reset and cancel, so one
            // comparison checks both the calls and their order.
            events.push_back(QStringLiteral("run ") + QivoTest::engineRequestText(request));
            engineMonitor = std::move(monitor);
            // Only one run is held at a time: a second run replaces the promise, so a test
            // finishes the first run before it starts another.
            engine = std::make_shared<QPromise<EngineResult>>();
            engine->start();
            return engine->future();
        };
        // Only notes the request. The fake engine doesn't stop on it, so a test that wants the run
        // to end calls finishEngine with the result it chooses.
        deps.requestEngineCancel = [this] { events.push_back(QStringLiteral("cancel")); };
        deps.resetEngineCancel = [this] { events.push_back(QStringLiteral("reset")); };
        deps.clock = &clock;
        return deps;
    }

    // A backup run under way, as the backup command starts it.
    QFuture<EngineResult> startBackupRun()
    {
        // The phase has to be running for the stall watch to act. With an idle phase the same two
        // calls below give a run that never stalls.
        service->setPhase(OperationPhase::running());
        service->prepareRun(BackupService::Operation::Backup);
        return service->runWatched(EngineRequest {});
    }

    // Needs a run started through runWatched, since engine is null until then. On return the
    // service has already handled the result.
    void finishEngine(EngineResult result)
    {
        engine->addResult(result);
        engine->finish();
        drainEvents();
    }

    // The index counts scans from 0 in the order they were started. at() throws if the service
    // never started that scan, so a missing scan fails the test instead of reading past the end.
    void finishScan(size_t index, const QList<BackupRecord> &records)
    {
        scans.at(index).promise->addResult(records);
        scans.at(index).promise->finish();
        drainEvents();
    }

    int cancels() const { return int(std::count(events.begin(), events.end(), QStringLiteral("cancel"))); }

    // The id doubles as udid and as the last part of the path, so records with different ids
    // differ in all three.
    static BackupRecord record(const QString &id, qint64 size = 0)
    {
        BackupRecord r;
        r.id = id;
        r.udid = id;
        r.path = QStringLiteral("/b/") + id;
        r.sizeBytes = size;
        return r;
    }

    struct Scan
    {
        QString folder;
        std::shared_ptr<QPromise<QList<BackupRecord>>> promise;
    };

    Qivo::ManualClock clock;
    // The folder chosen now. Scan::folder keeps the one a scan was started for, and the two differ
    // once a test changes this field.
    QString folder = QStringLiteral("/backups/one");
    std::vector<Scan> scans;
    QStringList events;
    std::shared_ptr<QPromise<EngineResult>> engine;
    std::shared_ptr<BackupMonitor> engineMonitor;
    // Declared last so that it is destroyed first: the service holds a pointer to clock and
    // lambdas that use the other fields, and some tests end with a run still open.
    std::unique_ptr<BackupService> service;
};

// ---- Sampling and the stall watch ----

TEST_F(ServiceCoreTest, TheEngineGetsTheServicesMonitorAfterTheCancelFlagIsCleared)
{
    const QFuture<EngineResult> run = startBackupRun();
    // The reset must come before the run, or a cancel left over from an earlier run could stop the
    // new one.
    EXPECT_EQ(events, (QStringList { QStringLiteral("reset"), QStringLiteral("run backup") }));
    EXPECT_EQ(engineMonitor, service->monitor());
    EXPECT_TRUE(service->isSampling());
    finishEngine(EngineResult::succeeded(QStringLiteral("Backup Successful.")));
    // Stops the test here if the future is still open, because result() below would otherwise wait
    // forever.
    ASSERT_TRUE(run.isFinished());
    EXPECT_EQ(run.result(), EngineResult::succeeded(QStringLiteral("Backup Successful.")));
    EXPECT_FALSE(service->isSampling());
}

TEST_F(ServiceCoreTest, SamplesCopyTheMonitorEvery80Milliseconds)
{
    startBackupRun();
    service->monitor()->setProgress(42.5);
    service->monitor()->setFile("Media/DCIM/100APPLE/IMG_0001.HEIC", 17);
    // advance() takes a plain number of milliseconds, so durations are converted first; 1800s, for
    // example, becomes 1,800,000.
    clock.advance(std::chrono::milliseconds(79ms).count());
    EXPECT_EQ(service->progress(), 0.0) << "no sample before the interval";
    clock.advance(std::chrono::milliseconds(1ms).count());
    // The monitor holds percent and the service a fraction: 42.5 becomes 0.425.
    EXPECT_DOUBLE_EQ(service->progress(), 0.425);
    EXPECT_EQ(service->fileCount(), 17);
    EXPECT_EQ(service->currentActivityCategory(), BackupActivityCategory::PhotosVideos);

    // 150 percent would be 1.5 as a fraction, which is over the upper limit of 1.0.
    service->monitor()->setProgress(150);
    clock.advance(std::chrono::milliseconds(80ms).count());
    EXPECT_EQ(service->progress(), 1.0) << "clamped";
    service->monitor()->setProgress(0);
    clock.advance(std::chrono::milliseconds(80ms).count());
    EXPECT_EQ(service->progress(), 1.0) << "a zero percent leaves the progress";
    EXPECT_EQ(service->currentActivityCategory(), BackupActivityCategory::PhotosVideos);
}

TEST_F(ServiceCoreTest, TheLastReportIsSampledWhenTheRunEndsAndNoTickFollows)
{
    startBackupRun();
    service->monitor()->setProgress(90);
    service->monitor()->setFile("Library/SMS/sms.db", 300);
    // The clock has not moved since the reports above, so no tick has copied them. The values
    // below can only come from a last sample taken as the run ends.
    finishEngine(EngineResult::succeeded());
    EXPECT_DOUBLE_EQ(service->progress(), 0.9);
    EXPECT_EQ(service->fileCount(), 300);
    EXPECT_EQ(service->currentActivityCategory(), BackupActivityCategory::Messages);

    service->monitor()->setProgress(10);
    // Ten seconds would hold 125 intervals of 80 ms; a sampler still running would bring the
    // progress down to 0.1.
    clock.advance(std::chrono::milliseconds(10s).count());
    EXPECT_DOUBLE_EQ(service->progress(), 0.9) << "the sampler stopped with the run";
}

TEST_F(ServiceCoreTest, ABackupStallsOnlyPast1800SecondsWithoutChangeAndOnce)
{
    startBackupRun();
    // 1800 s is exactly 22,500 intervals of 80 ms, so a sample falls right on the limit and shows
    // that the limit itself is still allowed. The next sample, at 1800.08 s, is the first one past
    // it.
    clock.advance(std::chrono::milliseconds(1800s).count());
    EXPECT_FALSE(service->stalled()) << "exactly 1800 s is no stall";
    EXPECT_EQ(cancels(), 0);
    clock.advance(std::chrono::milliseconds(80ms).count());
    EXPECT_TRUE(service->stalled());
    EXPECT_EQ(cancels(), 1);
    clock.advance(std::chrono::milliseconds(3h).count());
    EXPECT_EQ(cancels(), 1) << "the engine is asked to stop once";
    // Error 105 with volume facts would normally give the disk-full message. The stall comes first
    // in the rules, so its text is expected instead.
    finishEngine(EngineResult::phoneError(105));
    EXPECT_EQ(
        service->failureMessage(EngineResult::phoneError(105), std::pair(QStringLiteral("Data"), qint64(5)), false),
        localized(u"backup.error.stalled"));
}

// Each step stays under 1800 s since the last change while the total run time goes far beyond it,
// so a watch that measured from the start of the run would fail at the first check.
TEST_F(ServiceCoreTest, AnyChangeOfTheSnapshotRestartsTheStallWatch)
{
    startBackupRun();
    clock.advance(std::chrono::milliseconds(1000s).count());
    service->monitor()->setFile("Documents/a", 1);
    // The file report is picked up by the next sample, within 80 ms, so just under 1799 s have
    // passed without change although the run is 2799 s old.
    clock.advance(std::chrono::milliseconds(1799s).count());
    EXPECT_FALSE(service->stalled());
    service->monitor()->setProgress(3); // progress alone counts too
    clock.advance(std::chrono::milliseconds(1799s).count());
    EXPECT_FALSE(service->stalled());
    // Brings the quiet time since the progress report to about 1801 s, just over the limit.
    clock.advance(std::chrono::milliseconds(2s).count());
    EXPECT_TRUE(service->stalled());
}

TEST_F(ServiceCoreTest, RestoresAndBackupsNotRunningNeverStall)
{
    service->setPhase(OperationPhase::running());
    service->prepareRun(BackupService::Operation::Restore);
    EngineRequest restore;
    restore.command = BACKUP_ENGINE_RESTORE;
    service->runWatched(restore);
    // Four hours is eight times the backup limit, so only the kind of operation can keep the watch
    // quiet.
    clock.advance(std::chrono::milliseconds(4h).count());
    EXPECT_FALSE(service->stalled());
    finishEngine(EngineResult::succeeded());

    // The second half is a backup again, but with an idle phase, which shows that preparing and
    // starting a run does not arm the watch on its own.
    service->setPhase(OperationPhase::idle());
    service->prepareRun(BackupService::Operation::Backup);
    service->runWatched(EngineRequest {});
    clock.advance(std::chrono::milliseconds(4h).count());
    EXPECT_FALSE(service->stalled());
    EXPECT_EQ(cancels(), 0);
}

TEST_F(ServiceCoreTest, PreparingARunClearsTheLastRunsStateAndFlags)
{
    startBackupRun();
    service->monitor()->setProgress(100);
    service->monitor()->setFile("Library/Preferences/x.plist", 9);
    // The extra 80 ms leave room for the first sample, which sees the reports above as a change
    // and starts the quiet time anew.
    clock.advance(std::chrono::milliseconds(1801s + 80ms).count());
    ASSERT_TRUE(service->stalled());
    finishEngine(EngineResult::failed(EngineCause::Cancelled));
    // Set after the run has ended, so that prepareRun finds both the stall and the cancel flag
    // standing and has to clear them.
    service->setCancelRequested(true);

    service->prepareRun(BackupService::Operation::Backup);
    EXPECT_FALSE(service->stalled());
    EXPECT_FALSE(service->cancelRequested());
    EXPECT_EQ(service->progress(), 0.0);
    EXPECT_EQ(service->fileCount(), 0);
    EXPECT_EQ(service->currentActivityCategory(), BackupActivityCategory::Preparing);
    // The monitor is emptied along with the service's own copies. Otherwise the first sample of
    // the new run would bring back the old 100 percent and 9 files.
    EXPECT_EQ(service->monitor()->read(), BackupMonitor::Snapshot {});
    EXPECT_EQ(service->startedAt(), clock.now());
}

// ---- Failure messages ----

struct FailureCase
{
    const char *name;
    // The user's request, as the service's flag holds it. It is separate from a result whose cause
    // is Cancelled, which the engine reports itself.
    bool cancelled;
    EngineResult result;
    BackupService::VolumeSpace volume; // the backup folder's, as the run read it
    QString expected;
    // False by default, so only the rows about a network connection spell it out.
    bool wireless = false;
};

// No run is started here, so the stall rule stays out of play and each row depends only on its own
// flag, result, volume and connection. TheUsersCancelBeatsAStall covers the place of the stall in
// the order.
TEST_F(ServiceCoreTest, FailureMessagesTakeTheFirstRuleThatApplies)
{
    // A full disk can be reported by the phone as a code or by the host with an errno. Both lead
    // to the same message, which names the volume and its bytes when they are known.
    const EngineResult full = EngineResult::phoneError(105);
    const EngineResult hostFull = EngineResult::failed(EngineCause::HostDiskFull, ENOSPC);
    EngineResult deepReply = EngineResult::failed(EngineCause::UnreadableReply);
    // Only a reply nested too deeply adds its reason to the message; the malformed one below keeps
    // the plain text.
    deepReply.replyFault = PlistFault::TooDeep;
    EngineResult malformedReply = deepReply;
    malformedReply.replyFault = PlistFault::Malformed;
    const QString data = QStringLiteral("Data");
    // The size rows sit around the step to gigabytes, which are decimal: 1,000,000,000 bytes read
    // 1.0 GB and 150,000,000,000 read 150 GB. A volume with 0 bytes still counts as known and gets
    // the full message; only nullopt gives the plain one.
    const FailureCase cases[] = {
        { "cancel beats the engine's code", true, full, std::pair(data, qint64(5)), localized(u"backup.cancelled") },
        { "the engine's own cancel", false, EngineResult::failed(EngineCause::Cancelled), std::nullopt,
            localized(u"backup.cancelled") },
        { "busy", false, EngineResult::phoneError(208), std::nullopt, localized(u"backup.error.busy") },
        { "no code", false, EngineResult::failed(EngineCause::Failed), std::nullopt, localized(u"backup.failed") },
        { "the cable pulled", false, EngineResult::failed(EngineCause::ConnectionLost), std::nullopt,
            localized(u"backup.error.connectionLost") },
        { "the phone left the network", false, EngineResult::failed(EngineCause::ConnectionLost), std::nullopt,
            localized(u"backup.error.networkLost"), true },
        { "cancel beats the network's loss", true, EngineResult::failed(EngineCause::ConnectionLost), std::nullopt,
            localized(u"backup.cancelled"), true },
        { "no code over the network", false, EngineResult::failed(EngineCause::Failed), std::nullopt,
            localized(u"backup.failed"), true },
        { "another code", false, EngineResult::phoneError(17), std::nullopt, localized(u"backup.failed") },
        { "a reply the engine could not read", false, EngineResult::failed(EngineCause::UnreadableReply), std::nullopt,
            localized(u"backup.error.unreadableReply") },
        { "a reply the gate refused says why", false, deepReply, std::nullopt,
            localized(u"device.error.withCause", localized(u"backup.error.unreadableReply"),
                localized(u"device.error.invalidReply.tooDeep")) },
        { "a malformed one says no more", false, malformedReply, std::nullopt,
            localized(u"backup.error.unreadableReply") },
        { "full on a restore, which reads no volume", false, full, std::nullopt,
            localized(u"backup.error.diskFullPlain") },
        { "full without volume facts", false, full, std::nullopt, localized(u"backup.error.diskFullPlain") },
        { "999,999,999 bytes through the byte formatter", false, full, std::pair(data, qint64(999'999'999)),
            localized(u"backup.error.diskFull", data, byteCountText(999'999'999)) },
        { "10^9 bytes as 1.0 GB", false, full, std::pair(data, qint64(1'000'000'000)),
            localized(u"backup.error.diskFull", data, QStringLiteral("1.0 GB")) },
        { "1.5e11 bytes without decimals", false, full, std::pair(data, qint64(150'000'000'000)),
            localized(u"backup.error.diskFull", data, QStringLiteral("150 GB")) },
        { "the host's own full disk", false, hostFull, std::pair(data, qint64(4096)),
            localized(u"backup.error.diskFull", data, byteCountText(4096)) },
        { "over the host's quota", false, EngineResult::failed(EngineCause::HostDiskFull, EDQUOT),
            std::pair(data, qint64(0)), localized(u"backup.error.diskFull", data, byteCountText(0)) },
        { "another host write error", false, EngineResult::failed(EngineCause::HostWriteError, EIO),
            std::pair(data, qint64(5)),
            localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(EIO))) },
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, because the service is shared and a true from one row would otherwise
        // turn the following ones into cancels.
        service->setCancelRequested(c.cancelled);
        EXPECT_EQ(service->failureMessage(c.result, c.volume, c.wireless), c.expected);
    }
    // Makes sure the two rows around 10^9 really expect different texts. If the formatter rounded
    // 999,999,999 up to 1.0 GB, they would no longer tell the two sides of the step apart.
    EXPECT_NE(byteCountText(999'999'999), QStringLiteral("1.0 GB"));
}

TEST_F(ServiceCoreTest, TheUsersCancelBeatsAStall)
{
    startBackupRun();
    clock.advance(std::chrono::milliseconds(1801s).count());
    ASSERT_TRUE(service->stalled());
    // A cancelled result alone reads as the user's cancel, as the table above shows. After a stall
    // it is the outcome of the service's own request to stop, so the stall is named until the
    // user's flag is set too.
    const EngineResult stopped = EngineResult::failed(EngineCause::Cancelled);
    EXPECT_EQ(service->failureMessage(stopped, std::nullopt, false), localized(u"backup.error.stalled"));
    service->setCancelRequested(true);
    EXPECT_EQ(service->failureMessage(stopped, std::nullopt, false), localized(u"backup.cancelled"));
}

// ---- The stored-backup list ----

TEST_F(ServiceCoreTest, AScanPublishesItsListAndFolder)
{
    EXPECT_TRUE(service->isAvailable());
    EXPECT_EQ(service->totalBackupSize(), 0);
    service->refreshBackups(false);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].folder, folder);
    // The generation starts at 0 and goes up by one for each scan started.
    EXPECT_EQ(service->scanGeneration(), 1u);
    EXPECT_TRUE(service->isScanning());
    finishScan(0, { record(QStringLiteral("A"), 100), record(QStringLiteral("B"), 23) });
    EXPECT_FALSE(service->isScanning());
    EXPECT_EQ(service->existingBackups().size(), 2);
    EXPECT_EQ(service->scannedDirectory(), folder);
    EXPECT_EQ(service->totalBackupSize(), 123);

    service->refreshBackups(false);
    finishScan(1, {});
    EXPECT_FALSE(service->hasExistingBackups()) << "an empty folder publishes an empty list";
    EXPECT_EQ(service->scannedDirectory(), folder);
}

TEST_F(ServiceCoreTest, ARequestWhileTheSameFolderIsScannedStartsNoSecondWalk)
{
    service->refreshBackups(false);
    service->refreshBackups(false);
    EXPECT_EQ(scans.size(), 1u);
    // The argument true says that the folder's content may have changed, so the running walk can't
    // be relied on. No second walk starts now; the replacement waits until this one has finished.
    service->refreshBackups(true); // marks the running scan stale
    EXPECT_EQ(scans.size(), 1u);
    finishScan(0, { record(QStringLiteral("stale")) });
    EXPECT_TRUE(service->existingBackups().isEmpty()) << "a stale scan's list is dropped";
    ASSERT_EQ(scans.size(), 2u) << "and replaced by one fresh scan";
    // Counts scans started and not requests: three requests have led to two scans.
    EXPECT_EQ(service->scanGeneration(), 2u);
    finishScan(1, { record(QStringLiteral("fresh")) });
    ASSERT_EQ(service->existingBackups().size(), 1);
    EXPECT_EQ(service->existingBackups()[0].id, QStringLiteral("fresh"));
    // The fresh scan ends without another one following, so the stale mark was used up by the
    // replacement.
    EXPECT_EQ(scans.size(), 2u);
}

TEST_F(ServiceCoreTest, AScanOfAFolderNoLongerChosenIsDropped)
{
    service->refreshBackups(false);
    finishScan(0, { record(QStringLiteral("A")) });
    service->refreshBackups(true);
    // Changes the folder while scan 1 is running. No newer scan exists, so the generation still
    // matches and only comparing the scanned folder with the chosen one can reject the result.
    folder = QStringLiteral("/backups/two");
    finishScan(1, { record(QStringLiteral("B")) });
    ASSERT_EQ(service->existingBackups().size(), 1);
    EXPECT_EQ(service->existingBackups()[0].id, QStringLiteral("A")) << "the list keeps its previous content";
    EXPECT_EQ(service->scannedDirectory(), QStringLiteral("/backups/one"));
    // Dropping the result starts no scan of the new folder; that takes the explicit call below.
    EXPECT_EQ(scans.size(), 2u);

    service->rescanIfFolderChanged();
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(scans[2].folder, folder);
    finishScan(2, { record(QStringLiteral("C")) });
    EXPECT_EQ(service->scannedDirectory(), folder);
    service->rescanIfFolderChanged();
    EXPECT_EQ(scans.size(), 3u) << "no scan while the folder is the scanned one";
}

TEST_F(ServiceCoreTest, ANewerScanOfAnotherFolderSupersedesTheOneInFlight)
{
    service->refreshBackups(false);
    folder = QStringLiteral("/backups/two");
    // A plain request is enough for a second scan here, because the running one walks a different
    // folder.
    service->refreshBackups(false);
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(service->scanGeneration(), 2u);
    // Finished in reverse order: generation 2 publishes first, and the late result of generation 1
    // must not replace its list.
    finishScan(1, { record(QStringLiteral("two")) });
    finishScan(0, { record(QStringLiteral("one")) }); // late, of an older generation
    ASSERT_EQ(service->existingBackups().size(), 1);
    EXPECT_EQ(service->existingBackups()[0].id, QStringLiteral("two"));
    EXPECT_EQ(service->scannedDirectory(), folder);
}

TEST_F(ServiceCoreTest, AResultArrivingAfterTheServiceIsGoneIsDropped)
{
    service->refreshBackups(false);
    // The fixture still owns the scan's promise, so it can be finished after the service has been
    // destroyed. The test passes if that delivery does no harm.
    service.reset();
    finishScan(0, { record(QStringLiteral("A")) }); // must not touch the destroyed service
    SUCCEED();
}

// Uses the default dependencies and not the fixture's fakes, with no readers filled in. Even a
// request with true must then leave the service idle, with the generation still at 0.
TEST(BackupServiceDefaults, WithoutAMetadataReaderTheFolderIsNotScanned)
{
    BackupService service(BackupService::defaultDependencies(BackupFolderReaders {}));
    EXPECT_FALSE(service.isAvailable());
    service.refreshBackups(true);
    EXPECT_FALSE(service.isScanning());
    EXPECT_EQ(service.scanGeneration(), 0u);
}

} // namespace
