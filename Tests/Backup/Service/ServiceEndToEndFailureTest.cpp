// SPDX-License-Identifier: GPL-3.0-or-later
// The backup service end to end: a busy, cancelled, unplugged or refusing
// phone, and a host disk that is full.
#include "ServiceEndToEndFixture.h"

namespace ServiceEndToEnd {

// ---- Failures ----

TEST_F(ServiceEndToEndTest, ABusyPhoneIsAskedOnceMoreAfterThreeSeconds)
{
    phone().failBackupRequests(208);
    const QFuture<void> run = startBackup();
    while (engineRuns.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const EngineResult first = resultOf(engineRuns.first());
    EXPECT_FALSE(first.success);
    EXPECT_EQ(first.cause, EngineCause::PhoneError) << qPrintable(first.log);
    EXPECT_EQ(first.phoneCode, 208) << qPrintable(first.log);
    // The service takes in the engine's answer on the main thread, then waits.
    while (!service->isWaitingToRetry() && service->phase().isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_TRUE(service->isWaitingToRetry());

    // The second run waits for the clock, not for real time.
    const qint64 delay = std::chrono::duration_cast<std::chrono::milliseconds>(BackupService::busyRetryDelay).count();
    clock.advance(delay - 1);
    EXPECT_EQ(engineRuns.size(), 1);
    EXPECT_TRUE(service->phase().isRunning());
    clock.advance(1);
    EXPECT_EQ(engineRuns.size(), 2);
    waitFor(run);
    expectBackedUp();
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("Backup")), 2);
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
    EXPECT_EQ(ledger, QStringList { udid() });
}

TEST_F(ServiceEndToEndTest, TheUsersCancelAndTheStallWatchStopTheEngine)
{
    backUp();
    expectBackedUp();
    const Files first = snapshot(live());
    phone().setBackupFilesPerMessage(1);

    // The backup card's cancel while the phone holds the second of its two
    // changed files back; the engine stops once the phone goes on.
    changePhone(1);
    phone().stallBackupBeforeFile(1);
    QFuture<void> run = startBackup();
    ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), 1)));
    service->setCancelRequested(true);
    backup_engine_request_cancel();
    phone().releaseBackupStall();
    waitFor(run);
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.cancelled")));
    EXPECT_FALSE(service->stalled());

    // No change for more than 1800 s on the clock: the sampler stops the run.
    waitForScan();
    phone().stallBackupBeforeFile(1);
    run = startBackup();
    ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), 2)));
    const qint64 limit = std::chrono::duration_cast<std::chrono::milliseconds>(BackupService::stallLimit).count();
    const qint64 tick = std::chrono::duration_cast<std::chrono::milliseconds>(BackupService::sampleInterval).count();
    // The engine has taken the held file's message (its share, 100 %) and
    // waits for the file: from here on nothing changes.
    while (service->monitor()->read().progress < 100)
        std::this_thread::yield();
    clock.advance(tick);
    clock.advance(limit);
    EXPECT_FALSE(service->stalled()) << "exactly the limit is not yet a stall";
    clock.advance(tick);
    EXPECT_TRUE(service->stalled());
    phone().releaseBackupStall();
    waitFor(run);
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.stalled")));
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("Backup")), 3) << "a stalled run is not retried";
    EXPECT_EQ(ledger.size(), 1);

    // The first backup is kept, and the next run succeeds.
    const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
    waitForScan();
    backUp();
    expectBackedUp();
    EXPECT_FALSE(service->stalled());
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
}

// A phone with a passcode: the run says it waits for the passcode, and the
// card's cancel ends that wait at once; the previous backup stays as it was.
TEST_F(ServiceEndToEndTest, ACancelWhileThePhoneWaitsForItsPasscodeEndsTheRun)
{
    backUp();
    expectBackedUp();
    const Files first = snapshot(live());
    const qsizetype uploaded = countOf(phone().received(backupService), QStringLiteral("UploadedFile"));
    phone().setPasscode(true);
    // The engine's look for the prompt lasts until the prompt's notification came.
    backup_engine_set_sleep_function([](unsigned wait) {
        if (wait != 100)
            return;
        while (!engine_shared()->passcode_requested.load())
            std::this_thread::yield();
    });
    const QFuture<void> run = startBackup();
    // The safety copy's step comes back on this thread before the engine starts.
    while (!service->monitor()->read().waitingForPasscode)
        QCoreApplication::processEvents();
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(BackupService::sampleInterval).count());
    EXPECT_TRUE(service->waitingForPasscode());
    EXPECT_EQ(service->phase(), OperationPhase::running());

    service->setCancelRequested(true);
    backup_engine_request_cancel();
    waitFor(run);
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.cancelled")));
    EXPECT_FALSE(service->waitingForPasscode());
    EXPECT_EQ(ledger.size(), 1) << "a cancelled run is not counted";
    waitForScan();
    const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("UploadedFile")), uploaded)
        << "the phone sent no file while it waited";
}

TEST_F(ServiceEndToEndTest, AnUnpluggedBackupKeepsThePreviousOneAndTheNextSucceeds)
{
    backUp();
    expectBackedUp();
    const Files first = snapshot(live());

    changePhone(1);
    phone().setBackupFilesPerMessage(1);
    phone().stallBackupBeforeFile(1);
    const QFuture<void> run = startBackup();
    ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), 1)));
    phone().detach();
    waitFor(run);
    waitForScan();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.connectionLost")));
    EXPECT_EQ(ledger.size(), 1) << "a failed run is not counted";

    // The copy kept before the run is the previous backup, byte for byte, and listed.
    const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
    const std::optional<BackupRecord> copy = listed(QFileInfo(copies.first()).fileName());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(BackupIntegrity::isComplete(copy->path));
    EXPECT_FALSE(BackupIntegrity::isComplete(live())) << "the interrupted run left its mark";

    // Plugged in again, the next backup succeeds and the copy stays.
    phone().clearFaults();
    phone().releaseBackupStall();
    ASSERT_TRUE(phone().attach());
    backUp();
    expectBackedUp();
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
    EXPECT_EQ(BackupIntegrity::automaticCopies(udid(), folder()), copies);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
    EXPECT_EQ(ledger.size(), 2);
}

// A device-link message holding U+0000 (in its name, a key, a text; in
// UTF-16 and as a character reference) ends the run with its own words, not
// the cable's; the copy kept before it is the previous backup, byte for
// byte, and the next run succeeds. The engine's own test sends every case of
// the generator; here one of each kind of slot goes through the service.
TEST_F(ServiceEndToEndTest, AMessageThePhoneSentWithNulEndsTheRunAndKeepsThePreviousBackup)
{
    backUp();
    expectBackedUp();
    const Files first = snapshot(live());
    const QVariantList move { QStringLiteral("DLMessageMoveItems"),
        QVariantMap { { udid() + QStringLiteral("/Status.plist"), udid() + QStringLiteral("/moved") } }, QVariantMap(),
        qint64(0) };
    const QByteArrayList chosen { "text0-inside-utf16", "key1-folded-same-utf16", "text2-long-tail-xml-ref" };
    int sent = 0;
    for (const QivoTest::NulCase &nulCase : QivoTest::nulPlistCases(move)) {
        if (!chosen.contains(nulCase.name))
            continue;
        SCOPED_TRACE(nulCase.name.constData());
        ++sent;
        changePhone(sent);
        VirtualPhone::BackupInjection injection;
        injection.kind = VirtualPhone::BackupInjection::Kind::RawMessage;
        injection.raw = nulCase.bytes;
        phone().injectBackupMessage(injection);
        backUp();
        // The page says what could not be read in it.
        EXPECT_EQ(service->phase(),
            OperationPhase::failed(localized(u"device.error.withCause", localized(u"backup.error.unreadableReply"),
                localized(u"device.error.invalidReply.holdsNul"))));
        EXPECT_EQ(engineRuns.last().result().cause, EngineCause::UnreadableReply);
        EXPECT_EQ(engineRuns.last().result().replyFault, PlistFault::HoldsNul);

        const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
        ASSERT_EQ(copies.size(), 1);
        EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
        const std::optional<BackupRecord> copy = listed(QFileInfo(copies.first()).fileName());
        ASSERT_TRUE(copy);
        EXPECT_TRUE(BackupIntegrity::isComplete(copy->path));
        EXPECT_FALSE(BackupIntegrity::isComplete(live()));
    }
    EXPECT_EQ(sent, chosen.size());
    EXPECT_EQ(ledger.size(), 1) << "a failed run is not counted";

    phone().clearFaults();
    backUp();
    expectBackedUp();
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
}

// A run that did not finish is listed as incomplete, undated, and never as
// the phone's latest backup; the copy kept before it is, byte for byte,
// whatever the retention, until a later run passes the completeness check.
TEST_F(ServiceEndToEndTest, AnInterruptedRunNeverCostsTheLastCompleteBackupNorTakesItsPlace)
{
    enum class Cut { cancel, unplug, stall };
    struct Case
    {
        const char *name;
        BackupRetention retention;
        Cut cut;
    };
    const Case cases[] = {
        { "latest only, cancelled", BackupRetention::Latest, Cut::cancel },
        { "latest only, unplugged", BackupRetention::Latest, Cut::unplug },
        { "latest only, stalled", BackupRetention::Latest, Cut::stall },
        { "three, unplugged", BackupRetention::Three, Cut::unplug },
        { "seven, cancelled", BackupRetention::Seven, Cut::cancel },
    };
    const qint64 limit = std::chrono::duration_cast<std::chrono::milliseconds>(BackupService::stallLimit).count();
    const qint64 tick = std::chrono::duration_cast<std::chrono::milliseconds>(BackupService::sampleInterval).count();
    int stalls = 0;
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings->setValue(SettingsKey::backupDirectory, scratch.filePath(QStringLiteral("Backups-%1").arg(++round)));
        settings->setValue(SettingsKey::backupRetention, rawValue(c.retention));
        phone().setBackupFilesPerMessage(64);
        backUp();
        expectBackedUp();
        const Files first = snapshot(live());
        const std::optional<BackupRecord> before = latestCompleteBackup(service->existingBackups(), udid());
        ASSERT_TRUE(before);
        EXPECT_EQ(before->id, udid());
        const qsizetype ledgerBefore = ledger.size();

        changePhone(10 * round);
        phone().setBackupFilesPerMessage(1);
        phone().stallBackupBeforeFile(1);
        const QFuture<void> run = startBackup();
        ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), ++stalls)));
        QString expected;
        switch (c.cut) {
        case Cut::cancel:
            service->setCancelRequested(true);
            backup_engine_request_cancel();
            phone().releaseBackupStall();
            expected = localized(u"backup.cancelled");
            break;
        case Cut::unplug:
            phone().detach();
            expected = localized(u"backup.error.connectionLost");
            break;
        case Cut::stall:
            while (service->monitor()->read().progress < 100)
                std::this_thread::yield();
            clock.advance(tick);
            clock.advance(limit + tick);
            EXPECT_TRUE(service->stalled());
            phone().releaseBackupStall();
            expected = localized(u"backup.error.stalled");
            break;
        }
        waitFor(run);
        waitForScan();
        EXPECT_EQ(service->phase(), OperationPhase::failed(expected));
        EXPECT_EQ(ledger.size(), ledgerBefore) << "a failed run is not counted";

        // The live folder lists as incomplete and undated; the copy kept
        // before the run is the previous backup and the latest.
        const std::optional<BackupRecord> cut = listed(udid());
        ASSERT_TRUE(cut);
        EXPECT_FALSE(cut->isComplete);
        EXPECT_EQ(cut->date, distantPast());
        EXPECT_EQ(service->existingBackups().last().id, udid()) << "an incomplete folder lists last";
        const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
        ASSERT_EQ(copies.size(), 1);
        EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
        const std::optional<BackupRecord> latest = latestCompleteBackup(service->existingBackups(), udid());
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->path, copies.first());
        EXPECT_EQ(latest->date, before->date);

        // The next run succeeds; only then does the latest-only retention let the copy go.
        phone().clearFaults();
        phone().releaseBackupStall();
        if (c.cut == Cut::unplug) {
            ASSERT_TRUE(phone().attach());
        }
        backUp();
        expectBackedUp();
        EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
        EXPECT_EQ(
            BackupIntegrity::automaticCopies(udid(), folder()).size(), c.retention == BackupRetention::Latest ? 0 : 1);
        const std::optional<BackupRecord> after = latestCompleteBackup(service->existingBackups(), udid());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->id, udid());
        EXPECT_GT(after->date, before->date);
    }
}

// A cancelled first backup leaves a folder the phone began; it is no backup
// of the phone, and the next start still asks the first-backup questions.
TEST_F(ServiceEndToEndTest, ACancelledFirstBackupIsNoBackupOfThePhone)
{
    settings->setValue(SettingsKey::backupRetention, rawValue(BackupRetention::Latest));
    phone().setBackupFilesPerMessage(1);
    phone().stallBackupBeforeFile(1);
    const QFuture<void> run = startBackup();
    ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), 1)));
    service->setCancelRequested(true);
    backup_engine_request_cancel();
    phone().releaseBackupStall();
    waitFor(run);
    waitForScan();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.cancelled")));
    ASSERT_EQ(service->existingBackups().size(), 1);
    EXPECT_FALSE(service->existingBackups().first().isComplete);
    EXPECT_FALSE(latestCompleteBackup(service->existingBackups(), udid()));
    EXPECT_TRUE(BackupIntegrity::automaticCopies(udid(), folder()).isEmpty());
    EXPECT_TRUE(ledger.isEmpty());
}

TEST_F(ServiceEndToEndTest, AFullHostDiskFailsWithTheVolumeAndKeepsThePreviousBackup)
{
    backUp();
    expectBackedUp();
    const Files first = snapshot(live());

    // The phone asks for the host's free space and finds it short of its
    // backup's size.
    changePhone(1);
    phone().claimBackupSize(std::numeric_limits<qint64>::max() / 2);
    phone().clearReceived();
    const std::optional<VolumeFacts::VolumeSpace> spaceBefore = VolumeFacts::availableVolumeSpace(folder());
    waitFor(startBackup());
    const std::optional<VolumeFacts::VolumeSpace> spaceAfter = VolumeFacts::availableVolumeSpace(folder());
    waitForScan();
    ASSERT_TRUE(spaceBefore);
    ASSERT_TRUE(spaceAfter);
    const QString message = service->phase().message();
    EXPECT_EQ(service->phase().kind(), OperationPhase::Kind::Failed);
    EXPECT_TRUE(message == diskFullText(spaceBefore) || message == diskFullText(spaceAfter)) << qPrintable(message);
    EXPECT_TRUE(message.contains(spaceAfter->name)) << qPrintable(message);
    const QList<VirtualPhone::Received> received = phone().received(backupService);
    EXPECT_EQ(countOf(received, QStringLiteral("DLMessageGetFreeDiskSpace")), 1);
    EXPECT_EQ(countOf(received, QStringLiteral("UploadedFile")), 0);
    EXPECT_EQ(ledger.size(), 1);

    // Nothing but the Info.plist the engine writes before it asks the phone
    // (and the mark of a run that did not finish) has changed, and the copy
    // kept before the run is the previous backup.
    Files liveAfter = snapshot(live());
    Files firstWithoutInfo = first;
    EXPECT_EQ(liveAfter.erase(BackupIntegrity::unfinishedRunMark), 1u);
    liveAfter.erase(QStringLiteral("Info.plist"));
    firstWithoutInfo.erase(QStringLiteral("Info.plist"));
    EXPECT_PRED_FORMAT2(sameFiles, liveAfter, firstWithoutInfo);
    const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
    EXPECT_TRUE(listed(QFileInfo(copies.first()).fileName()));
    EXPECT_TRUE(listed(udid()));

    // With room again the next backup succeeds.
    phone().clearFaults();
    backUp();
    expectBackedUp();
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
    EXPECT_EQ(ledger.size(), 2);
}

} // namespace ServiceEndToEnd
