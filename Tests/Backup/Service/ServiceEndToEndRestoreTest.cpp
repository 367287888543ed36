// SPDX-License-Identifier: GPL-3.0-or-later
// The backup service end to end: restores, and the files a restore sends.
#include "ServiceEndToEndFixture.h"

namespace ServiceEndToEnd {

// ---- Restore ----

TEST_F(ServiceEndToEndTest, ARestoreLeavesTheBackupOnThePhone)
{
    // backUp() returns once the rescan is published, so existingBackups() below already lists this
    // backup.
    backUp();
    expectBackedUp();
    const Files backedUp = phone().backupFiles();
    // value(0) gives a default record when the list is empty, so the id check stops the test
    // before it would restore nothing.
    const BackupRecord record = service->existingBackups().value(0);
    ASSERT_EQ(record.id, udid());

    // The phone changes after the backup; the restore takes it back.
    changePhone(1);
    phone().removeBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Preferences/"));
    // If the phone still matched the backup here, the comparison after the restore would pass
    // without a single file having been sent.
    ASSERT_NE(phone().backupFiles(), backedUp);
    // resultOf() also gives false for a future that ended without a result, so this line alone
    // proves little; the phase and the file comparison below show that the restore ran to its end.
    EXPECT_FALSE(resultOf(service->startRestore(record, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_EQ(service->operation(), BackupService::Operation::Restore);
    EXPECT_EQ(service->progress(), 1.0);
    EXPECT_GT(service->fileCount(), 0);
    EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), backedUp);
    // The files came back as they were backed up: the next backup finds nothing new.
    phone().clearReceived();
    backUp();
    expectBackedUp();
    // Two Status.plist files and two manifests make the four. A stored file whose bytes or
    // metadata came back different would be uploaded again and raise the count.
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("UploadedFile")), 4)
        << "only the two Status.plist files and the manifests";

    // Another phone takes this phone's backup: the move summary.
    VirtualPhone::Phone &other = harness.addPhone(QivoTest::quickProfile(otherUdid), VirtualPhone::Transport::Usb);
    ASSERT_NE(other.backupFiles(), Files());
    // This file is in no backup, so it shows whether the restore replaces the phone's content or
    // merges into it: if it were left behind, sameFiles would report it as extra.
    other.setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/only-here.txt"), "mine");
    const QList<BackupRecord> listedBefore = service->existingBackups();
    // The record's identifier and the target's differ here, which is what separates this call from
    // the one above and leads to the move texts.
    EXPECT_FALSE(
        resultOf(service->startRestore(record, otherUdid, QStringLiteral("Other"), std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.move.complete"), localized(u"restore.move.completeDetail") }));
    EXPECT_EQ(service->restoreTargetName(), QStringLiteral("Other"));
    EXPECT_PRED_FORMAT2(sameFiles, other.backupFiles(), backedUp);
    EXPECT_EQ(service->existingBackups(), listedBefore) << "a restore leaves the list alone";
}

// Three states of the phone are kept apart: the first is in both copies, the second in the live
// backup, and later changes only on the phone. Each restore can therefore be traced to its source
// by comparing with the first state.
TEST_F(ServiceEndToEndTest, AKeptCopyIsRestoredByItsFolderName)
{
    backUp();
    expectBackedUp();
    const Files backedUp = phone().backupFiles();
    const BackupService::PreserveResult kept = resultOf(service->preserveBackup(service->existingBackups().value(0)));
    ASSERT_EQ(kept.status, BackupService::CheckResult::Passed);
    ASSERT_TRUE(kept.folder);
    // The copy can be looked up only after the rescan that follows preserving; before it the list
    // still holds the live backup alone.
    waitForScan();
    // A copy's record has its folder name as id, while its udid stays that of the phone, so the
    // two fields must not be swapped when looking one up.
    const QString name = QFileInfo(*kept.folder).fileName();
    const std::optional<BackupRecord> copy = listed(name);
    ASSERT_TRUE(copy) << qPrintable(name);
    EXPECT_EQ(copy->udid, udid());

    // The live backup moves on; the copy still holds the first state.
    changePhone(1);
    backUp();
    expectBackedUp();
    // The phone now matches neither the live backup nor the copy, so a restore that wrongly used
    // the live folder would end in different files.
    changePhone(2);
    phone().clearReceived();
    EXPECT_FALSE(resultOf(service->startRestore(*copy, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), backedUp);
    bool asked = false;
    // The Restore message is a list whose second element is a map of parameters. SourceIdentifier
    // there names the folder to restore from; the flag stays false if no Restore arrived.
    for (const VirtualPhone::Received &r : phone().received(backupService)) {
        if (r.command == u"Restore")
            asked = r.message.toList().value(1).toMap().value(QStringLiteral("SourceIdentifier")).toString() == name;
    }
    EXPECT_TRUE(asked) << "the phone was asked for the copy's folder";

    // The automatic copy kept before the second backup restores the same way.
    const QStringList automatic = BackupIntegrity::automaticCopies(udid(), folder());
    // Two backups leave one automatic copy, the state before the second. The copy made through
    // preserveBackup() is not counted among them.
    ASSERT_EQ(automatic.size(), 1);
    const QString automaticName = QFileInfo(automatic.first()).fileName();
    const std::optional<BackupRecord> automaticCopy = listed(automaticName);
    ASSERT_TRUE(automaticCopy) << qPrintable(automaticName);
    // Change the phone and empty its log again, otherwise the files already restored and the
    // earlier Restore message could satisfy the checks below.
    changePhone(3);
    phone().clearReceived();
    EXPECT_FALSE(resultOf(service->startRestore(*automaticCopy, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), backedUp);
    // Without this reset the true from the first search would stand even if the phone received no
    // second Restore.
    asked = false;
    for (const VirtualPhone::Received &r : phone().received(backupService)) {
        if (r.command == u"Restore")
            asked = r.message.toList().value(1).toMap().value(QStringLiteral("SourceIdentifier")).toString()
                == automaticName;
    }
    EXPECT_TRUE(asked) << "the phone was asked for the automatic copy's folder";
}

TEST_F(ServiceEndToEndTest, AnOlderPhonesLongIdentifierStillNamesItsKeptCopy)
{
    // A 40-character identifier makes a copy's folder name 65 characters long.
    const QString longUdid = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    VirtualPhone::Phone &older = harness.addPhone(QivoTest::quickProfile(longUdid), VirtualPhone::Transport::Usb);
    // The fixture's startBackup() is tied to the harness's first phone, so a phone added later
    // needs the full call with its own identifier and name.
    waitFor(service->startBackup(
        longUdid, false, std::nullopt, false, QStringLiteral("Old phone"), storedBackupRetention(*settings)));
    waitForScan();
    expectBackedUp();
    const Files backedUp = older.backupFiles();
    const std::optional<BackupRecord> record = listed(longUdid);
    ASSERT_TRUE(record);
    const BackupService::PreserveResult kept = resultOf(service->preserveBackup(*record));
    ASSERT_EQ(kept.status, BackupService::CheckResult::Passed);
    waitForScan();
    // A missing folder turns into an empty name, which matches no listed record, so the assertion
    // below ends the test instead of a null optional being read.
    const std::optional<BackupRecord> copy = listed(QFileInfo(kept.folder.value_or(QString())).fileName());
    ASSERT_TRUE(copy);
    // Guards the premise: with an id of 64 characters or fewer the restore below would say nothing
    // about longer names.
    EXPECT_GT(copy->id.size(), 64);

    older.setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), "changed");
    EXPECT_FALSE(resultOf(
        service->startRestore(*copy, longUdid, QStringLiteral("Old phone"), std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, older.backupFiles(), backedUp);
}

// The harness's first phone stays attached throughout, so the test shows both that the network
// phone is reached and that the service does not pick the other one.
TEST_F(ServiceEndToEndTest, AWirelessPhoneIsBackedUpOverTheNetwork)
{
    const QString wirelessUdid = QStringLiteral("00008120-000A0B0C0D0E0F10");
    VirtualPhone::Phone &wireless
        = harness.addPhone(QivoTest::quickProfile(wirelessUdid), VirtualPhone::Transport::Network);
    waitFor(service->startBackup(
        wirelessUdid, true, std::nullopt, false, QStringLiteral("Pocket"), storedBackupRetention(*settings)));
    waitForScan();
    expectBackedUp();
    EXPECT_EQ(service->backupTarget(), std::pair(wirelessUdid, QStringLiteral("Pocket")));
    // The backup is read back from disk through its manifest. If that fails storedFiles() gives
    // none, which sameFiles reports as unreadable rather than as a list of missing files.
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(folder() + u'/' + wirelessUdid), wireless.backupFiles());
    EXPECT_TRUE(listed(wirelessUdid));
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("Backup")), 0)
        << "the cable phone was left alone";
    // The ledger is filled by the recordBackup hook, so one entry means the backup was recorded
    // once and under the wireless phone's identifier.
    EXPECT_EQ(ledger, QStringList { wirelessUdid });
}

TEST_F(ServiceEndToEndTest, RestoreBlockersReadTheBackupAndAskThePhone)
{
    using Kind = BackupService::RestoreBlockerKind;
    using Blocker = BackupService::RestoreBlocker;
    const QString versionKey = QStringLiteral("ProductVersion");
    // The version must be set before the backup, since the record keeps the one the phone had at
    // that time.
    phone().setValue({}, versionKey, QStringLiteral("17.10"));
    backUp();
    phone().setValue({}, versionKey, QStringLiteral("18.0"));
    changePhone(1);
    backUp();
    expectBackedUp();
    const std::optional<BackupRecord> newer = listed(udid());
    ASSERT_TRUE(newer);
    ASSERT_EQ(service->existingBackups().size(), 2);
    // The live backup comes first in the list and the automatic copy of the 17.10 state second.
    const BackupRecord older = service->existingBackups().at(1);
    EXPECT_EQ(newer->productVersion, QStringLiteral("18.0"));
    EXPECT_EQ(older.productVersion, QStringLiteral("17.10"));

    struct Case
    {
        const char *phoneVersion;
        VirtualPhone::FindMy findMy;
        // None means that nothing stands in the way. For NewerSystem the blocker's text is the
        // backup's version, not the phone's.
        std::optional<Blocker> newerBlocker;
        std::optional<Blocker> olderBlocker;
    };
    // Versions compare number by number: 17.10 is newer than 17.6.1 because 10 is above 6,
    // although as text it would sort lower. The second row has both obstacles and expects the
    // version to be named before Find My. Only a clear On blocks; an answer that is not a boolean,
    // or none, lets the restore go on.
    const Case cases[] = {
        { "17.6.1", VirtualPhone::FindMy::Off, Blocker { Kind::NewerSystem, QStringLiteral("18.0") },
            Blocker { Kind::NewerSystem, QStringLiteral("17.10") } },
        { "17.2", VirtualPhone::FindMy::On, Blocker { Kind::NewerSystem, QStringLiteral("18.0") },
            Blocker { Kind::NewerSystem, QStringLiteral("17.10") } },
        { "17.10", VirtualPhone::FindMy::Off, Blocker { Kind::NewerSystem, QStringLiteral("18.0") }, std::nullopt },
        { "18.0", VirtualPhone::FindMy::Off, std::nullopt, std::nullopt },
        { "18.0", VirtualPhone::FindMy::On, Blocker { Kind::FindMyOn, {} }, Blocker { Kind::FindMyOn, {} } },
        { "18.0", VirtualPhone::FindMy::NotBoolean, std::nullopt, std::nullopt },
        { "18.0", VirtualPhone::FindMy::Missing, std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phoneVersion);
        // The version alone does not identify a row, as 18.0 appears in four of them.
        SCOPED_TRACE(int(c.findMy));
        phone().setValue({}, versionKey, QLatin1String(c.phoneVersion));
        phone().setFindMy(c.findMy);
        const QString running = phone().value({}, versionKey).toString();
        EXPECT_EQ(BackupService::restoreBlocker(*newer, udid(), running), c.newerBlocker);
        EXPECT_EQ(BackupService::restoreBlocker(older, udid(), running), c.olderBlocker);
    }
}

// ---- Restore: the files it sends ----

// Every way a stored file can be beyond reading at the start: the restore
// is refused before the phone is asked for anything, and the phone is as it was.
TEST_F(ServiceEndToEndTest, ARestoreWithAStoredFileUnreadableAtStartNeverAsksThePhone)
{
    backUp();
    expectBackedUp();
    const BackupRecord record = service->existingBackups().value(0);
    // The phone is changed before its files are recorded, so they differ from the backup and a
    // restore that ran in spite of the refusal would show.
    const Files onPhone = [this] {
        changePhone(1);
        return phone().backupFiles();
    }();
    QStringList candidates;
    for (const VirtualPhone::BackupEntry &entry : phone().backupEntries()) {
        const QString path = live() + u'/' + entry.fileId.left(2) + u'/' + entry.fileId;
        // A photo added after the backup has no stored file, so its size reads as 0 and it drops
        // out. Empty files drop out too, as the "cut short" case needs a byte to take away.
        if (entry.flags == 1 && QFileInfo(path).size() > 0)
            candidates.append(path);
    }
    ASSERT_FALSE(candidates.isEmpty());
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    const struct
    {
        const char *name;
        // Returns whether the change worked, so that a case which failed to set itself up stops
        // the test instead of passing on an intact file.
        std::function<bool(const QString &)> spoil; // makes the stored file unreadable
    } cases[] = {
        { "missing", [](const QString &path) { return QFile::remove(path); } },
        { "cut short", [](const QString &path) { return QFile(path).resize(QFileInfo(path).size() - 1); } },
        { "a folder in its place", [](const QString &path) { return QFile::remove(path) && QDir().mkdir(path); } },
        { "a link in its place",
            [&outside](const QString &path) {
                // QFile::copy() does not overwrite, so a leftover target would make it fail. The
                // target keeps the same bytes, leaving the link itself as the only thing wrong.
                QFile::remove(outside);
                return QFile::copy(path, outside) && QFile::remove(path) && QFile::link(outside, path);
            } },
        { "a fifo in its place",
            [](const QString &path) {
                // Opening a fifo for reading normally blocks until a writer comes, so a check that
                // simply opened the path would hang here.
                return QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString victim = candidates.first();
        const QByteArray bytes = QivoTest::readFile(victim);
        ASSERT_TRUE(c.spoil(victim));
        phone().clearReceived();
        EXPECT_FALSE(resultOf(service->startRestore(record, udid(), phoneName, std::nullopt, [] { return true; })));
        EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"restore.blocked.unreadable")));
        EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("Restore")), 0);
        EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), onPhone);
        // The stored file as it was, for the next case.
        QDir(victim).removeRecursively();
        // The line above clears the folder case; this one clears a file, link or fifo. Both must
        // come before the write, which could otherwise follow the link or wait on the fifo.
        QFile::remove(victim);
        QivoTest::writeFile(victim, bytes);
    }
}

// A file the phone asks for that the host lacks: it is answered with its
// error, the phone goes on and finishes, and the page says the phone is done
// without it rather than that the restore failed.
TEST_F(ServiceEndToEndTest, ARestoreThePhoneFinishesWithoutAFileTheHostLacksSaysSo)
{
    backUp();
    expectBackedUp();
    const BackupRecord record = service->existingBackups().value(0);
    // Nothing is stored under this path, so the host's read fails with ENOENT while the files of
    // the backup itself are all intact.
    phone().requestOnRestore(udid() + QStringLiteral("/ff/gone-since-the-check"));
    EXPECT_FALSE(resultOf(service->startRestore(record, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(), OperationPhase::succeeded(restoredWithout(ENOENT)));
    ASSERT_FALSE(engineRuns.isEmpty());
    // Every engine run is appended to engineRuns as it starts, so the last one is this restore and
    // not the backup before it.
    const EngineResult result = engineRuns.last().result();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.filesNotSent, 1);
    EXPECT_EQ(result.hostError, ENOENT);
    EXPECT_EQ(service->progress(), 1.0);

    // A cut connection mid-restore speaks of the restore, not of a backup.
    phone().clearFaults();
    // The phone sends this message to ask for files, so the connection drops when the restore is
    // already under way and past the check at its start.
    phone().closeBackupAfter(QStringLiteral("DLMessageDownloadFiles"));
    EXPECT_FALSE(resultOf(service->startRestore(record, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"restore.failed")));
    EXPECT_EQ(engineRuns.last().result().cause, EngineCause::ConnectionLost)
        << qPrintable(engineResultText(engineRuns.last().result()));
}

// A stored file that goes unreadable after the check, while the restore
// runs: the files after it still go, the phone keeps its own copy of the one
// the host could not send, the progress moves by the files sent against the
// backup's total, and the page says what the phone says: done, without it.
TEST_F(ServiceEndToEndTest, AStoredFileUnreadableMidRestoreCostsThePhoneNothing)
{
    backUp();
    expectBackedUp();
    const BackupRecord record = service->existingBackups().value(0);
    // With one file per message the phone has asked for nothing beyond what it has received when
    // it stalls, so a file absent from its log is still to come.
    phone().setBackupFilesPerMessage(1);
    constexpr int heldBefore = 3;
    phone().stallBackupBeforeFile(heldBefore);
    phone().clearReceived();
    // The future is kept and not waited for: the restore cannot end until the stall is released
    // further down.
    const QFuture<bool> restore = service->startRestore(record, udid(), phoneName, std::nullopt, [] { return true; });
    ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), 1)));

    // One the phone has not asked for yet goes; the phone's own copy of it
    // differs from the backup's, so what the phone keeps can be told apart.
    QSet<QString> asked;
    for (const VirtualPhone::Received &got : phone().received(backupService)) {
        if (got.command == QLatin1String("DownloadedFile"))
            asked.insert(got.message.toMap().value(QStringLiteral("Path")).toString());
    }
    std::optional<VirtualPhone::BackupEntry> victim;
    qsizetype stored = 0;
    // Counts the stored files while all of them still exist, and picks the first one the phone has
    // not received. Paths in the phone's log start with the identifier, hence the prefix in the
    // lookup.
    for (const VirtualPhone::BackupEntry &entry : phone().backupEntries()) {
        const QString relative = entry.fileId.left(2) + u'/' + entry.fileId;
        if (entry.flags != 1 || !QFileInfo::exists(live() + u'/' + relative))
            continue;
        ++stored;
        if (!victim && !asked.contains(udid() + u'/' + relative))
            victim = entry;
    }
    ASSERT_TRUE(victim);
    // Three files held plus the two manifests make five, so at least six stored files are needed
    // for some to remain after the stall.
    ASSERT_GT(stored, heldBefore + 2);
    ASSERT_TRUE(QFile::remove(live() + u'/' + victim->fileId.left(2) + u'/' + victim->fileId));
    const QByteArray own = QByteArrayLiteral("the phone's own copy");
    phone().setBackupFile(victim->domain, victim->relativePath, own);
    const QString victimName = victim->domain + u'/' + victim->relativePath;

    // Held part way: the page's percentage is the files sent so far.
    clock.advance(BackupService::sampleInterval.count());
    EXPECT_GT(service->fileCount(), 0);
    EXPECT_GT(service->progress(), 0.0);
    EXPECT_LT(service->progress(), 1.0);
    phone().releaseBackupStall();

    EXPECT_FALSE(resultOf(restore)) << "no password to ask for again";
    EXPECT_EQ(service->phase(), OperationPhase::succeeded(restoredWithout(ENOENT)));
    ASSERT_FALSE(engineRuns.isEmpty());
    const EngineResult result = engineRuns.last().result();
    EXPECT_TRUE(result.success) << qPrintable(engineResultText(result));
    EXPECT_EQ(result.filesNotSent, 1);
    EXPECT_EQ(result.hostError, ENOENT);
    EXPECT_TRUE(result.log.contains(QLatin1String("ERROR: Could not read the backup on this computer")))
        << qPrintable(result.log);
    // The removed file is in the count, because it was counted before removal and the phone still
    // gets an answer for it, an error. The two added are the manifests.
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("DownloadedFile")), stored + 2)
        << "every stored file was asked for and answered, the manifests too";

    // Every other file is the backup's; the one not sent is the phone's own.
    std::optional<Files> expected = storedFiles(live());
    ASSERT_TRUE(expected);
    expected->insert_or_assign(victimName, own);
    EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), *expected);
}

} // namespace ServiceEndToEnd
