// SPDX-License-Identifier: GPL-3.0-or-later
// The backup service end to end: backups and their copies, encryption.
#include "ServiceEndToEndFixture.h"

namespace ServiceEndToEnd {

// ---- Backups ----

TEST_F(ServiceEndToEndTest, ABackupIsListedCountedAndToldToTheLedger)
{
    backUp();
    expectBackedUp();
    const qsizetype uploaded = countOf(phone().received(backupService), QStringLiteral("UploadedFile"));
    EXPECT_EQ(service->fileCount(), uploaded) << "every file the phone sent was counted";
    EXPECT_EQ(
        service->phase(), OperationPhase::succeeded({ localized(u"backup.complete"), backupSummary(uploaded, 0.0) }));
    EXPECT_EQ(service->progress(), 1.0);
    EXPECT_EQ(service->lastBackupPath(), live());
    EXPECT_FALSE(service->isSampling());

    // The stored backup is the phone's content.
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
    EXPECT_TRUE(BackupIntegrity::isComplete(live()));

    // Listed as the engine wrote it.
    ASSERT_EQ(service->existingBackups().size(), 1);
    const BackupRecord &record = service->existingBackups().first();
    EXPECT_EQ(record.id, udid());
    EXPECT_EQ(record.udid, udid());
    EXPECT_EQ(record.path, live());
    EXPECT_EQ(record.deviceName, phoneName);
    EXPECT_EQ(record.productVersion, phone().value({}, QStringLiteral("ProductVersion")).toString());
    EXPECT_FALSE(record.isEncrypted);
    EXPECT_EQ(record.sizeBytes, VolumeFacts::backupFolderSize(live()));
    EXPECT_GT(record.sizeBytes, 0);
    EXPECT_EQ(service->scannedDirectory(), folder());

    // Run statistics in the test's store, and the ledger told once.
    const std::optional<BackupRunStats> stats = BackupRunStats::load(udid(), *settings);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->files, uploaded);
    EXPECT_EQ(stats->finishedAt, clock.now());
    EXPECT_EQ(ledger, QStringList { udid() });
    EXPECT_TRUE(settings->contains(SettingsKey::backupRunStats));
}

TEST_F(ServiceEndToEndTest, TheSamplerFollowsTheFilesAsTheyArrive)
{
    // One file per message, so each message announces a new share.
    phone().setBackupFilesPerMessage(1);
    QList<VirtualPhone::BackupEntry> files;
    for (const VirtualPhone::BackupEntry &entry : phone().backupEntries()) {
        if (entry.flags == 1)
            files.append(entry);
    }
    ASSERT_GT(files.size(), 5);
    const auto indexOf = [&files](const QString &domain, const QString &prefix) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (files[i].domain == domain && files[i].relativePath.startsWith(prefix))
                return int(i);
        }
        return -1;
    };
    struct Stop
    {
        int after; // the file the engine took last
        BackupActivityCategory category;
    };
    QList<Stop> stops {
        { indexOf(QStringLiteral("AppDomain-com.example.notes"), QStringLiteral("Documents/")),
            BackupActivityCategory::AppData },
        { indexOf(QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/")),
            BackupActivityCategory::PhotosVideos },
        { indexOf(QStringLiteral("HomeDomain"), QStringLiteral("Library/Preferences/")),
            BackupActivityCategory::Settings },
        { indexOf(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/")), BackupActivityCategory::Messages },
    };
    std::sort(stops.begin(), stops.end(), [](const Stop &a, const Stop &b) { return a.after < b.after; });
    for (const Stop &stop : stops) {
        ASSERT_GE(stop.after, 0);
        ASSERT_LT(stop.after + 1, files.size());
    }

    phone().stallBackupBeforeFile(stops.first().after + 1);
    const QFuture<void> run = startBackup();
    const double total = double(files.size());
    double lastProgress = 0;
    qint64 lastCount = 0;
    int stalls = 0;
    for (const Stop &stop : stops) {
        SCOPED_TRACE(qPrintable(files[stop.after].domain + u'/' + files[stop.after].relativePath));
        ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), ++stalls)));
        EXPECT_TRUE(service->isSampling());
        // The engine's thread may still be taking in the last file when the
        // phone holds the next one back: the test waits until the engine has
        // reported it, however long that takes, without moving the clock.
        const auto reported = [this, &stop] {
            const std::optional<QString> path = service->monitor()->read().latestPath;
            return path && categorize(*path) == stop.category;
        };
        while (!reported())
            std::this_thread::yield();
        // The sampler copies what the engine reported at its next tick, not before.
        EXPECT_NE(service->currentActivityCategory(), stop.category);
        const qint64 tick
            = std::chrono::duration_cast<std::chrono::milliseconds>(BackupService::sampleInterval).count();
        clock.advance(tick);
        EXPECT_EQ(service->currentActivityCategory(), stop.category);
        // The message of the file taken last is in; the next one may be.
        EXPECT_GE(service->progress(), (stop.after + 1) / total - 1e-9);
        EXPECT_LE(service->progress(), (stop.after + 2) / total + 1e-9);
        // Never back: two stops a file apart may show the same share when
        // the engine had already taken the second one's message at the first.
        EXPECT_GE(service->progress(), lastProgress);
        EXPECT_GE(service->fileCount(), lastCount);
        lastProgress = service->progress();
        lastCount = service->fileCount();
        // Moving the stall lets the phone go on to the next stop.
        if (&stop != &stops.last())
            phone().stallBackupBeforeFile((&stop + 1)->after + 1);
    }
    phone().releaseBackupStall();
    waitFor(run);
    expectBackedUp();
    EXPECT_EQ(service->progress(), 1.0);
    EXPECT_FALSE(service->isSampling());
    EXPECT_FALSE(service->stalled());
    const qsizetype messages = countOf(phone().received(backupService), QStringLiteral("DLMessageUploadFiles"));
    EXPECT_GE(messages, files.size());
}

TEST_F(ServiceEndToEndTest, AnIncrementalBackupKeepsTheFirstAsAnAutomaticCopy)
{
    backUp();
    expectBackedUp();
    const Files first = snapshot(live());

    changePhone(1);
    phone().removeBackupFile(QStringLiteral("AppDomain-com.example.notes"), QStringLiteral("Documents/Trip.txt"));
    phone().clearReceived();
    backUp();
    expectBackedUp();

    // Incremental: the phone read the last manifest and sent only what changed.
    const QList<VirtualPhone::Received> received = phone().received(backupService);
    QStringList sent;
    for (const VirtualPhone::Received &r : received) {
        const QString path = r.message.toMap().value(QStringLiteral("Path")).toString();
        if (r.command == u"UploadedFile" && !path.section(u'/', 1).startsWith(u"Manifest.")
            && !path.endsWith(u"/Status.plist"))
            sent.append(path.section(u'/', -1));
    }
    sent.sort();
    QStringList changed { VirtualPhone::BackupContent::fileId(
                              QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")),
        VirtualPhone::BackupContent::fileId(
            QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_101.JPG")) };
    changed.sort();
    EXPECT_EQ(sent, changed);
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());

    // The copy kept before the run is the first backup, byte for byte, though
    // the live backup's files were replaced beneath it.
    const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), first);
    ASSERT_EQ(service->existingBackups().size(), 2);
    EXPECT_EQ(service->existingBackups().at(0).id, udid()) << "newest first";
    EXPECT_EQ(service->existingBackups().at(1).path, copies.first());
    EXPECT_EQ(ledger.size(), 2);

    // Keeping three: the live backup and the two newest copies.
    const Files second = snapshot(live());
    changePhone(2);
    backUp();
    const Files third = snapshot(live());
    changePhone(3);
    backUp();
    expectBackedUp();
    const QStringList kept = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(kept.size(), 2);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(kept.at(0)), third);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(kept.at(1)), second);
    EXPECT_EQ(service->existingBackups().size(), 3);
    EXPECT_EQ(ledger.size(), 4);
}

// A backup holds the phone's private data: whatever the umask, its folders
// are 0700 and its files 0600, and a folder made earlier with wider rights
// is narrowed when a backup opens it.
TEST_F(ServiceEndToEndTest, BackupsArePrivateOnDiskWhateverTheUmask)
{
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(QDir().mkpath(live()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(live()).constData(), 0755), 0);
    backUp();
    // An earlier version left the folders that hold the files open to others.
    QStringList fileFolders;
    for (const QString &name : QDir(live()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        fileFolders.append(live() + u'/' + name);
    ASSERT_FALSE(fileFolders.isEmpty());
    for (const QString &path : fileFolders)
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    changePhone(1);
    backUp();
    ::umask(previous);
    expectBackedUp();

    const auto modeOf = [](const QString &path) {
        struct stat info
        {
        };
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(07777);
    };
    EXPECT_EQ(modeOf(folder()), mode_t(0700));
    int folders = 0;
    int files = 0;
    QDirIterator it(
        folder(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        SCOPED_TRACE(qPrintable(QDir(folder()).relativeFilePath(path)));
        ASSERT_FALSE(info.isSymLink());
        if (info.isDir()) {
            ++folders;
            EXPECT_EQ(modeOf(path), mode_t(0700));
        } else {
            ++files;
            EXPECT_EQ(modeOf(path), mode_t(0600));
        }
    }
    EXPECT_GT(folders, 2) << "the live backup, its copy and their folders";
    EXPECT_GT(files, 10);
}

// ---- Encryption ----

TEST_F(ServiceEndToEndTest, EncryptionOnPasswordChangeAndOff)
{
    const QString firstPassword = QStringLiteral("harbour lights");
    const QString secondPassword = QStringLiteral("tide tables");
    const QString willEncrypt = QStringLiteral("WillEncrypt");
    const QString backupDomain = QStringLiteral("com.apple.mobile.backup");

    ASSERT_TRUE(resultOf(service->changeEncryption(true, udid(), false, firstPassword)));
    EXPECT_EQ(phone().backupPassword(), firstPassword);
    EXPECT_TRUE(phone().value(backupDomain, willEncrypt).toBool());
    EXPECT_FALSE(service->maintainingBackup());
    EXPECT_FALSE(service->encryptionChange());

    backUp();
    expectBackedUp();
    const std::optional<BackupRecord> encrypted = listed(udid());
    ASSERT_TRUE(encrypted);
    EXPECT_TRUE(encrypted->isEncrypted);
    EXPECT_FALSE(storedFiles(live()).has_value()) << "nothing reads without the password";
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live(), firstPassword), phone().backupFiles());
    EXPECT_EQ(resultOf(service->checkBackup(*encrypted, firstPassword)).status, BackupService::CheckResult::Passed);

    ASSERT_TRUE(resultOf(service->changePassword(firstPassword, secondPassword, udid(), false)));
    EXPECT_EQ(phone().backupPassword(), secondPassword);
    EXPECT_FALSE(service->encryptionChange());

    // A wrong password changes nothing, on the phone or in the service.
    const OperationPhase before = service->phase();
    const QList<BackupRecord> listedBefore = service->existingBackups();
    EXPECT_FALSE(resultOf(service->changePassword(QStringLiteral("wrong"), QStringLiteral("x"), udid(), false)));
    EXPECT_FALSE(resultOf(service->changeEncryption(false, udid(), false, firstPassword)));
    EXPECT_EQ(phone().backupPassword(), secondPassword);
    EXPECT_TRUE(phone().value(backupDomain, willEncrypt).toBool());
    EXPECT_EQ(service->phase(), before);
    EXPECT_FALSE(service->maintainingBackup());
    EXPECT_FALSE(service->encryptionChange());
    EXPECT_EQ(service->existingBackups(), listedBefore);

    // The restore asks again for a wrong or missing password, and the phone
    // is not asked; the backup's own password restores it.
    changePhone(1);
    phone().clearReceived();
    const auto connected = [] { return true; };
    EXPECT_TRUE(resultOf(service->startRestore(*encrypted, udid(), phoneName, QStringLiteral("wrong"), connected)));
    EXPECT_EQ(service->phase(), OperationPhase::idle());
    EXPECT_TRUE(resultOf(service->startRestore(*encrypted, udid(), phoneName, std::nullopt, connected)));
    EXPECT_EQ(service->phase(), OperationPhase::idle());
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("Restore")), 0);
    const Files changed = phone().backupFiles();
    EXPECT_FALSE(resultOf(service->startRestore(*encrypted, udid(), phoneName, firstPassword, connected)));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live(), firstPassword), phone().backupFiles());
    EXPECT_NE(phone().backupFiles(), changed);

    // Off with the current password; the next backup is plain, the copy
    // kept before it stays encrypted.
    ASSERT_TRUE(resultOf(service->changeEncryption(false, udid(), false, secondPassword)));
    EXPECT_FALSE(phone().value(backupDomain, willEncrypt).toBool());
    EXPECT_EQ(phone().backupPassword(), QString());
    backUp();
    expectBackedUp();
    const std::optional<BackupRecord> plain = listed(udid());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isEncrypted);
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
    const QStringList copies = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(copies.size(), 1);
    const std::optional<BackupRecord> copy = listed(QFileInfo(copies.first()).fileName());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEncrypted);
}

TEST_F(ServiceEndToEndTest, AnEncryptedBackupMovesToAnotherPhoneWithItsPassword)
{
    const QString password = QStringLiteral("harbour lights");
    ASSERT_TRUE(resultOf(service->changeEncryption(true, udid(), false, password)));
    backUp();
    expectBackedUp();
    const std::optional<BackupRecord> record = listed(udid());
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->isEncrypted);
    const Files backedUp = phone().backupFiles();

    // The other phone does not encrypt: the backup's own password opens it.
    VirtualPhone::Phone &other = harness.addPhone(QivoTest::quickProfile(otherUdid), VirtualPhone::Transport::Usb);
    other.setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/only-here.txt"), "mine");
    const auto connected = [] { return true; };
    EXPECT_TRUE(resultOf(
        service->startRestore(*record, otherUdid, QStringLiteral("Other"), QStringLiteral("wrong"), connected)));
    EXPECT_EQ(countOf(other.received(backupService), QStringLiteral("Restore")), 0);
    EXPECT_FALSE(resultOf(service->startRestore(*record, otherUdid, QStringLiteral("Other"), password, connected)));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.move.complete"), localized(u"restore.move.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, other.backupFiles(), backedUp);
    EXPECT_TRUE(other.backupPassword().isEmpty()) << "the backup's password does not become the phone's";
}

} // namespace ServiceEndToEnd
