// SPDX-License-Identifier: GPL-3.0-or-later
// The backup run and the encryption commands with a fake engine, a fake
// preservation and a clock the test moves; completeness and pruning work on
// real backup folders in a scratch directory.
#include "BackupFolderFixture.h"
#include "EngineRequestText.h"
#include "Platform/Time/ManualClock.h"

#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupRunStats.h"
#include "Backup/Service/BackupService.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Qivo;
using namespace QivoTest;
using DesignSystem::OperationPhase;

namespace {

// Held at namespace scope so that lambdas without captures, such as the commands in the encryption
// test's case table, can use it.
const QString udid = phoneUdid;

// Delivers queued results and lets the worker jobs (completeness, pruning) end.
void settle()
{
    // One round is not enough: a finished worker job posts its result back, and handling that
    // result may start the next job. Each round therefore delivers events and then waits for the
    // long jobs, which carries a chain of such hand-overs through to its end. A job held on a
    // semaphore in that pool would block here, so tests that hold a worker turn the events with
    // eventsGoOn first.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        WorkerPools::shared().longJobs().waitForDone();
    }
}

// Turns the window's event loop a few times, as while a worker is held in a
// blocking step: true when an event queued before got through.
bool eventsGoOn()
{
    // Set by a queued call, so it turns true when the event loop runs and not at the moment of the
    // call. Unlike settle, the loop below does not wait for the worker pool, which is what lets it
    // return while a job is still held.
    bool turned = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&turned] { turned = true; }, Qt::QueuedConnection);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return turned;
}

// Lets a test walk a run step by step. The fake preservation and the fake engine each note a line
// in events and hand back a future that stays open until finishKeep or finishEngine ends it, so a
// test can look at the service between two steps. The order of the lines in events is the order in
// which the service asked for things.
class BackupRunTest : public ::testing::Test
{
protected:
    // The statistics settings and the recordBackup hook are set on the service itself, not through
    // the dependencies. A test that builds its own service therefore starts without them and has
    // to set what it checks.
    BackupRunTest()
    {
        folder = scratch.path() + QStringLiteral("/Backups");
        service = std::make_unique<BackupService>(dependencies());
        service->runStatsSettings = settings.get();
        service->recordBackup = [this](const QString &phone) { ledger.push_back(phone); };
    }

    // Returned by value, so a test can replace or add one member, such as volumeSpace or deviceOf,
    // before it builds its own service. The lambdas hold this fixture and not copies of its
    // fields, so they read the current folder and write to the shared events and counters.
    BackupService::Dependencies dependencies()
    {
        BackupService::Dependencies deps;
        deps.backupDirectory = [this] { return folder; };
        deps.scanRecords = [this](const QString &) {
            ++scans;
            return QtFuture::makeReadyFuture(QList<BackupRecord> {});
        };
        // A fresh promise replaces the one of an earlier run. It is started but not finished, so
        // the service has to wait until finishKeep answers.
        deps.keepBackup = [this](const QString &phone, const QString &where) {
            events.push_back(QStringLiteral("keep ") + phone + u' ' + where);
            keep = std::make_shared<QPromise<BackupService::SafetyCopy>>();
            keep->start();
            return keep->future();
        };
        // Writes the whole request as text, so that the tests can compare the command, the phone,
        // the connection and the passwords in one string. The monitor is ignored here; a test that
        // needs progress sets it through the service.
        deps.runEngine = [this](const EngineRequest &request, std::shared_ptr<BackupMonitor>) {
            events.push_back(QStringLiteral("run ") + QivoTest::engineRequestText(request));
            engine = std::make_shared<QPromise<EngineResult>>();
            engine->start();
            return engine->future();
        };
        deps.requestEngineCancel = [this] { events.push_back(QStringLiteral("cancel")); };
        deps.clock = &clock;
        return deps;
    }

    // Settles before it returns, so the run has gone as far as it can without an answer, normally
    // to the open keep future. It cannot be used where a worker is deliberately held, because
    // settling waits for that worker.
    void start(BackupRetention retention = BackupRetention::Three, bool wireless = false)
    {
        service->startBackup(udid, wireless, std::nullopt, false, QStringLiteral("Ada's phone"), retention);
        settle();
    }

    // Needs a run that has already asked for the safety copy, since keep is null until then. The
    // default answer is a kept copy with no folder, no cause and both flags off, which lets the
    // run go on to the engine.
    void finishKeep(BackupService::SafetyCopy copy = { BackupService::SafetyCopy::Status::Kept, {}, {} })
    {
        keep->addResult(copy);
        keep->finish();
        settle();
    }

    // Needs a run that has reached the engine, since engine is null until then. It also settles,
    // so the completeness check and the pruning that follow a success are over when it returns.
    void finishEngine(EngineResult result)
    {
        engine->addResult(result);
        engine->finish();
        settle();
    }

    // Counts what went to the engine since events was last cleared, encryption commands as well as
    // backups, because both are noted with the same prefix.
    int engineRuns() const
    {
        return int(std::count_if(
            events.begin(), events.end(), [](const QString &event) { return event.startsWith(u"run "); }));
    }

    // Builds the name of an automatic copy made at noon on a day of January 2026: day 4 gives the
    // identifier followed by -auto-20260104-120000-AAAAAAA4. The day is padded in the date but not
    // in the ending, so the ending has eight characters for days 1 to 9 only.
    QString autoCopy(int day) const
    {
        return folder
            + QStringLiteral("/%1-auto-202601%2-120000-AAAAAAA%3").arg(udid).arg(day, 2, 10, QChar(u'0')).arg(day);
    }

    QTemporaryDir scratch;
    QString folder;
    std::unique_ptr<Settings> settings = Settings::inMemory();
    Qivo::ManualClock clock;
    QStringList events;
    // The phones handed to recordBackup, in order. It stays empty when a run fails, which is how
    // the tests see that a failed backup is not recorded.
    QStringList ledger;
    // How often the stored backups were read again. A run that changed the folder is expected to
    // cause one scan, whether it succeeded or not.
    int scans = 0;
    std::shared_ptr<QPromise<BackupService::SafetyCopy>> keep;
    std::shared_ptr<QPromise<EngineResult>> engine;
    // Declared last, so it is destroyed first, while the clock, the settings and the lists its
    // callbacks refer to still exist.
    std::unique_ptr<BackupService> service;
};

// ---- Gates ----

TEST_F(BackupRunTest, ARefusedGateChangesNothingAndRunsNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(BackupService &)> arrange;
    };
    // Three separate reasons to refuse: the outside gate, a backup already running and an
    // encryption command already running. Each case gets a new service, so no state carries over
    // from the one before.
    const std::vector<Case> cases {
        { "gate says no", [](BackupService &s) { s.canStartOperation = [] { return false; }; } },
        { "another run", [](BackupService &s) { s.setPhase(OperationPhase::running()); } },
        { "maintaining", [](BackupService &s) { s.setMaintainingBackup(true); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = std::make_unique<BackupService>(dependencies());
        c.arrange(*service);
        const OperationPhase before = service->phase();
        // Asks for an automatic run on purpose: had the refused call stored its arguments,
        // isAutomatic and backupTarget below would show it.
        service->startBackup(udid, false, std::nullopt, true, QStringLiteral("Ada's phone"), BackupRetention::Three);
        const QFuture<BackupService::CommandOutcome> on
            = service->changeEncryption(true, udid, false, QStringLiteral("secret"));
        const QFuture<BackupService::CommandOutcome> change
            = service->changePassword(QStringLiteral("a"), QStringLiteral("b"), udid, false);
        settle();
        EXPECT_TRUE(events.isEmpty()) << events.join(u", ").toStdString();
        // Compared with the phase from before and not with idle, because the second case has
        // already set it to running.
        EXPECT_EQ(service->phase(), before);
        EXPECT_FALSE(service->isAutomatic());
        EXPECT_FALSE(service->backupTarget());
        EXPECT_FALSE(service->encryptionChange());
        // Checked before the results are read, since result() on an unfinished future would block
        // the test. It also shows that a refusal is answered at once, without waiting for an
        // engine.
        ASSERT_TRUE(on.isFinished() && change.isFinished());
        EXPECT_EQ(on.result(), BackupService::CommandOutcome::refusal());
        EXPECT_EQ(change.result(), BackupService::CommandOutcome::refusal());
    }
}

TEST_F(BackupRunTest, AnInvalidPhoneIdentifierFormsNoPathAndNoCommand)
{
    // One identifier that climbs out of the backup folder, an empty one and one with a slash that
    // would name a nested folder. Here startBackup ends in a failed phase, unlike at a closed gate
    // where the phase is left alone.
    for (const QString &bad : { QStringLiteral("../../etc"), QString(), QStringLiteral("00008110/000A1B2C3D4E5F60") }) {
        SCOPED_TRACE(bad.toStdString());
        service = std::make_unique<BackupService>(dependencies());
        service->startBackup(bad, false, std::nullopt, false, std::nullopt, BackupRetention::Three);
        settle();
        EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.failed")));
        const QFuture<BackupService::CommandOutcome> on
            = service->changeEncryption(true, bad, false, QStringLiteral("secret"));
        const QFuture<BackupService::CommandOutcome> change
            = service->changePassword(QStringLiteral("a"), QStringLiteral("b"), bad, false);
        settle();
        EXPECT_EQ(on.result(), BackupService::CommandOutcome::refusal());
        EXPECT_EQ(change.result(), BackupService::CommandOutcome::refusal());
        EXPECT_TRUE(events.isEmpty()) << events.join(u", ").toStdString();
        EXPECT_FALSE(QDir(folder).exists()) << "no folder is made for it";
    }
}

// ---- The run ----

TEST_F(BackupRunTest, ACompleteBackupIsPreservedFirstThenPrunedCountedAndRecorded)
{
    QDir().mkpath(folder);
    // Four older copies, one more than the retention of three backups in total, so that the
    // pruning has something to remove even before the new backup is counted.
    for (int day = 1; day <= 4; ++day)
        writeCompleteBackup(autoCopy(day), udid, utc(2026, 1, day));

    start(BackupRetention::Three);
    EXPECT_EQ(service->phase(), OperationPhase::running());
    EXPECT_EQ(service->backupTarget(), std::pair(udid, QStringLiteral("Ada's phone")));
    ASSERT_EQ(events, (QStringList { QStringLiteral("keep ") + udid + u' ' + folder }))
        << "the engine waits for the previous backup to be kept";

    finishKeep();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(1), QStringLiteral("run backup ") + udid + u' ' + folder);

    // The count of 42 files and the 90,000 ms on the clock are the sources of the values checked
    // below: a summary and stored statistics of 42 files in 90.0 seconds.
    service->monitor()->setFile("Media/DCIM/100APPLE/IMG_0001.HEIC", 42);
    clock.advance(90'000);
    // Stands in for what the engine writes. It has to be there before the engine's success is
    // delivered, because the service then checks the folder itself and does not rely on the
    // engine's word.
    writeCompleteBackup(folder + u'/' + udid, udid, utc(2026, 1, 9));
    finishEngine(EngineResult::succeeded(QStringLiteral("Backup Successful.")));

    ASSERT_EQ(service->phase().kind(), OperationPhase::Kind::Succeeded) << service->phase().message().toStdString();
    EXPECT_EQ(service->phase().headline(), localized(u"backup.complete"));
    EXPECT_EQ(service->phase().detail(), backupSummary(42, 90.0));
    EXPECT_EQ(service->progress(), 1.0);
    EXPECT_EQ(service->lastBackupPath(), folder + u'/' + udid);
    // Three backups in total means the live one and two copies: of days 1 to 4, days 4 and 3 stay
    // and days 2 and 1 go.
    EXPECT_EQ(BackupIntegrity::automaticCopies(udid, folder), (QStringList { autoCopy(4), autoCopy(3) }))
        << "two copies kept beside the live backup, the newest";
    const std::optional<BackupRunStats> stats = BackupRunStats::load(udid, *settings);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->files, 42);
    EXPECT_DOUBLE_EQ(stats->duration, 90.0);
    EXPECT_EQ(stats->finishedAt, clock.now());
    EXPECT_EQ(ledger, QStringList { udid });
    EXPECT_EQ(scans, 1);
}

// The engine finished and every file says complete, but the run's mark
// cannot be removed (here a folder stands in its place): the run is not
// complete, and the failure is this computer's write, not the phone's.
TEST_F(BackupRunTest, AMarkThatCannotBeRemovedFailsTheRunAsAWriteOnThisComputer)
{
    QDir().mkpath(folder);
    writeCompleteBackup(autoCopy(1), udid, utc(2026, 1, 1));
    start(BackupRetention::Latest);
    finishKeep();
    ASSERT_EQ(engineRuns(), 1);
    const QString live = folder + u'/' + udid;
    writeCompleteBackup(live, udid, utc(2026, 1, 9));
    // Clears the name first, since a file left there would keep the folder in the next step from
    // being made.
    QFile::remove(live + u'/' + BackupIntegrity::unfinishedRunMark);
    // The file inside turns the mark's name into a folder that is not empty. Removing it as a file
    // then fails with EISDIR on Linux, the error whose text the message must carry.
    writeFile(live + u'/' + BackupIntegrity::unfinishedRunMark + QStringLiteral("/inside"), QByteArrayLiteral("x"));

    finishEngine(EngineResult::succeeded());

    EXPECT_EQ(service->phase(),
        OperationPhase::failed(localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(EISDIR)))));
    // A successful run with the latest backup only would leave no automatic copy, so the one still
    // here shows that pruning was not reached.
    EXPECT_EQ(BackupIntegrity::automaticCopies(udid, folder).size(), 1) << "the previous backup is kept";
    EXPECT_TRUE(ledger.isEmpty());
    EXPECT_FALSE(service->lastBackupPath());
}

// fusefat answers a write it has no room for with EPERM: near a full volume
// that is named a full disk, elsewhere the refusal it is.
TEST_F(BackupRunTest, AWriteRefusedWithEpermOnANearlyFullVolumeIsAFullDisk)
{
    struct Case
    {
        const char *name;
        int error;
        qint64 free;
        QString expected;
    };
    // The first case changes in one value at a time: with 2 GB free the same EPERM stays a refused
    // write, and with the same 32 KB free EACCES stays one too. Both the error and the space are
    // needed for the full disk message.
    const Case cases[] = {
        { "EPERM, 32 KB free", EPERM, 32'768,
            localized(u"backup.error.diskFull", QStringLiteral("USB"), byteCountText(32'768)) },
        { "EPERM, 2 GB free", EPERM, 2'000'000'000,
            localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(EPERM))) },
        { "EACCES, 32 KB free", EACCES, 32'768,
            localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(EACCES))) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BackupService::Dependencies deps = dependencies();
        deps.volumeSpace
            = [free = c.free](const QString &) { return std::optional(std::pair(QStringLiteral("USB"), free)); };
        service = std::make_unique<BackupService>(deps);
        QDir().mkpath(folder);
        start(BackupRetention::Latest);
        finishKeep({ BackupService::SafetyCopy::Status::NothingToKeep, {}, {} });
        ASSERT_TRUE(engine);
        EngineResult refused = EngineResult::failed(EngineCause::HostWriteError);
        refused.hostError = c.error;
        finishEngine(refused);
        EXPECT_EQ(service->phase(), OperationPhase::failed(c.expected));
        // Cleared so that the check for an engine in the next case cannot pass on the promise of
        // this one.
        engine.reset();
    }
}

// The backup folder may sit on a sleeping drive or a stalled network mount:
// its volume is read on a worker while the window's events go on, and only
// the failures whose text or cause needs it ask.
TEST_F(BackupRunTest, TheVolumeIsReadOffTheWindowsThreadWhileItsEventsGoOn)
{
    struct Case
    {
        const char *name;
        EngineResult result;
        QString expected;
    };
    // The error number is set apart from the cause, since it is EPERM together with the 4096 bytes
    // free that makes this refused write a full disk.
    EngineResult refused = EngineResult::failed(EngineCause::HostWriteError);
    refused.hostError = EPERM;
    const QString full = localized(u"backup.error.diskFull", QStringLiteral("USB"), byteCountText(4096));
    const Case cases[] = {
        { "the phone's full disk", EngineResult::phoneError(105), full },
        { "this computer's full disk", EngineResult::failed(EngineCause::HostDiskFull, ENOSPC), full },
        { "a write refused with EPERM", refused, full },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The worker signals entered once it is inside the volume read and then waits on release,
        // so the test can look at the service at exactly that moment.
        QSemaphore entered;
        QSemaphore release;
        std::vector<QThread *> readers;
        BackupService::Dependencies deps = dependencies();
        deps.volumeSpace = [&](const QString &) {
            readers.push_back(QThread::currentThread());
            entered.release();
            // Bounded only so that a read on the window's thread fails the
            // test instead of hanging it.
            release.tryAcquire(1, 10'000);
            return std::optional(std::pair(QStringLiteral("USB"), qint64(4096)));
        };
        service = std::make_unique<BackupService>(deps);
        QDir().mkpath(folder);
        start(BackupRetention::Latest);
        finishKeep({ BackupService::SafetyCopy::Status::NothingToKeep, {}, {} });
        ASSERT_TRUE(engine);
        // Finished by hand because finishEngine settles, and settling would wait for a worker that
        // is meant to stay held.
        engine->addResult(c.result);
        engine->finish();
        // The events are turned before the blocking wait on entered: the engine's result arrives
        // through the event loop, and without it the volume read would not begin.
        const bool turned = eventsGoOn();
        ASSERT_TRUE(entered.tryAcquire(1, 10'000)) << "the volume was never read";
        EXPECT_TRUE(turned) << "the window's events stopped while the volume was read";
        EXPECT_TRUE(service->phase().isRunning()) << "the run waits for the volume";
        // A refused write taken as a full disk reads the volume again for
        // the message, once the run's writes are undone.
        release.release(2);
        settle();
        EXPECT_EQ(service->phase(), OperationPhase::failed(c.expected));
        // Without this check the loop below would pass on an empty list and say nothing about the
        // thread.
        ASSERT_FALSE(readers.empty());
        for (QThread *thread : readers)
            EXPECT_NE(thread, QThread::currentThread());
        engine.reset();
    }

    // Failures that need no free space never touch the volume.
    int reads = 0;
    BackupService::Dependencies deps = dependencies();
    // No semaphores here: this read is expected not to happen at all. EIO is neither a full disk
    // nor the EPERM that needs the free space to be told apart.
    deps.volumeSpace = [&reads](const QString &) {
        ++reads;
        return std::optional(std::pair(QStringLiteral("USB"), qint64(4096)));
    };
    service = std::make_unique<BackupService>(deps);
    start(BackupRetention::Latest);
    finishKeep({ BackupService::SafetyCopy::Status::NothingToKeep, {}, {} });
    ASSERT_TRUE(engine);
    finishEngine(EngineResult::failed(EngineCause::HostWriteError, EIO));
    EXPECT_EQ(service->phase(),
        OperationPhase::failed(localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(EIO)))));
    EXPECT_EQ(reads, 0);
}

// The backup folder's drive may be asleep or its network mount stalled:
// whether it is there is asked on a worker while the window's events go on,
// and a cancel given meanwhile ends the run with nothing made.
TEST_F(BackupRunTest, TheFoldersDriveIsAskedOffTheWindowsThreadWhileItsEventsGoOn)
{
    for (const bool cancel : { false, true }) {
        SCOPED_TRACE(cancel ? "cancelled while the drive is asked" : "the drive answers");
        // A folder of its own for each pass, so that the cancelled pass can check that nothing was
        // made without finding what the other pass left.
        const QString chosen = scratch.path() + (cancel ? QStringLiteral("/Cancelled") : QStringLiteral("/Answered"));
        const quint64 device = 7;
        QSemaphore entered;
        QSemaphore release;
        std::vector<QThread *> askers;
        BackupService::Dependencies deps = dependencies();
        deps.backupDirectory = [chosen] { return chosen; };
        // The chosen folder's volume is recorded with device 7, the same number deviceOf answers
        // below, so the drive counts as present once the answer arrives.
        deps.backupFolderChoice = [chosen] {
            return BackupFolderChoice { chosen, BackupFolderVolume { chosen, device, chosen, QString() } };
        };
        deps.deviceOf = [&](const QString &) -> std::optional<quint64> {
            askers.push_back(QThread::currentThread());
            entered.release();
            // Bounded only so that a question on the window's thread fails
            // the test instead of hanging it.
            release.tryAcquire(1, 10'000);
            return device;
        };
        // The fixture's lists and promises outlive a pass. Left as they were, the first pass's
        // keep line and engine would fail the checks of the cancelled one.
        events.clear();
        engine.reset();
        service = std::make_unique<BackupService>(deps);
        // Called directly and not through start, which settles and would wait for the held worker.
        service->startBackup(udid, false, std::nullopt, false, QStringLiteral("Ada's phone"), BackupRetention::Latest);
        const bool turned = eventsGoOn();
        ASSERT_TRUE(entered.tryAcquire(1, 10'000)) << "the drive was never asked";
        EXPECT_TRUE(turned) << "the window's events stopped while the drive was asked";
        EXPECT_TRUE(service->phase().isRunning()) << "the run waits for the drive";
        EXPECT_TRUE(events.isEmpty()) << qPrintable(events.join(u'|'));
        // The cancel is given while the question is still open, so the run learns of it when the
        // answer comes, before it makes the folder or asks for a safety copy.
        if (cancel)
            service->setCancelRequested(true);
        // More permits than one, because each question takes one and the run may ask about the
        // drive again. Permits left over do no harm.
        release.release(8);
        settle();
        if (cancel) {
            EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.cancelled")));
            EXPECT_FALSE(QFileInfo::exists(chosen)) << "the folder was made after the cancel";
            EXPECT_TRUE(events.isEmpty()) << qPrintable(events.join(u'|'));
            EXPECT_FALSE(engine);
        } else {
            EXPECT_TRUE(QFileInfo(chosen).isDir());
            EXPECT_EQ(events, QStringList { QStringLiteral("keep ") + udid + u' ' + chosen });
            finishKeep({ BackupService::SafetyCopy::Status::NothingToKeep, {}, {} });
            ASSERT_TRUE(engine);
            // Ends the run, so that the service is not replaced in the next pass with an engine
            // still open.
            finishEngine(EngineResult::failed(EngineCause::Cancelled));
        }
        ASSERT_FALSE(askers.empty());
        for (QThread *thread : askers)
            EXPECT_NE(thread, QThread::currentThread());
    }
}

TEST_F(BackupRunTest, AnIncompleteBackupFailsAndKeepsEveryAutomaticCopy)
{
    QDir().mkpath(folder);
    for (int day = 1; day <= 4; ++day)
        writeCompleteBackup(autoCopy(day), udid, utc(2026, 1, day));
    start(BackupRetention::Latest);
    EXPECT_EQ(engineRuns(), 0) << "the previous backup is kept first with the latest backup only too";
    EXPECT_TRUE(events.first().startsWith(u"keep"));
    finishKeep();
    EXPECT_EQ(engineRuns(), 1);
    writeCompleteBackup(folder + u'/' + udid, udid, utc(2026, 1, 9));
    // The engine will report success, but an empty Manifest.db makes the backup incomplete. The
    // result thus depends on what is in the folder.
    QFile::resize(folder + u'/' + udid + QStringLiteral("/Manifest.db"), 0);
    finishEngine(EngineResult::succeeded());
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.failed")));
    // With the latest backup only, pruning would have removed all four, so their number shows it
    // was never started.
    EXPECT_EQ(BackupIntegrity::automaticCopies(udid, folder).size(), 4);
    EXPECT_FALSE(BackupRunStats::load(udid, *settings));
    EXPECT_TRUE(ledger.isEmpty());
    EXPECT_FALSE(service->lastBackupPath());
    EXPECT_EQ(scans, 1) << "the folder changed, so it is read again";
}

// A phone's folder that is a link to a complete backup elsewhere: nothing is
// written through it, not a safety copy beside its target, not a backup;
// the run says why.
TEST_F(BackupRunTest, APhoneFolderThatIsALinkIsNeverFollowedToWrite)
{
    const QString elsewhere = scratch.path() + QStringLiteral("/Elsewhere");
    writeCompleteBackup(elsewhere + u'/' + udid, udid, utc(2026, 1, 9));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(elsewhere + u'/' + udid, folder + u'/' + udid));
    // Lists hidden and system entries as well, so that a half made copy under a hidden name or a
    // link without a target would show up in the comparisons.
    const auto entries = [](const QString &where) {
        return QDir(where).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    start();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.folderIsLink")));
    EXPECT_EQ(engineRuns(), 0);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const QString &e) { return e.startsWith(u"keep "); }));

    // The run above stopped before it came this far, so the lower steps are called directly: each
    // has to refuse the link by itself and not count on its caller.
    const BackupService::SafetyCopy copy = BackupService::keepSafetyCopy(udid, folder);
    EXPECT_NE(copy.status, BackupService::SafetyCopy::Status::Kept);
    const auto preserved = BackupIntegrity::preserveBackup(
        folder + u'/' + udid, udid, QStringLiteral("auto"), BackupIntegrity::systemFileSharing());
    EXPECT_TRUE(std::holds_alternative<BackupIntegrity::Error>(preserved));
    // A limit of 0 asks for the removal of every automatic copy, the strongest request there is,
    // and must still leave the link and its target alone.
    BackupIntegrity::pruneAutomaticCopies(udid, folder, 0);
    EXPECT_EQ(entries(elsewhere), QStringList { udid }) << "nothing beside the link's target";
    EXPECT_EQ(entries(folder), QStringList { udid });
    EXPECT_TRUE(BackupIntegrity::isComplete(elsewhere + u'/' + udid));
}

// A volume that can neither clone nor link (FAT, exFAT): the safety copy is
// a copy of the bytes where the free space holds it, and none otherwise.
TEST_F(BackupRunTest, OnAVolumeThatCannotShareTheSafetyCopyIsAByteCopyOnlyWhereItFits)
{
    const QString live = folder + u'/' + udid;
    writeCompleteBackup(live, udid, utc(2026, 1, 9));
    // Makes an operation that ignores both paths and returns the given error number, as a volume
    // does that does not support the operation.
    const auto refuse = [](int code) { return [code](const QString &, const QString &) { return code; }; };
    BackupService::SafetyCopyVolume volume;
    // Cloning answers EOPNOTSUPP and linking EPERM, and there is no third way to share. The set
    // for the byte copy below has the same two refusals but a real copy as its last resort.
    volume.sharing = { refuse(EOPNOTSUPP), refuse(EPERM), {} };
    volume.byteCopy = { refuse(EOPNOTSUPP), refuse(EPERM), BackupIntegrity::byteCopySharing().copy };
    qint64 room = 0;
    // Reads room through a reference, so the same volume serves both halves of the test: 0 bytes
    // free gives NoRoom, and the later change gives a copy.
    volume.freeBytes = [&room](const QString &) { return std::optional(room); };

    const BackupService::SafetyCopy none = BackupService::keepSafetyCopy(udid, folder, volume);
    EXPECT_EQ(none.status, BackupService::SafetyCopy::Status::NoRoom);
    EXPECT_TRUE(none.volumeCannotShare);
    EXPECT_TRUE(BackupIntegrity::automaticCopies(udid, folder).isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { udid })
        << "nothing half made is left";

    // 2 to the power of 40 is 1,099,511,627,776 bytes, far more than the small test backup needs.
    room = qint64(1) << 40;
    const BackupService::SafetyCopy made = BackupService::keepSafetyCopy(udid, folder, volume);
    ASSERT_EQ(made.status, BackupService::SafetyCopy::Status::Kept) << qPrintable(made.cause);
    EXPECT_TRUE(made.madeNow);
    EXPECT_TRUE(made.volumeCannotShare);
    EXPECT_EQ(BackupIntegrity::automaticCopies(udid, folder), QStringList { made.folder });
    EXPECT_TRUE(BackupIntegrity::isComplete(made.folder));
    const QString file = QStringLiteral("/ab/ab12cd34");
    EXPECT_EQ(readFile(made.folder + file), readFile(live + file));
    // The keyword struct is needed because stat also names the function called below.
    struct stat a
    {
    };
    struct stat b
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(live + file).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(made.folder + file).constData(), &b), 0);
    // Two hard links to one file share an inode number, so different numbers show that the bytes
    // were really copied.
    EXPECT_NE(a.st_ino, b.st_ino) << "a copy of the bytes, not a link";
    // The mask drops the file type bits and leaves the permissions: the owner may read and write
    // the copy, and nobody else has access.
    EXPECT_EQ(b.st_mode & 0777, 0600u);
}

// A stored 3 runs as the latest only on such a volume, and the finished
// backup says so once.
TEST_F(BackupRunTest, AStoredRetentionTheVolumeCannotKeepRunsAsLatestOnlyAndSaysSo)
{
    QDir().mkpath(folder);
    writeCompleteBackup(autoCopy(1), udid, utc(2026, 1, 1));
    start(BackupRetention::Three);
    // The last two flags say that the copy was made in this run and that the volume cannot share.
    // The second is what turns the stored three into the latest only.
    finishKeep({ BackupService::SafetyCopy::Status::Kept, autoCopy(1), {}, true, true });
    writeCompleteBackup(folder + u'/' + udid, udid, utc(2026, 1, 9));
    finishEngine(EngineResult::succeeded());
    ASSERT_EQ(service->phase().kind(), OperationPhase::Kind::Succeeded) << qPrintable(service->phase().message());
    EXPECT_TRUE(service->phase().detail().contains(localized(u"backup.keptLatestOnly")))
        << qPrintable(service->phase().detail());
    // With three backups kept, the copy of day 1 would have stayed beside the live one. It goes
    // because the run was treated as latest only.
    EXPECT_TRUE(BackupIntegrity::automaticCopies(udid, folder).isEmpty()) << "the byte copy goes after the run";
}

// Without room for a safety copy the run asks first: it goes on only on a
// yes (as latest only, the volume cannot share), and any other answer, an
// automatic run or no one to ask leaves the previous backup untouched.
TEST_F(BackupRunTest, WithNoRoomForASafetyCopyTheRunGoesOnOnlyOnTheUsersYes)
{
    enum class Answer { Yes, No, Dropped, CancelWhileAsked, NoOneToAsk };
    struct Case
    {
        const char *name;
        Answer answer;
        bool automatic;
        bool asked;
        std::optional<QString> failure; // none: the engine runs
    };
    const Case cases[] = {
        { "yes", Answer::Yes, false, true, std::nullopt },
        { "no", Answer::No, false, true, localized(u"backup.safetyCopyNoRoom") },
        { "the dialog went away unanswered", Answer::Dropped, false, true, localized(u"backup.safetyCopyNoRoom") },
        { "cancelled while asked", Answer::CancelWhileAsked, false, true, localized(u"backup.cancelled") },
        { "automatic run", Answer::Yes, true, false, localized(u"backup.safetyCopyNoRoom") },
        { "no one to ask", Answer::NoOneToAsk, false, false, localized(u"backup.safetyCopyNoRoom") },
    };
    QDir().mkpath(folder);
    const QString live = folder + u'/' + udid;
    writeCompleteBackup(live, udid, utc(2026, 1, 1));
    // The bytes from before the first run. Each refused case is compared with them to show that
    // the live backup was not rewritten.
    const QByteArray status = readFile(live + QStringLiteral("/Status.plist"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        service = std::make_unique<BackupService>(dependencies());
        service->runStatsSettings = settings.get();
        QStringList askedFor;
        std::shared_ptr<QPromise<bool>> answer;
        // Left unset when there is no one to ask, since the service tells that case by the missing
        // callback. The automatic run does have one, and the empty askedFor shows it was not used.
        if (c.answer != Answer::NoOneToAsk)
            service->confirmWithoutSafetyCopy = [&](const QString &phone) {
                askedFor.append(phone);
                answer = std::make_shared<QPromise<bool>>();
                answer->start();
                return answer->future();
            };
        service->startBackup(udid, false, std::nullopt, c.automatic, std::nullopt, BackupRetention::Seven);
        settle();
        finishKeep({ BackupService::SafetyCopy::Status::NoRoom, {}, {}, false, true });
        EXPECT_EQ(askedFor, c.asked ? QStringList { udid } : QStringList {});
        if (c.asked) {
            ASSERT_TRUE(answer);
            EXPECT_TRUE(service->isAskingAboutSafetyCopy());
            EXPECT_EQ(service->phase(), OperationPhase::running()) << "nothing happens while the user reads";
            EXPECT_EQ(engineRuns(), 0);
            switch (c.answer) {
            case Answer::Yes:
                answer->addResult(true);
                answer->finish();
                break;
            case Answer::No:
                answer->addResult(false);
                answer->finish();
                break;
            case Answer::Dropped:
                answer.reset(); // the promise goes unanswered: its future ends cancelled
                break;
            case Answer::CancelWhileAsked:
                // The cancel comes first and a yes follows it, so the case shows that a cancel
                // wins over a later agreement.
                service->setCancelRequested(true);
                answer->addResult(true);
                answer->finish();
                break;
            case Answer::NoOneToAsk:
                break;
            }
            settle();
            EXPECT_FALSE(service->isAskingAboutSafetyCopy());
        }
        if (c.failure) {
            EXPECT_EQ(service->phase(), OperationPhase::failed(*c.failure));
            EXPECT_EQ(engineRuns(), 0);
            EXPECT_EQ(readFile(live + QStringLiteral("/Status.plist")), status) << "the previous backup as it was";
            continue;
        }
        ASSERT_EQ(engineRuns(), 1);
        EXPECT_EQ(service->phase(), OperationPhase::running());
        writeCompleteBackup(live, udid, utc(2026, 1, 9));
        finishEngine(EngineResult::succeeded());
        ASSERT_EQ(service->phase().kind(), OperationPhase::Kind::Succeeded) << qPrintable(service->phase().message());
        EXPECT_TRUE(service->phase().detail().contains(localized(u"backup.keptLatestOnly")))
            << "a stored 7 cannot be kept on such a volume";
        // Puts the first backup back with its old date, so that the comparison with the saved
        // Status.plist holds for the cases that follow.
        writeCompleteBackup(live, udid, utc(2026, 1, 1));
    }
}

TEST_F(BackupRunTest, AFailedPreservationOrACancelBeforeTheEngineEndsTheRunWithoutIt)
{
    // The three runs of this test share one service: a run that ended in failure does not keep the
    // next from starting.
    start();
    finishKeep({ BackupService::SafetyCopy::Status::Failed, {}, QStringLiteral("no space") });
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.preserveFailed")));
    EXPECT_EQ(engineRuns(), 0);

    // A volume that can neither share nor hold a byte copy: the run says so
    // and leaves the previous backup as it was.
    start(BackupRetention::Latest);
    // There is no callback for the question on this service, so the lack of room ends the run at
    // once.
    finishKeep({ BackupService::SafetyCopy::Status::NoRoom, {}, {} });
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.safetyCopyNoRoom")));
    EXPECT_EQ(engineRuns(), 0);

    // Holds the run in its first step, before the safety copy and the engine. The promise is
    // shared with the callback so that the test can finish it after the cancel has been set.
    auto hook = std::make_shared<QPromise<void>>();
    service->beforeBackup = [hook](const QString &) {
        hook->start();
        return hook->future();
    };
    start();
    service->setCancelRequested(true);
    hook->finish();
    settle();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.cancelled")));
    EXPECT_EQ(engineRuns(), 0);
    EXPECT_FALSE(BackupRunStats::load(udid, *settings));
}

TEST_F(BackupRunTest, ABusyPhoneIsAskedOnceMoreAfterThreeSecondsAndNeverTwice)
{
    start(BackupRetention::Latest, true);
    finishKeep();
    ASSERT_EQ(engineRuns(), 1);
    EXPECT_EQ(events.last(), QStringLiteral("run backup ") + udid + QStringLiteral(" network ") + folder);
    finishEngine(EngineResult::phoneError(208));
    EXPECT_EQ(service->phase(), OperationPhase::running());
    // 2,999 ms and then 1 ms more make exactly the three seconds of the wait, so the test fails
    // for a retry that comes too early as well as for one that comes too late.
    clock.advance(2999);
    settle();
    EXPECT_EQ(engineRuns(), 1) << "not before the wait is over";
    clock.advance(1);
    settle();
    ASSERT_EQ(engineRuns(), 2);
    // The retry has to repeat the whole request, including the network connection and the folder.
    EXPECT_EQ(events.filter(QStringLiteral("run ")).at(1), events.filter(QStringLiteral("run ")).at(0))
        << "the same command again";

    finishEngine(EngineResult::phoneError(208));
    clock.advance(60'000);
    settle();
    EXPECT_EQ(engineRuns(), 2) << "a second busy answer is final";
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.busy")));
    // The folder is read again once, at the final failure, and not after the first busy answer.
    EXPECT_EQ(scans, 1);
}

TEST_F(BackupRunTest, ACancelDuringTheBusyWaitEndsTheRunAtOnce)
{
    start(BackupRetention::Latest);
    finishKeep();
    finishEngine(EngineResult::phoneError(208));
    ASSERT_EQ(service->phase(), OperationPhase::running());
    // The clock is not moved before the next check, so the end of the run can come from the cancel
    // alone and not from the timer.
    service->setCancelRequested(true);
    settle();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.cancelled")))
        << "the run does not sit out the rest of the wait";
    // Moves past the end of the abandoned wait, to show that it does not start the engine or
    // change the phase afterwards.
    clock.advance(3000);
    settle();
    EXPECT_EQ(engineRuns(), 1);
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.cancelled")));
}

// Size calculations read the stored backups' databases: the backup keeps
// the previous backup and runs the engine only once every one has ended.
TEST_F(BackupRunTest, TheRunWaitsForTheSizeCalculationsStillRunning)
{
    // One open promise for each size calculation, so that the test decides when each of them ends.
    std::vector<std::shared_ptr<QPromise<std::optional<BackupBreakdown>>>> sizing;
    BackupService::Dependencies deps = dependencies();
    deps.computeBreakdown = [&sizing](const BackupRecord &) {
        sizing.push_back(std::make_shared<QPromise<std::optional<BackupBreakdown>>>());
        sizing.back()->start();
        return sizing.back()->future();
    };
    service = std::make_unique<BackupService>(deps);
    service->runStatsSettings = settings.get();
    for (const char *name : { "first", "second" }) {
        BackupRecord record;
        record.id = QString::fromLatin1(name);
        record.udid = udid;
        record.path = folder + u'/' + record.id;
        record.date = utc(2026, 3, 1);
        service->loadBreakdown(record);
    }
    ASSERT_EQ(sizing.size(), 2u);

    start();
    EXPECT_TRUE(events.isEmpty()) << "nothing touches the folder while sizes are read";
    // Ending one of the two is not enough; the run goes on waiting for the other.
    sizing[0]->addResult(BackupBreakdown {});
    sizing[0]->finish();
    settle();
    EXPECT_TRUE(events.isEmpty());
    // A calculation that ends without a breakdown releases the wait just as one with a result
    // does. What counts is that it no longer reads the folder.
    sizing[1]->addResult(std::nullopt);
    sizing[1]->finish();
    settle();
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events.first().startsWith(u"keep ")) << qPrintable(events.first());
    finishKeep();
    EXPECT_EQ(engineRuns(), 1);
}

TEST_F(BackupRunTest, ABusyAnswerAfterAStallIsNotRetried)
{
    start(BackupRetention::Latest);
    finishKeep();
    ASSERT_EQ(engineRuns(), 1);
    // 1,801 seconds, one second more than half an hour, pass without any progress being reported,
    // and the run is then marked as stalled.
    clock.advance(1801 * 1000);
    settle();
    ASSERT_TRUE(service->stalled());
    // The same answer that is retried after three seconds in a run that has not stalled. Here 10
    // seconds pass without a second command, and the message names the stall and not the busy
    // phone.
    finishEngine(EngineResult::phoneError(208));
    clock.advance(10'000);
    settle();
    EXPECT_EQ(engineRuns(), 1);
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.stalled")));
}

// ---- Encryption and password ----

TEST_F(BackupRunTest, EncryptionCommandsPassThePasswordsOnlyToTheEngine)
{
    QStringList logged;
    // A message handler is a plain function pointer, so its lambda cannot capture the list. It
    // reaches it through this static pointer, which is set before the handler is installed.
    static QStringList *sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { sink->push_back(message); });

    struct Case
    {
        const char *name;
        std::function<QFuture<BackupService::CommandOutcome>(BackupService &)> command;
        // The exact text of the engine request with its passwords in it, since the engine is the
        // one place where they are expected to arrive.
        QString arguments;
        BackupService::EncryptionChange change;
        bool engineSucceeds;
    };
    const std::vector<Case> cases {
        { "on", [](BackupService &s) { return s.changeEncryption(true, udid, false, QStringLiteral("s3cret-on")); },
            QStringLiteral("run encryption-on ") + udid + QStringLiteral(" new=s3cret-on"),
            BackupService::EncryptionChange::TurningOn, true },
        { "off, wrong password",
            [](BackupService &s) { return s.changeEncryption(false, udid, true, QStringLiteral("s3cret-off")); },
            QStringLiteral("run encryption-off ") + udid + QStringLiteral(" network password=s3cret-off"),
            BackupService::EncryptionChange::TurningOff, false },
        { "change",
            [](BackupService &s) {
                return s.changePassword(QStringLiteral("s3cret-old"), QStringLiteral("s3cret-new"), udid, false);
            },
            QStringLiteral("run change-password ") + udid + QStringLiteral(" password=s3cret-old new=s3cret-new"),
            BackupService::EncryptionChange::ChangingPassword, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const QFuture<BackupService::CommandOutcome> answer = c.command(*service);
        settle();
        ASSERT_EQ(events, QStringList { c.arguments });
        EXPECT_TRUE(service->maintainingBackup());
        EXPECT_EQ(service->encryptionChange(), c.change);
        // Tried while the command is still open. The command holds the maintaining state, which
        // refuses a backup, so the only engine run since events was cleared is the command's own.
        service->startBackup(udid, false, std::nullopt, false, std::nullopt, BackupRetention::Latest);
        settle();
        EXPECT_EQ(engineRuns(), 1) << "no backup while the command runs";

        const EngineResult result = c.engineSucceeds ? EngineResult::succeeded() : EngineResult::phoneError(207);
        finishEngine(result);
        ASSERT_TRUE(answer.isFinished());
        // The engine's cause and the phone's code reach the page.
        EXPECT_EQ(answer.result(), BackupService::CommandOutcome::of(result));
        EXPECT_EQ(answer.result().phoneRefused(), !c.engineSucceeds);
        EXPECT_FALSE(service->maintainingBackup());
        EXPECT_FALSE(service->encryptionChange());
        // Neither the command, successful or not, nor the backup refused during it leaves a trace
        // in the phase shown for backups.
        EXPECT_EQ(service->phase(), OperationPhase::idle()) << "the backup state is not touched";
        EXPECT_EQ(service->progress(), 0.0);
    }
    // The two halves of a password change are left empty in turn. Each refusal comes back as a
    // finished future, so result() does not block although nothing is settled here.
    for (const auto &[current, next] :
        { std::pair(QString(), QStringLiteral("b")), std::pair(QStringLiteral("a"), QString()) })
        EXPECT_TRUE(service->changePassword(current, next, udid, false).result().refused);
    EXPECT_TRUE(service->changeEncryption(true, udid, false, QString()).result().refused);
    EXPECT_EQ(engineRuns(), 1) << "an empty password runs nothing";

    // Put back before the list goes out of scope, because a later message would otherwise be
    // written through a pointer to a destroyed list.
    qInstallMessageHandler(previous);
    // Without any logged line the search below would pass without having looked at anything. All
    // the test passwords share the part s3cret, so one search covers them.
    EXPECT_FALSE(logged.isEmpty()) << "the failures are warned";
    for (const QString &line : logged)
        EXPECT_FALSE(line.contains(u"s3cret")) << line.toStdString();
}

} // namespace
