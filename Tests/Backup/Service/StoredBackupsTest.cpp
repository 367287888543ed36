// SPDX-License-Identifier: GPL-3.0-or-later
// The service's work on stored backups: restore blockers and the restore run
// with a fake engine, the breakdown cache, the check, the preserved copy and
// the deletion, on backup folders written as the engine leaves them.
#include "BackupFolderFixture.h"
#include "Eventually.h"
#include "Platform/Time/ManualClock.h"
#include "TestFiles.h"
#include "VirtualPhone/BackupFolder.h"
#include "VirtualPhone/Profile.h"

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupService.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Qivo;
using DesignSystem::OperationPhase;
using QivoTest::phoneUdid;

namespace {

// Stands for a second phone. Restoring a backup of this UDID onto phoneUdid ends with the move
// texts instead of the plain restore texts.
const QString otherUdid = QStringLiteral("00008030-001122334455AABB");
// Every encrypted backup that writeBackup makes uses this password, so a test of a wrong one has
// only to pass some other text.
const QString password = QStringLiteral("correct horse");

// Delivers what the worker tasks post back, until `future` is done. Bounded
// by time as a safety net only: a count of rounds ran out on a loaded machine
// while the worker was still busy.
// Every long-job thread waits until this goes, so a check started meanwhile
// is still running, on a machine of any speed, while the test looks at it.
class LongJobsHeld
{
public:
    // Queues one blocking job per long-job thread and returns only when all of them have started.
    // From then on no such thread is free, so a check started by the test stays queued until
    // release().
    LongJobsHeld()
    {
        for (int i = 0; i < WorkerPools::longJobThreads; ++i)
            Workers::longJob([this] {
                // The job first reports that it occupies its thread, then blocks. In the other
                // order the constructor would wait for jobs that wait for release().
                m_started.release();
                m_release.acquire();
            });
        m_started.acquire(WorkerPools::longJobThreads);
    }
    // Lets the jobs go when a test leaves early, as a failed ASSERT does; otherwise the pool's
    // threads would stay blocked for the tests that follow.
    ~LongJobsHeld() { release(); }
    void release()
    {
        // Both the test and the destructor call this. The flag makes the second call do nothing,
        // so exactly one permit per job is handed out.
        if (!m_released)
            m_release.release(WorkerPools::longJobThreads);
        m_released = true;
    }

private:
    QSemaphore m_started;
    QSemaphore m_release;
    bool m_released = false;
};

// Waits on the test's own thread for a worker's answer. A future that never finishes yields a
// default T, which for bool is the same false that many callers expect, so the EXPECT_TRUE here is
// what makes such a timeout visible.
template <typename T> T await(QFuture<T> future)
{
    QivoTest::eventually([&] { return future.isFinished(); }, 60000);
    // Handles events still queued when the future finishes, so that what they change on this
    // thread is in place before the caller looks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(future.isFinished());
    // result() blocks until a future is finished, so it is asked only of a finished one; a timeout
    // then fails the test instead of hanging it.
    return future.isFinished() ? future.result() : T {};
}

// Drives a real BackupService over real folders in a temporary directory, while the scan and the
// engine are fakes that answer at once. The fakes record what they were asked in the fixture's
// fields, and the tests compare those with the service's phase and with what is left on disk.
class StoredBackupsTest : public ::testing::Test
{
protected:
    StoredBackupsTest()
    {
        BackupService::Dependencies deps;
        deps.backupDirectory = [this] { return backups.path(); };
        // Counts each scan and answers with an empty list whatever is on disk, so a test that
        // needs listed backups sets them with setExistingBackups.
        deps.scanRecords = [this](const QString &) {
            ++scans;
            return QtFuture::makeReadyFuture(QList<BackupRecord> {});
        };
        // Keeps the last request for comparison and never touches the monitor. engineResult is
        // read when the engine is called, so a test can change it between two runs of the same
        // service.
        deps.runEngine = [this](const EngineRequest &request, std::shared_ptr<BackupMonitor>) {
            engineRequest = request;
            ++engineRuns;
            return QtFuture::makeReadyFuture(engineResult);
        };
        deps.clock = &clock;
        service = std::make_unique<BackupService>(deps);
    }

    // A finished backup of `udid` in the backup folder as `name`.
    BackupRecord writeBackup(const QString &name, const QString &udid, bool encrypted = false,
        const QString &productVersion = QStringLiteral("17.5"))
    {
        // Built at the first backup and used again for the later ones of the same test, so backups
        // that differ in UDID or encryption start from the same content.
        if (!content)
            content = std::make_unique<VirtualPhone::BackupContent>(VirtualPhone::defaultProfile());
        VirtualPhone::BackupFolderOptions options;
        options.productVersion = productVersion;
        const QString folder = backups.filePath(name);
        // A function that returns a value cannot use ASSERT, so a failed write is recorded here
        // and the test goes on with the record.
        EXPECT_TRUE(VirtualPhone::writeBackupFolder(
            *content, folder, udid, encrypted ? std::optional(password) : std::nullopt, options));
        // Filled in by hand because the fake scan never reads the folder. Fields not set here,
        // such as the device name and the size, keep their defaults.
        BackupRecord record;
        record.id = name;
        record.udid = udid;
        record.path = folder;
        record.isEncrypted = encrypted;
        // A fixed date gives every backup the same starting point; the breakdown test adds a day
        // to it to stand for a newer backup in the same folder.
        record.date = QivoTest::utc(2026, 12, 1);
        return record;
    }

    QTemporaryDir backups;
    std::unique_ptr<VirtualPhone::BackupContent> content;
    Qivo::ManualClock clock;
    // Success unless a test replaces it before it starts the restore.
    EngineResult engineResult = EngineResult::succeeded();
    EngineRequest engineRequest;
    int engineRuns = 0;
    int scans = 0;
    // Declared last and therefore destroyed first, while the folder, the clock and the counters
    // that its dependencies refer to still exist.
    std::unique_ptr<BackupService> service;
};

// ---- Restore blockers ----

TEST(RestoreVersions, DigitRunsCompareByValue)
{
    EXPECT_GT(BackupService::compareVersions(u"18.0", u"17.6.1"), 0);
    // The runs 10 and 2 compare as numbers. Compared as text, "17.10" would come before "17.2",
    // since 1 sorts before 2.
    EXPECT_GT(BackupService::compareVersions(u"17.10", u"17.2"), 0);
    EXPECT_LT(BackupService::compareVersions(u"17.2", u"17.10"), 0);
    // With equal leading runs the version that has more of them is the newer: 17.5 comes before
    // 17.5.1.
    EXPECT_LT(BackupService::compareVersions(u"17.5", u"17.5.1"), 0);
    EXPECT_EQ(BackupService::compareVersions(u"17.5.1", u"17.5.1"), 0);
    // A leading zero has no weight: 05 and 5 are both the value five, so the versions are equal
    // and not merely ordered.
    EXPECT_EQ(BackupService::compareVersions(u"17.05", u"17.5"), 0);
}

// Fixes the order of the rules as well as each rule. The 17.10 case has Find My on too and must
// still answer NewerSystem, so the version is judged before Find My; only when the version passes,
// as 17.5 on a 17.6 phone does, may Find My be the answer.
TEST_F(StoredBackupsTest, RestoreBlockersTakeTheFirstRuleThatApplies)
{
    using Kind = BackupService::RestoreBlockerKind;
    using Blocker = BackupService::RestoreBlocker;
    struct Case
    {
        const char *name;
        QString backupVersion;
        QString phoneVersion;
        bool findMy;
        // Empty when the restore may go ahead. FindMyOn carries no text, while NewerSystem carries
        // the backup's version and not the phone's.
        std::optional<Blocker> expected;
    };
    const Case cases[] = {
        { "newer major", QStringLiteral("18.0"), QStringLiteral("17.6.1"), false,
            Blocker { Kind::NewerSystem, QStringLiteral("18.0") } },
        { "newer minor by value", QStringLiteral("17.10"), QStringLiteral("17.2"), true,
            Blocker { Kind::NewerSystem, QStringLiteral("17.10") } },
        { "older by value", QStringLiteral("17.2"), QStringLiteral("17.10"), false, std::nullopt },
        { "equal", QStringLiteral("17.6.1"), QStringLiteral("17.6.1"), false, std::nullopt },
        { "find my", QStringLiteral("17.5"), QStringLiteral("17.6"), true, Blocker { Kind::FindMyOn, QString() } },
    };
    // Numbers the folders case0, case1 and so on, so each case reads the version written for it
    // and nothing left by the one before.
    int index = 0;
    for (const Case &c : cases) {
        const BackupRecord record
            = writeBackup(QStringLiteral("case%1").arg(index++), phoneUdid, false, c.backupVersion);
        QString askedFor;
        const auto findMy = [&](const QString &udid) {
            askedFor = udid;
            return c.findMy;
        };
        EXPECT_EQ(BackupService::restoreBlocker(record, phoneUdid, c.phoneVersion, findMy), c.expected) << c.name;
    }

    // No version at all: not blocked for it; an incomplete folder wins over Find My.
    const BackupRecord unversioned = writeBackup(QStringLiteral("unversioned"), phoneUdid);
    // Writes a fresh Info.plist without the version entry. The phone's version below is 1.0, older
    // than any backup version used here, so a version taken from anywhere else would block the
    // restore.
    QVariantMap info = QivoTest::infoPlist(phoneUdid);
    info.remove(QStringLiteral("Product Version"));
    QivoTest::writePlist(unversioned.path + QStringLiteral("/Info.plist"), info);
    EXPECT_EQ(
        BackupService::restoreBlocker(unversioned, phoneUdid, QStringLiteral("1.0"), [](auto &) { return false; }),
        std::nullopt);
    // Removing Status.plist is enough to make the folder incomplete. The callback now says Find My
    // is on, so two rules apply at once and the answer shows which is judged first.
    ASSERT_TRUE(QFile::remove(unversioned.path + QStringLiteral("/Status.plist")));
    EXPECT_EQ(BackupService::restoreBlocker(unversioned, phoneUdid, QStringLiteral("99"), [](auto &) { return true; }),
        (Blocker { Kind::Incomplete, QString() }));
}

// ---- The restore run ----

TEST_F(StoredBackupsTest, RestoringItsOwnBackupRunsTheEngineWithTheRestoreArguments)
{
    // The future of startRestore says whether the password must be asked for again, not whether
    // the restore worked. It is true for a missing or wrong password and false for success,
    // failure and cancellation alike, so the tests read the outcome from the phase.
    const BackupRecord record = writeBackup(phoneUdid, phoneUdid);
    // A password for a plain backup is not handed to the engine.
    EXPECT_FALSE(await(service->startRestore(record, phoneUdid, QStringLiteral("Ada"), password, [] { return true; })));
    // Compared as a whole, so a field filled in by mistake fails as well. The directory handed
    // over is the folder that holds the backups, not the record's own path.
    EXPECT_EQ(engineRequest,
        (EngineRequest { BACKUP_ENGINE_RESTORE,
            BACKUP_ENGINE_RESTORE_SYSTEM_FILES | BACKUP_ENGINE_RESTORE_SETTINGS | BACKUP_ENGINE_RESTORE_REMOVE_ITEMS,
            phoneUdid, false, backups.path(), phoneUdid, {}, {} }));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_EQ(service->operation(), BackupService::Operation::Restore);
    EXPECT_EQ(service->restoreTargetName(), QStringLiteral("Ada"));
    // The fake engine reports no progress, so the service itself sets the full share when the run
    // succeeds.
    EXPECT_EQ(service->progress(), 1.0);
    // A restore leaves the stored backups as they were, so no rescan is expected.
    EXPECT_EQ(scans, 0);
}

// The backup's UDID differs from the target's, which selects the move texts. The password reaches
// the engine here because the backup is encrypted; for a plain one it is dropped.
TEST_F(StoredBackupsTest, AnotherPhonesEncryptedBackupMovesWithItsPassword)
{
    const BackupRecord record = writeBackup(otherUdid, otherUdid, true);
    EXPECT_FALSE(await(service->startRestore(record, phoneUdid, QStringLiteral("Ada"), password, [] { return true; })));
    EXPECT_EQ(engineRequest.password, password);
    EXPECT_EQ(engineRequest.command, BACKUP_ENGINE_RESTORE);
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.move.complete"), localized(u"restore.move.completeDetail") }));
}

// Runs one service through several restores in a row, so each must also start properly from the
// phase the last one left, be it idle or failed. engineRuns stays 0 until the first restore that
// gets past every step before the engine.
TEST_F(StoredBackupsTest, RestoreOutcomesBeforeAndAfterTheEngine)
{
    const BackupRecord encrypted = writeBackup(otherUdid, otherUdid, true);
    const BackupRecord plain = writeBackup(phoneUdid, phoneUdid);
    const auto connected = [] { return true; };

    // No password or a wrong one: ask again, nothing ran.
    EXPECT_TRUE(await(service->startRestore(encrypted, phoneUdid, QStringLiteral("Ada"), std::nullopt, connected)));
    // Asking again is not a failure: the phase goes back to idle, so no error is shown beside the
    // password prompt.
    EXPECT_EQ(service->phase(), OperationPhase::idle());
    EXPECT_TRUE(
        await(service->startRestore(encrypted, phoneUdid, QStringLiteral("Ada"), QStringLiteral("wrong"), connected)));
    EXPECT_EQ(engineRuns, 0);

    // The phone went away during the pre-flight.
    bool present = true;
    // Answers true once and false from then on. The service must therefore ask a second time
    // before it starts the engine; a single question at the start would let the run through and
    // engineRuns would become 1.
    EXPECT_FALSE(await(service->startRestore(plain, phoneUdid, QStringLiteral("Ada"), std::nullopt, [&present] {
        const bool was = present;
        present = false;
        return was;
    })));
    EXPECT_EQ(service->phase(), OperationPhase::idle());
    EXPECT_EQ(engineRuns, 0);

    // Cancelled while the archive was checked: back to idle, the engine never runs.
    EXPECT_FALSE(await(service->startRestore(plain, phoneUdid, QStringLiteral("Ada"), std::nullopt, [this] {
        // The callback serves as a hook into the run: it asks for the cancel only once the phase
        // is running. It still answers true, so the idle phase below comes from the cancel and not
        // from a lost phone.
        if (service->phase().isRunning())
            service->setCancelRequested(true);
        return true;
    })));
    EXPECT_EQ(service->phase(), OperationPhase::idle());
    EXPECT_EQ(engineRuns, 0);

    // A UDID that cannot name a folder forms no request.
    EXPECT_FALSE(await(
        service->startRestore(plain, QStringLiteral("../../etc"), QStringLiteral("Ada"), std::nullopt, connected)));
    // Unlike a lost phone or a cancel, this ends as failed, since the run could not be formed at
    // all.
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.failed")));
    EXPECT_EQ(engineRuns, 0);

    // A full disk on the phone's side has no destination folder to name.
    engineResult = EngineResult::phoneError(105, QStringLiteral("ErrorCode 105: No space left"));
    EXPECT_FALSE(await(service->startRestore(plain, phoneUdid, QStringLiteral("Ada"), std::nullopt, connected)));
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.diskFullPlain")));
    // The first restore here to reach the engine; the five before it ended earlier.
    EXPECT_EQ(engineRuns, 1);

    // Incomplete: failed without opening anything.
    ASSERT_TRUE(QFile::remove(plain.path + QStringLiteral("/Status.plist")));
    EXPECT_FALSE(await(service->startRestore(plain, phoneUdid, QStringLiteral("Ada"), std::nullopt, connected)));
    // engineResult still holds the full-disk error, so this text shows that the folder was judged
    // first and no engine answer was used.
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"restore.blocked.incomplete")));
}

TEST_F(StoredBackupsTest, ARestoreDuringMaintenanceDoesNothing)
{
    const BackupRecord plain = writeBackup(phoneUdid, phoneUdid);
    service->setMaintainingBackup(true);
    EXPECT_FALSE(
        await(service->startRestore(plain, phoneUdid, QStringLiteral("Ada"), std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(), OperationPhase::idle());
    // Still unset, so the refusal comes before the service records anything about the new restore.
    EXPECT_FALSE(service->restoreTargetName());
    EXPECT_EQ(engineRuns, 0);
}

// ---- Breakdowns ----

TEST_F(StoredBackupsTest, ABreakdownIsComputedOncePerKey)
{
    const BackupRecord record = writeBackup(phoneUdid, phoneUdid);
    // The second call finds the first load under way and joins it: the count below is 1, not 2.
    service->loadBreakdown(record);
    service->loadBreakdown(record);
    EXPECT_EQ(service->breakdownsRequested(), 1);
    // No events have run on this thread since the calls, so the load still shows as under way
    // however fast the worker was.
    EXPECT_TRUE(service->isBreakdownLoading(record));
    EXPECT_FALSE(service->breakdown(record));

    // The result is taken up on this thread, so events have to be run between two looks at the
    // loading state.
    for (int round = 0; round < 200000 && service->isBreakdownLoading(record); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(service->breakdown(record));
    // Opens the same backup apart from the service and sizes it directly, so the cached figures
    // are compared with an independent reading.
    const BackupArchive::Opened opened = BackupArchive::open(record, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BackupArchive>>(opened));
    const auto direct = std::get<0>(opened)->breakdown().result();
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(service->breakdown(record)->bytes, direct.value());
    EXPECT_GT(service->breakdown(record)->total(), 0);

    service->loadBreakdown(record);
    EXPECT_EQ(service->breakdownsRequested(), 1);

    // A new backup in the same folder has a new key.
    BackupRecord newer = record;
    // Only the date changes while the path stays the same, so the date has to be part of the key.
    newer.date = record.date.addDays(1);
    // While a run is under way a load is not started: the count stays at 1. Once the phase is idle
    // the same call raises it to 2.
    service->setPhase(OperationPhase::running());
    service->loadBreakdown(newer);
    EXPECT_EQ(service->breakdownsRequested(), 1);
    service->setPhase(OperationPhase::idle());
    service->loadBreakdown(newer);
    EXPECT_EQ(service->breakdownsRequested(), 2);
    for (int round = 0; round < 200000 && service->isBreakdownLoading(newer); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(service->breakdown(newer));
}

TEST_F(StoredBackupsTest, EncryptedBackupsAreSizedFromTheBrowsersArchiveAndFailuresRetry)
{
    const BackupRecord encrypted = writeBackup(otherUdid, otherUdid, true);
    // An encrypted backup cannot be opened without its password, and loadBreakdown is given none,
    // so nothing is requested. The sizes come only through an archive that is already open.
    service->loadBreakdown(encrypted);
    EXPECT_EQ(service->breakdownsRequested(), 0);
    const BackupArchive::Opened opened = BackupArchive::open(encrypted, password);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BackupArchive>>(opened));
    const std::shared_ptr<BackupArchive> archive = std::get<0>(opened);
    service->loadBreakdownFromArchive(encrypted, archive);
    for (int round = 0; round < 200000 && service->isBreakdownLoading(encrypted); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(service->breakdown(encrypted));
    EXPECT_GT(service->breakdown(encrypted)->total(), 0);
    // The browser's archive stays open for the browser.
    EXPECT_TRUE(archive->breakdown().result().ok());

    // No folder exists at this path, so the load is started and then fails.
    BackupRecord missing;
    missing.path = backups.filePath(QStringLiteral("gone"));
    service->loadBreakdown(missing);
    for (int round = 0; round < 200000 && service->isBreakdownLoading(missing); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(service->breakdown(missing));
    // A failure is not cached as an answer: the next call starts a new load and the count goes up
    // by one. A successful load, by contrast, answers later calls without a new request.
    const int before = service->breakdownsRequested();
    service->loadBreakdown(missing);
    EXPECT_EQ(service->breakdownsRequested(), before + 1);
    for (int round = 0; round < 200000 && service->isBreakdownLoading(missing); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// ---- Check and preserve ----

TEST_F(StoredBackupsTest, CheckAnswersPassedFailedOrRefusedWithItsCause)
{
    const BackupRecord plain = writeBackup(phoneUdid, phoneUdid);
    const BackupRecord encrypted = writeBackup(otherUdid, otherUdid, true);
    using Result = BackupService::CheckResult;
    using Cause = BackupService::CheckOutcome::Cause;
    // Status and cause are compared as a pair, so a right status with a wrong cause fails too.
    const auto outcome = [](Result status, Cause cause) { return std::pair(status, cause); };
    const auto answer = [](const BackupService::CheckOutcome &got) { return std::pair(got.status, got.cause); };

    // Without the hold, the first check could finish before the second is started, and the second
    // would then pass instead of being refused.
    LongJobsHeld held;
    QFuture<BackupService::CheckOutcome> first = service->checkBackup(plain, std::nullopt);
    // Set within the call itself, before any event runs, which is what lets the next call be
    // refused at once.
    EXPECT_TRUE(service->maintainingBackup());
    // A second maintenance while one runs is refused, not failed.
    EXPECT_EQ(await(service->checkBackup(plain, std::nullopt)).status, Result::Refused);
    // Has to come before the wait for the first check, which cannot begin while every long-job
    // thread is held.
    held.release();
    const BackupService::CheckOutcome passed = await(first);
    EXPECT_EQ(answer(passed), outcome(Result::Passed, Cause::None));
    EXPECT_GT(passed.report.files, 0);
    EXPECT_FALSE(passed.encrypted);
    EXPECT_FALSE(service->maintainingBackup());

    // The progress reaches this thread, the last of it with every file.
    QList<std::pair<int, int>> heard;
    // Compared inside the callback. The list it fills has no lock, so the callback must run on the
    // test's own thread.
    const QThread *const mainThread = QThread::currentThread();
    const BackupService::CheckOutcome decrypted
        = await(service->checkBackup(encrypted, password, [&heard, mainThread](int checked, int total) {
              EXPECT_EQ(QThread::currentThread(), mainThread);
              heard.append({ checked, total });
          }));
    EXPECT_EQ(answer(decrypted), outcome(Result::Passed, Cause::None));
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_EQ(heard.last(), std::make_pair(decrypted.report.files, decrypted.report.files));
    EXPECT_TRUE(decrypted.encrypted);
    // Each file was decrypted during the check, not just found on disk.
    EXPECT_EQ(decrypted.report.decrypted, decrypted.report.files);
    // A check without the needed password ends as failed with WrongPassword, where a restore would
    // go back to idle and ask again.
    EXPECT_EQ(
        answer(await(service->checkBackup(encrypted, std::nullopt))), outcome(Result::Failed, Cause::WrongPassword));
    EXPECT_EQ(answer(await(service->checkBackup(encrypted, QStringLiteral("wrong")))),
        outcome(Result::Failed, Cause::WrongPassword));

    // A running operation refuses a check just as maintenance does, and the refused check must not
    // leave the maintenance flag set.
    service->setPhase(OperationPhase::running());
    EXPECT_EQ(await(service->checkBackup(plain, std::nullopt)).status, Result::Refused);
    EXPECT_FALSE(service->maintainingBackup());
    service->setPhase(OperationPhase::idle());

    // A stored file gone missing fails verification.
    QDir dir(plain.path);
    // Goes to the first subfolder that holds a file and removes one file only, which is why
    // exactly one failure is expected in the report.
    bool removedOne = false;
    for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QStringList files = QDir(dir.filePath(sub)).entryList(QDir::Files);
        if (!files.isEmpty()) {
            removedOne = QFile::remove(dir.filePath(sub + u'/' + files.first()));
            break;
        }
    }
    ASSERT_TRUE(removedOne);
    const BackupService::CheckOutcome damaged = await(service->checkBackup(plain, std::nullopt));
    EXPECT_EQ(answer(damaged), outcome(Result::Failed, Cause::Damaged));
    ASSERT_EQ(damaged.report.failures.size(), 1);
    EXPECT_EQ(damaged.report.failures.first().problem, BackupCheckReport::Problem::Missing);
    // The stored file is still missing, yet the answer is now Incomplete: whether the folder is
    // complete is judged before its files.
    ASSERT_TRUE(QFile::remove(plain.path + QStringLiteral("/Status.plist")));
    EXPECT_EQ(answer(await(service->checkBackup(plain, std::nullopt))), outcome(Result::Failed, Cause::Incomplete));
}

// Manifest.db damaged in every way a disk or a cut-off copy damages a file:
// a byte flipped anywhere, a page zeroed, the file cut short. The check
// never says the backup could not be opened or read: SQLite's corrupt and
// not-a-database results are its finding. A flip in bytes nobody reads may
// pass; whatever fails is damage. Manifest.db deleted is said to be missing.
TEST_F(StoredBackupsTest, ADamagedManifestIsReportedAsDamagedNeverAsUnreadable)
{
    using Result = BackupService::CheckResult;
    using Cause = BackupService::CheckOutcome::Cause;
    const BackupRecord plain = writeBackup(phoneUdid, phoneUdid);
    const QString database = plain.path + QStringLiteral("/Manifest.db");
    QFile original(database);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray sound = original.readAll();
    original.close();
    ASSERT_GT(sound.size(), 4096);
    // SQLite keeps its page size in bytes 16 and 17 of the file, high byte first: 0x10 and 0x00
    // give 16 * 256 = 4096. The casts to quint8 keep a byte of 0x80 or more from turning negative
    // where char is signed.
    const qsizetype pageSize = qsizetype((quint8(sound.at(16)) << 8) | quint8(sound.at(17)));
    ASSERT_GT(pageSize, 0);
    const qsizetype pages = sound.size() / pageSize;

    struct Damage
    {
        QString name;
        QByteArray bytes;
        // Set where SQLite cannot read past the damage: the 16-byte signature at the start, the
        // page type at byte 100 just after the header, a lost first page, or a file cut short.
        // Elsewhere a flip may land in unused bytes, so the check may pass.
        bool listUnsound; // SQLite must find it
    };
    std::vector<Damage> damages;
    const auto flipped = [&](qsizetype at) {
        QByteArray bytes = sound;
        // An exclusive or with a value other than zero changes the byte whatever it held, so no
        // damage in the list is by chance the sound file.
        bytes[at] = char(bytes.at(at) ^ 0x5A);
        return bytes;
    };
    // The header's fields, then a spread of offsets through every page.
    for (const qsizetype at : { 0, 5, 16, 18, 28, 56, 96, 100, 101, 103 })
        damages.push_back({ QStringLiteral("header byte %1 flipped").arg(at), flipped(at), at < 16 || at == 100 });
    // SQLite's page sizes are powers of two and 211 is odd, so the offsets fall at different
    // places in successive pages. With pages of 4096 bytes, about 19 flips hit each page, shifted
    // from one page to the next.
    for (qsizetype at = pageSize; at < sound.size(); at += 211)
        damages.push_back({ QStringLiteral("byte %1 flipped").arg(at), flipped(at), false });
    for (qsizetype page = 0; page < pages; ++page) {
        QByteArray bytes = sound;
        // Counts pages from 0 while the name counts from 1: page 0 covers bytes 0 up to pageSize
        // and is reported as "page 1 zeroed". That page holds the header, so its loss must be
        // found.
        std::fill(bytes.begin() + page * pageSize, bytes.begin() + (page + 1) * pageSize, '\0');
        damages.push_back({ QStringLiteral("page %1 zeroed").arg(page + 1), bytes, page == 0 });
    }
    damages.push_back({ QStringLiteral("cut in half"), sound.left(sound.size() / 2), true });
    damages.push_back({ QStringLiteral("cut to its first page"), sound.left(pageSize), true });
    // The SQLite header is 100 bytes long, so 60 bytes leave even that unfinished.
    damages.push_back({ QStringLiteral("cut inside its header"), sound.left(60), true });
    damages.push_back({ QStringLiteral("garbage"), QByteArray(sound.size(), '\x7f'), true });

    // Damage that passes is skipped below, so this count keeps the test from succeeding when the
    // check notices nothing at all.
    int found = 0;
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name.toStdString());
        // Each entry was made from the sound bytes and replaces the whole file, so damage does not
        // add up from one round to the next.
        QivoTest::writeFile(database, damage.bytes);
        const BackupService::CheckOutcome got = await(service->checkBackup(plain, std::nullopt));
        EXPECT_NE(got.cause, Cause::Unopenable);
        EXPECT_NE(got.cause, Cause::Incomplete);
        if (damage.listUnsound) {
            EXPECT_EQ(got.status, Result::Failed);
            EXPECT_FALSE(got.report.databaseSound);
        }
        if (got.status == Result::Passed)
            continue;
        ++found;
        EXPECT_EQ(got.status, Result::Failed);
        EXPECT_EQ(got.cause, Cause::Damaged);
    }
    EXPECT_GT(found, 0);

    // A deleted database has a cause of its own, apart from both Damaged and the Incomplete that a
    // missing Status.plist gives.
    ASSERT_TRUE(QFile::remove(database));
    const BackupService::CheckOutcome missing = await(service->checkBackup(plain, std::nullopt));
    EXPECT_EQ(std::pair(missing.status, missing.cause), std::pair(Result::Failed, Cause::ManifestMissing));
}

TEST_F(StoredBackupsTest, PreserveMakesAKeptCopyAndRescansEitherWay)
{
    const BackupRecord plain = writeBackup(phoneUdid, phoneUdid);
    using Result = BackupService::CheckResult;

    const BackupService::PreserveResult made = await(service->preserveBackup(plain));
    ASSERT_EQ(made.status, Result::Passed);
    ASSERT_TRUE(made.folder);
    // The name starts with the phone's UDID and a dash and must not contain "auto", which sets a
    // copy kept on request apart from an automatic one.
    EXPECT_TRUE(QFileInfo(*made.folder).fileName().startsWith(phoneUdid + u'-'));
    EXPECT_FALSE(QFileInfo(*made.folder).fileName().contains(QStringLiteral("auto")));
    EXPECT_TRUE(BackupIntegrity::isComplete(*made.folder));
    EXPECT_EQ(scans, 1);
    EXPECT_FALSE(service->maintainingBackup());

    service->setMaintainingBackup(true);
    EXPECT_EQ(await(service->preserveBackup(plain)), (BackupService::PreserveResult { Result::Refused, std::nullopt }));
    EXPECT_EQ(scans, 1);
    // The test set the flag by hand and the refused call leaves it alone, so the test has to clear
    // it before the next attempt.
    service->setMaintainingBackup(false);

    // An incomplete backup is not copied: the result is Failed with no folder. The rescan still
    // happens, which takes the count from 1 to 2, while the refused call before it caused none.
    ASSERT_TRUE(QFile::remove(plain.path + QStringLiteral("/Status.plist")));
    EXPECT_EQ(await(service->preserveBackup(plain)), (BackupService::PreserveResult { Result::Failed, std::nullopt }));
    EXPECT_EQ(scans, 2);
    EXPECT_FALSE(service->maintainingBackup());
}

// ---- Delete ----

TEST_F(StoredBackupsTest, DeleteReportsDeletedPartlyDeletedOrFailed)
{
    using Result = BackupService::DeleteResult;
    const BackupRecord own = writeBackup(phoneUdid, phoneUdid);
    // The same phone's UDID under a different folder name, so deleting one of the two must go by
    // the folder and not by the UDID.
    const BackupRecord copy = writeBackup(phoneUdid + QStringLiteral("-20261201-100000-ABCDEF12"), phoneUdid);
    service->setExistingBackups({ own, copy });

    // One stored file cannot be removed: everything else goes, Info.plist stays.
    QString stuck;
    // Picks the first stored file it is asked to remove that is neither a .plist nor a .db, and
    // refuses that path from then on. All other paths are really removed. The test reads stuck
    // only after the deletion has ended.
    service->removePath = [&stuck](const QString &path) {
        if (stuck.isEmpty() && path.contains(u'/') && QFileInfo(path).isFile()
            && !path.endsWith(QStringLiteral(".plist")) && !path.endsWith(QStringLiteral(".db")))
            stuck = path;
        return path == stuck ? false : BackupService::removeOnePath(path);
    };
    QFuture<Result> partly = service->deleteBackup(own);
    // The record leaves the list as soon as the deletion starts, before any file is known to be
    // gone; the scan afterwards brings the list in line with the disk.
    EXPECT_EQ(service->existingBackups(), QList<BackupRecord> { copy });
    EXPECT_TRUE(service->maintainingBackup());
    EXPECT_EQ(await(partly), Result::PartlyDeleted);
    EXPECT_FALSE(service->maintainingBackup());
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(QFileInfo::exists(stuck));
    // The database is gone but Info.plist is kept, so what remains can still be listed and deleted
    // a second time.
    EXPECT_FALSE(QFileInfo::exists(own.path + QStringLiteral("/Manifest.db")));
    EXPECT_TRUE(BackupIntegrity::readMetadata(own.path)); // still lists

    // Deleted again once the file can go; the preserved copy stays.
    service->removePath = &BackupService::removeOnePath;
    EXPECT_EQ(await(service->deleteBackup(own)), Result::Deleted);
    EXPECT_FALSE(QFileInfo::exists(own.path));
    EXPECT_TRUE(BackupIntegrity::isComplete(copy.path));

    // A folder gone by hand, or one that holds no backup's files, is failed
    // and untouched; a damaged backup (its Info.plist no property list) is
    // deleted as any other.
    EXPECT_EQ(await(service->deleteBackup(own)), Result::Failed);
    const QString notABackup = QFileInfo(copy.path).path() + QStringLiteral("/Holiday");
    QivoTest::writeFile(notABackup + QStringLiteral("/notes.txt"), QByteArrayLiteral("kept"));
    // Everything but the path belongs to a real backup, so the refusal can only come from what the
    // folder holds.
    BackupRecord stranger = copy;
    stranger.path = notABackup;
    EXPECT_EQ(await(service->deleteBackup(stranger)), Result::Failed);
    EXPECT_TRUE(QFileInfo::exists(notABackup + QStringLiteral("/notes.txt")));
    QivoTest::writeFile(copy.path + QStringLiteral("/Info.plist"), QByteArrayLiteral("not a plist"));
    EXPECT_EQ(await(service->deleteBackup(copy)), Result::Deleted);
    EXPECT_FALSE(QFileInfo::exists(copy.path));

    // A record whose folder has become a symbolic link is failed, and the
    // backup it leads to stays whole.
    const BackupRecord third = writeBackup(otherUdid, otherUdid);
    // Differs from the real record only in its path, a link beside the backup. Following the link
    // would delete the backup it leads to.
    BackupRecord linked = third;
    linked.path = QFileInfo(third.path).dir().filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(third.path, linked.path));
    EXPECT_EQ(await(service->deleteBackup(linked)), Result::Failed);
    EXPECT_TRUE(BackupIntegrity::isComplete(third.path));
    // Removes the link itself, not the folder behind it, which the last step still needs.
    QFile::remove(linked.path);

    // Refused while a run is under way: the list and the disk stay.
    service->setExistingBackups({ third });
    service->setPhase(OperationPhase::running());
    EXPECT_EQ(await(service->deleteBackup(third)), Result::Refused);
    // The record is still listed, so the refusal comes before the step that takes it out of the
    // list when a deletion is accepted.
    EXPECT_EQ(service->existingBackups(), QList<BackupRecord> { third });
    EXPECT_TRUE(QFileInfo::exists(third.path));
    EXPECT_FALSE(service->maintainingBackup());
}

} // namespace
