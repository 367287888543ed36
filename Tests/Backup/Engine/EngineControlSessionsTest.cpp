// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's sync lock, its lockdown sessions and a cancel from the phone
// or from the caller, against the virtual phone, end to end.

#include "EngineControlFixture.h"

using namespace VirtualPhone;
using namespace QivoTest;
using namespace EngineControlTesting;

// ---------------------------------------------------------------------------
// Sync lock

TEST(EngineControlSyncLock, BusyLockGivesUpAfterFiftyTries)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    ASSERT_TRUE(phone.holdSyncLock(true));
    QTemporaryDir folder;

    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "ERROR: timeout while locking for sync"));
    EXPECT_EQ(EngineWaits::taken(), std::vector<unsigned>(50, 200));
    EXPECT_EQ(postedNotifications(phone, 2), syncNotifications.mid(0, 2));
    // Nothing of the backup happened: no request, no Info.plist.
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Backup")), 0);
    EXPECT_TRUE(filesBelow(folder.path()).isEmpty()) << qPrintable(filesBelow(folder.path()).join(QLatin1Char(' ')));
}

TEST(EngineControlSyncLock, BackupTakesAndReleasesTheLockBetweenItsNotifications)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    QTemporaryDir folder;

    const EngineResult first = runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(first.result, 0) << qPrintable(first.output);
    EXPECT_EQ(postedNotifications(phone, syncNotifications.size()), syncNotifications);
    for (const unsigned wait : EngineWaits::taken())
        EXPECT_NE(wait, 200u) << "the free lock was waited for";

    // Released: the phone can take it, and the next backup can again.
    EXPECT_TRUE(phone.holdSyncLock(true));
    EXPECT_TRUE(phone.holdSyncLock(false));
    const EngineResult second = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(second.result, 0) << qPrintable(second.output);
    EXPECT_TRUE(printed(second, "Backup Successful."));
    EXPECT_EQ(postedNotifications(phone, 2 * syncNotifications.size()), syncNotifications + syncNotifications);
}

TEST(EngineControlSyncLock, LockFreedDuringTheRetriesIsTaken)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    ASSERT_TRUE(phone.holdSyncLock(true));
    QTemporaryDir folder;

    int lockWaits = 0;
    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() }, [&](unsigned wait) {
        if (wait == 200 && ++lockWaits == 3)
            phone.holdSyncLock(false);
    });
    EXPECT_EQ(run.result, 0) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "Backup Successful."));
    EXPECT_EQ(lockWaits, 3);
    EXPECT_EQ(postedNotifications(phone, syncNotifications.size()), syncNotifications);
}

// ---------------------------------------------------------------------------
// Lockdown sessions and the notification client

int sessionsStarted(const Phone &phone)
{
    return countOf(phone, QLatin1String(Services::lockdown), QStringLiteral("StartSession"));
}

// The library sleeps in every session's TLS start: a backup opens the
// set-up's session and one that the sync notifications, the Info.plist's
// reads and service starts and the closing notification share.
TEST(EngineControlSessions, ABackupOpensTwoLockdownSessions)
{
    struct Case
    {
        const char *name;
        bool lockBusy;
        int sessions;
        QStringList posted;
    };
    const Case cases[] = {
        { "backup", false, 2, syncNotifications },
        // Without the lock no Info.plist is made and nothing closes the sync.
        { "busy sync lock", true, 2, syncNotifications.mid(0, 2) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(quickProfile());
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        if (c.lockBusy) {
            ASSERT_TRUE(phone.holdSyncLock(true));
        }
        QTemporaryDir folder;
        const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
        EXPECT_EQ(run.result, c.lockBusy ? -1 : 0) << qPrintable(run.output);
        EXPECT_EQ(sessionsStarted(phone), c.sessions);
        // The run's times count the same sessions, and its parts, each
        // counted apart, add up to no more than the whole run.
        const backup_engine_times &t = run.times;
        EXPECT_EQ(t.sessions_opened, unsigned(c.sessions));
        EXPECT_GT(t.sessions, 0.0);
        const double parts = t.sessions + t.services + t.notifications + t.info_plist + t.loop_waiting + t.loop_files
            + t.loop_status + t.teardown;
        EXPECT_LE(parts, t.total + 1e-6);
        EXPECT_GT(t.total, 0.0);
        EXPECT_EQ(postedNotifications(phone, c.posted.size()), c.posted);
        if (!c.lockBusy) {
            // The Info.plist's services started on the shared session.
            const QVariantMap info = readPlist(folder.filePath(phone.udid() + QStringLiteral("/Info.plist")));
            EXPECT_FALSE(info.value(QStringLiteral("Installed Applications")).toList().isEmpty());
            EXPECT_FALSE(info.value(QStringLiteral("Applications")).toMap().isEmpty());
        }
        engine_wait_for_released_observers();
    }
}

// Holds the worker that frees a run's notification client until opened.
class HeldRelease
{
public:
    HeldRelease()
    {
        // Clients that earlier tests let go are freed first, never held here.
        engine_wait_for_released_observers();
        held() = this;
        engine_before_observer_free = &HeldRelease::wait;
    }
    ~HeldRelease()
    {
        open();
        engine_wait_for_released_observers();
        engine_before_observer_free = nullptr;
        held() = nullptr;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    static HeldRelease *&held()
    {
        static HeldRelease *current = nullptr;
        return current;
    }
    static void wait()
    {
        HeldRelease *self = held();
        std::unique_lock lock(self->m_mutex);
        self->m_changed.wait(lock, [self] { return self->m_open; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// The library joins its notification thread when the client is freed, which
// sleeps a second after every half-second look at the phone: the run hands
// the client to a worker and ends without that wait; a notification that
// arrives after the run reaches no run, and the client is still freed.
TEST(EngineControlSessions, TheRunEndsBeforeItsNotificationClientIsFreed)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    const QString notifications = QLatin1String(Services::notification);
    QTemporaryDir folder;
    HeldRelease release;

    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(run.result, 0) << qPrintable(run.output);
    // Each posted notification's client has shut down; the observer's has not.
    EXPECT_EQ(countOf(phone, notifications, QStringLiteral("Shutdown")), 4);
    phone.postNotification(QStringLiteral("com.apple.itunes-client.syncCancelRequest"));

    release.open();
    engine_wait_for_released_observers();
    EXPECT_EQ(countOf(phone, notifications, QStringLiteral("Shutdown")), 5);
    EXPECT_EQ(engine_shared()->cancel_flag.load(), 0) << "a notification after the run cancelled nothing";
    const EngineResult next = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(next.result, 0) << qPrintable(next.output);
    EXPECT_FALSE(next.output.contains(QLatin1String("User has cancelled"))) << qPrintable(next.output);
}

// A phone unplugged mid-backup: the run ends as a lost connection, its
// notification client and phone handle are still let go, and the phone
// plugged in again backs up.
TEST(EngineControlSessions, APhoneUnpluggedMidRunStillLetsItsClientGo)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    phone.stallBackupBeforeFile(2);
    QTemporaryDir folder;

    EngineThread engine({ QStringLiteral("backup"), folder.path() });
    ASSERT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    phone.detach();
    phone.releaseBackupStall();
    const EngineResult run = engine.result();
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_FALSE(run.output.contains(QLatin1String("Backup Successful.")));
    engine_wait_for_released_observers();
    // The loop stopped itself with the cancel flag; the runner clears it before a run.
    backup_engine_reset_cancel();

    phone.attach(Transport::Usb);
    const EngineResult again = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(again.result, 0) << qPrintable(again.output);
    engine_wait_for_released_observers();
}

// The shared session is held across the loop for the closing notification:
// a phone that drops it meanwhile (and every other lockdown connection open
// then) gets the post on a fresh session, and the backup still succeeds.
TEST(EngineControlSessions, ASessionDroppedMidRunIsReplacedForTheClosingPost)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    phone.stallBackupBeforeFile(2);
    QTemporaryDir folder;

    EngineThread engine({ QStringLiteral("backup"), folder.path() });
    ASSERT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    EXPECT_EQ(sessionsStarted(phone), 2);
    phone.dropLockdownSessions();
    phone.releaseBackupStall();
    const EngineResult run = engine.result();
    EXPECT_EQ(run.result, 0) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "Backup Successful."));
    EXPECT_EQ(postedNotifications(phone, syncNotifications.size()), syncNotifications);
    EXPECT_EQ(sessionsStarted(phone), 3);
    engine_wait_for_released_observers();
}

// ---------------------------------------------------------------------------
// Cancel

// The phone's cancel arrives while files stream in: what was complete stays,
// the file in flight and everything after it is left out, nothing
// half-written or temporary remains.
TEST(EngineControlCancel, PhoneCancelMidUploadKeepsOnlyCompletedFiles)
{
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    // The client library relays notifications about once a second, so the
    // phone holds its next file back until the engine has taken the cancel
    // in, as a phone that stops sending after a cancel would.
    constexpr int cancelAfter = 3;
    phone.cancelBackupAfterFiles(cancelAfter);
    phone.stallBackupBeforeFile(cancelAfter);
    QTemporaryDir folder;
    FileReport report;

    EngineThread engine({ QStringLiteral("backup"), folder.path() });
    EXPECT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    EXPECT_TRUE(awaitRaised(engine_shared()->cancel_flag));
    phone.releaseBackupStall();
    const EngineResult run = engine.result();
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "User has cancelled the backup process on the device."));
    EXPECT_TRUE(printed(run, "Backup Aborted."));
    EXPECT_FALSE(run.output.contains(QLatin1String("Backup Successful.")));
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Cancel")), 1);

    // Status.plist ("new") came in a message of its own before the files;
    // at most the files before the cancel followed it.
    const QStringList reported = report.paths();
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.first(), phone.udid() + QStringLiteral("/Status.plist"));
    EXPECT_LE(reported.size(), 1 + cancelAfter);
    const std::map<QString, QByteArray> expected = phoneFiles(profile);
    const QString stored = folder.path() + QLatin1Char('/') + phone.udid();
    QSet<QString> expectedFiles { QStringLiteral("Info.plist"), QStringLiteral("Status.plist") };
    for (const QString &path : reported.mid(1)) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        const QString fileId = BackupContent::fileId(path.left(slash), path.mid(slash + 1));
        expectedFiles.insert(storedName(fileId));
        ASSERT_EQ(expected.count(fileId), 1u) << qPrintable(path);
        EXPECT_EQ(readFile(stored + QLatin1Char('/') + storedName(fileId)), expected.at(fileId)) << qPrintable(path);
    }
    for (const QString &file : filesBelow(folder.path()))
        EXPECT_TRUE(file.startsWith(phone.udid() + QLatin1Char('/'))) << qPrintable(file);
    const QStringList present = filesBelow(stored);
    EXPECT_EQ(QSet<QString>(present.cbegin(), present.cend()), expectedFiles)
        << qPrintable(present.join(QLatin1Char(' ')));
    EXPECT_EQ(readPlist(stored + QStringLiteral("/Status.plist")).value(QStringLiteral("SnapshotState")).toString(),
        QStringLiteral("new"));
}

// The caller cancels while the phone holds back a file: the engine answers
// the phone's transfer with a cancellation, and refuses to run again until
// the flag is reset.
TEST(EngineControlCancel, CallerCancelDuringAStallAbortsAndTheFlagStays)
{
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    constexpr int stallBefore = 3;
    phone.stallBackupBeforeFile(stallBefore);
    QTemporaryDir folder;
    FileReport report;

    EngineThread engine({ QStringLiteral("backup"), folder.path() });
    ASSERT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    // Status.plist and the files before the stall are in.
    report.awaitCount(1 + stallBefore);
    const qsizetype stalledAt = indexOf(phone, QStringLiteral("Stall"));
    backup_engine_request_cancel();
    phone.releaseBackupStall();
    const EngineResult run = engine.result();
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "Backup Aborted."));
    EXPECT_FALSE(run.output.contains(QLatin1String("User has cancelled")));

    // The phone heard the cancellation as the answer to its upload.
    ASSERT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Finished")));
    const QList<QVariantList> answers = statusResponses(phone, stalledAt);
    ASSERT_EQ(answers.size(), 1) << "the host's answer to the stalled upload";
    EXPECT_EQ(answers.first().value(0).toInt(), -1);
    // "Backup cancelled" between files, the system's text for ECANCELED within one.
    EXPECT_TRUE(QStringList({ QStringLiteral("Backup cancelled"), QString::fromLocal8Bit(strerror(ECANCELED)) })
                    .contains(answers.first().value(1).toString()))
        << qPrintable(answers.first().value(1).toString());

    // The files before the stall are kept whole, nothing else.
    const QStringList reported = report.paths();
    ASSERT_EQ(reported.size(), 1 + stallBefore);
    const QString stored = folder.path() + QLatin1Char('/') + phone.udid();
    QSet<QString> expectedFiles { QStringLiteral("Info.plist"), QStringLiteral("Status.plist") };
    const std::map<QString, QByteArray> expected = phoneFiles(profile);
    for (const QString &path : reported.mid(1)) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        const QString fileId = BackupContent::fileId(path.left(slash), path.mid(slash + 1));
        expectedFiles.insert(storedName(fileId));
        EXPECT_EQ(readFile(stored + QLatin1Char('/') + storedName(fileId)), expected.at(fileId)) << qPrintable(path);
    }
    const QStringList present = filesBelow(stored);
    EXPECT_EQ(QSet<QString>(present.cbegin(), present.cend()), expectedFiles)
        << qPrintable(present.join(QLatin1Char(' ')));

    // Refused while the flag stays raised: nothing printed, the phone not asked.
    const int hellos = countOf(phone, backupService, QStringLiteral("Hello"));
    const EngineResult refused = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.output, QString());
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Hello")), hellos);

    backup_engine_reset_cancel();
    const EngineResult again = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(again.result, 0) << qPrintable(again.output);
    EXPECT_TRUE(printed(again, "Backup Successful."));
}
