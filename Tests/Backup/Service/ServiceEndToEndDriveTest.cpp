// SPDX-License-Identifier: GPL-3.0-or-later
// The backup service end to end on the drives people plug in, on runs
// killed midway, and on a host disk that fills midway.
#include "ServiceEndToEndFixture.h"

namespace ServiceEndToEnd {

// ---- The drives people plug in ----

// exFAT, NTFS and FAT through Debian's FUSE drivers, each on an image of its
// own: the first refuse the kernel's no-replace rename, FAT refuses owners'
// rights (fchmod answers ENOSYS) and loses a folder's contents when it
// renames one. Backup after backup works and keeps what the settings promise;
// a cancel or an unplug keeps the previous complete backup byte for byte.
TEST_F(ServiceEndToEndTest, BackupAfterBackupOnTheDrivesPeoplePlugIn)
{
    using Kind = QivoTest::FuseDrive::Kind;
    struct Case
    {
        Kind kind;
        BackupRetention retention;
    };
    const Case cases[] = { { Kind::ExFat, BackupRetention::Latest }, { Kind::ExFat, BackupRetention::Three },
        { Kind::Ntfs, BackupRetention::Latest }, { Kind::Ntfs, BackupRetention::Three },
        { Kind::Fat, BackupRetention::Latest }, { Kind::Fat, BackupRetention::Three } };
    int round = 0;
    int stalls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(QivoTest::FuseDrive::name(c.kind))
            + (c.retention == BackupRetention::Latest ? ", latest only" : ", three"));
        const QivoTest::FuseDrive drive(c.kind, scratch.path());
        if (!drive.isMounted())
            GTEST_SKIP() << QivoTest::FuseDrive::name(c.kind) << ": " << qPrintable(drive.whyNot());
        // Each image is another drive: its folder is chosen anew, as a
        // user would (the same path on the drive before is not this one).
        const QString backups = drive.path() + QStringLiteral("/Backups");
        storeBackupDirectory(*settings, backups);
        settings->setValue(SettingsKey::backupRetention, rawValue(c.retention));
        phone().clearFaults();
        phone().setBackupFilesPerMessage(64);
        const bool shares = BackupIntegrity::volumeSupportsCloning(drive.path()) != BackupIntegrity::CloneSupport::None;
        EXPECT_EQ(shares, c.kind == Kind::Ntfs) << "ntfs-3g links; exFAT and FAT can do neither";
        const int keep = shares && c.retention == BackupRetention::Three ? 2 : 0;
        const bool saysLatestOnly = !shares && c.retention != BackupRetention::Latest;

        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            changePhone(++round);
            backUp();
            expectBackedUp();
            EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
            EXPECT_EQ(service->phase().detail().contains(localized(u"backup.keptLatestOnly")), saysLatestOnly)
                << qPrintable(service->phase().detail());
            EXPECT_EQ(BackupIntegrity::automaticCopies(udid(), backups).size(), std::min(run, keep));
            const std::optional<BackupRecord> latest = latestCompleteBackup(service->existingBackups(), udid());
            ASSERT_TRUE(latest);
            EXPECT_EQ(latest->path, live());
        }

        for (const bool unplug : { false, true }) {
            SCOPED_TRACE(unplug ? "unplugged" : "cancelled");
            const Files previous = snapshot(live());
            // What a run killed mid-copy left on the drive goes before this one.
            QivoTest::writeFile(backups + QStringLiteral("/.qivo-preserving-%1/ab/abcdef").arg(round),
                QivoTest::patternBytes(256 * 1024));
            changePhone(++round);
            phone().setBackupFilesPerMessage(1);
            phone().stallBackupBeforeFile(1);
            const QFuture<void> run = startBackup();
            ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), ++stalls)));
            if (unplug) {
                phone().detach();
            } else {
                service->setCancelRequested(true);
                backup_engine_request_cancel();
                phone().releaseBackupStall();
            }
            waitFor(run);
            waitForScan();
            EXPECT_EQ(service->phase(),
                OperationPhase::failed(localized(unplug ? u"backup.error.connectionLost" : u"backup.cancelled")));
            const QStringList copies = BackupIntegrity::automaticCopies(udid(), backups);
            ASSERT_FALSE(copies.isEmpty()) << qPrintable(
                QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' '));
            EXPECT_PRED_FORMAT2(sameFiles, snapshot(copies.first()), previous);
            const std::optional<BackupRecord> latest = latestCompleteBackup(service->existingBackups(), udid());
            ASSERT_TRUE(latest);
            EXPECT_EQ(latest->path, copies.first());
            EXPECT_EQ(
                QDir(backups).entryList({ QStringLiteral(".qivo-*") }, QDir::AllEntries | QDir::Hidden), QStringList())
                << "nothing of the run's own is left beside the backups";

            phone().clearFaults();
            phone().releaseBackupStall();
            phone().setBackupFilesPerMessage(64);
            if (unplug) {
                ASSERT_TRUE(phone().attach());
            }
            backUp();
            expectBackedUp();
            EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
            EXPECT_EQ(BackupIntegrity::automaticCopies(udid(), backups).size(), keep);
        }
    }
}

// The phone uploads its finished Status.plist and then goes instead of
// ending the run: the folder's files all say complete, the run did not end.
// The backup folder the user chose on a drive that is unplugged now: with
// its mount point gone (a desktop's automatic mount), and with the mount
// point left behind, empty, on the system disk (a mount listed in fstab).
// The run is refused with a text that says the drive is not connected, no
// command reaches the engine, and nothing is written where the drive was.
TEST_F(ServiceEndToEndTest, NothingIsWrittenWhereAnUnpluggedDrivesBackupFolderWas)
{
    const QString mount = scratch.filePath(QStringLiteral("media/USB"));
    const QString chosen = mount + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(chosen));
    storeBackupDirectory(*settings, chosen);
    backUp();
    expectBackedUp();
    ASSERT_TRUE(QDir(mount).removeRecursively());
    const qsizetype runs = engineRuns.size();
    backUp();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.driveAbsent", chosen)));
    EXPECT_FALSE(QFileInfo::exists(mount));
    EXPECT_EQ(engineRuns.size(), runs);

    QivoTest::FuseDrive drive(QivoTest::FuseDrive::Kind::ExFat, scratch.path());
    if (!drive.isMounted())
        GTEST_SKIP() << qPrintable(drive.whyNot());
    const QString onDrive = drive.path() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(onDrive));
    storeBackupDirectory(*settings, onDrive);
    backUp();
    expectBackedUp();
    drive.unplug();
    ASSERT_FALSE(QFileInfo::exists(onDrive));
    backUp();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.driveAbsent", onDrive)));
    EXPECT_TRUE(QDir(drive.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_EQ(engineRuns.size(), runs + 1);
}

// A backup folder written into the settings by hand (or by an older
// version) names no drive: the first backup that finds it on one records
// that drive. Unplugged, its empty mount point on the system disk is no
// backup folder; another drive mounted there is none either; the same drive
// plugged in again is, whatever loop device it comes through.
TEST_F(ServiceEndToEndTest, AFolderStoredWithoutItsDriveIsBackedUpOnlyOnTheDriveItWasFoundOn)
{
    QivoTest::FuseDrive drive(QivoTest::FuseDrive::Kind::ExFat, scratch.path());
    if (!drive.isMounted())
        GTEST_SKIP() << qPrintable(drive.whyNot());
    const QString onDrive = drive.path() + QStringLiteral("/Backups");
    settings->setValue(SettingsKey::backupDirectory, onDrive);
    ASSERT_FALSE(storedBackupFolderChoice(*settings).volume);
    backUp();
    expectBackedUp();
    const std::optional<BackupFolderVolume> recorded = storedBackupFolderChoice(*settings).volume;
    ASSERT_TRUE(recorded) << "the drive was not recorded";
    EXPECT_EQ(recorded->identity, volumeIdentityOf(drive.path()));
    const Files first = snapshot(live());

    const auto refused = [&](const char *why) {
        SCOPED_TRACE(why);
        const qsizetype runs = engineRuns.size();
        backUp();
        EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.driveAbsent", onDrive)));
        EXPECT_TRUE(QDir(drive.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        EXPECT_EQ(engineRuns.size(), runs);
    };
    drive.unplug();
    refused("the empty mount point");
    {
        const QivoTest::FuseDrive other(QivoTest::FuseDrive::Kind::ExFat, scratch.path(), 96, 1);
        ASSERT_TRUE(other.isMounted()) << qPrintable(other.whyNot());
        ASSERT_EQ(other.path(), drive.path());
        refused("another drive at the same mount point");
    }
    EXPECT_EQ(storedBackupFolderChoice(*settings).volume, recorded) << "a refusal records nothing";

    ASSERT_TRUE(drive.plugIn()) << qPrintable(drive.whyNot());
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(live()), first);
    changePhone(1);
    backUp();
    expectBackedUp();
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
}

// The backup folder's drive is away when the list is read (as at a launch
// without it): the list is empty and the service says the drive is not
// connected. Mounting it is seen through the mount table, and the list is
// read again with the drive's backups; unmounting it again is seen too.
TEST_F(ServiceEndToEndTest, TheDrivesComingAndGoingIsSeenAndItsBackupsListed)
{
    QivoTest::FuseDrive drive(QivoTest::FuseDrive::Kind::ExFat, scratch.path());
    if (!drive.isMounted())
        GTEST_SKIP() << qPrintable(drive.whyNot());
    const QString onDrive = drive.path() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(onDrive));
    storeBackupDirectory(*settings, onDrive);
    backUp();
    expectBackedUp();
    ASSERT_TRUE(latestCompleteBackup(service->existingBackups(), udid()));
    EXPECT_FALSE(service->driveAbsent());

    QivoTest::MessageCatcher messages;
    const MountWatch watch;
    ASSERT_TRUE(watch.isWatching());
    QObject::connect(&watch, &MountWatch::mountsChanged, service.get(), &BackupService::mountsChanged);
    drive.unplug();
    ASSERT_TRUE(QivoTest::eventually(
        [&] { return service->driveAbsent() && !service->isScanning() && service->existingBackups().isEmpty(); },
        30'000));
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1) << qPrintable(messages.warnings().join(u'\n'));

    ASSERT_TRUE(drive.plugIn()) << qPrintable(drive.whyNot());
    ASSERT_TRUE(QivoTest::eventually(
        [&] { return !service->driveAbsent() && latestCompleteBackup(service->existingBackups(), udid()); }, 30'000));
    EXPECT_EQ(latestCompleteBackup(service->existingBackups(), udid())->path, live());
}

// exFAT shows every file to everyone: the finished line of a plain backup
// says anyone on the computer can read it, that of an encrypted one does not.
TEST_F(ServiceEndToEndTest, OnADriveThatCannotKeepModesTheFinishedLineSaysWhoCanReadIt)
{
    const QivoTest::FuseDrive drive(QivoTest::FuseDrive::Kind::ExFat, scratch.path());
    if (!drive.isMounted())
        GTEST_SKIP() << qPrintable(drive.whyNot());
    const QString warning = localized(u"backup.notPrivate");
    storeBackupDirectory(*settings, drive.path());
    ASSERT_FALSE(VolumeFacts::keepsFilesPrivate(drive.path()));
    backUp();
    expectBackedUp();
    EXPECT_TRUE(service->phase().detail().contains(warning)) << qPrintable(service->phase().detail());

    ASSERT_TRUE(resultOf(service->changeEncryption(true, udid(), false, QStringLiteral("correct horse"))));
    backUp();
    expectBackedUp();
    EXPECT_FALSE(service->phase().detail().contains(warning)) << qPrintable(service->phase().detail());

    // On the scratch folder, which keeps owners' rights, nothing is said.
    ASSERT_TRUE(resultOf(service->changeEncryption(false, udid(), false, QStringLiteral("correct horse"))));
    storeBackupDirectory(*settings, scratch.filePath(QStringLiteral("Backups")));
    backUp();
    expectBackedUp();
    EXPECT_FALSE(service->phase().detail().contains(warning)) << qPrintable(service->phase().detail());
}

TEST_F(ServiceEndToEndTest, ARunCutOffAfterItsFinishedStatusIsNeverTheLatest)
{
    settings->setValue(SettingsKey::backupRetention, rawValue(BackupRetention::Latest));
    backUp();
    expectBackedUp();
    const Files first = snapshot(live());
    const std::optional<BackupRecord> before = latestCompleteBackup(service->existingBackups(), udid());
    ASSERT_TRUE(before);

    changePhone(1);
    clock.advance(60'000);
    phone().disconnectInsteadOfFinishing();
    backUp();
    EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.connectionLost")));
    ASSERT_FALSE(engineRuns.isEmpty());
    EXPECT_EQ(engineRuns.last().result().cause, EngineCause::ConnectionLost);
    const std::optional<QVariant> state
        = BackupService::plistValue(live() + QStringLiteral("/Status.plist"), QStringLiteral("SnapshotState"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->toString(), QStringLiteral("finished")) << "the phone's own file says finished";

    const std::optional<BackupRecord> cut = listed(udid());
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->isComplete);
    const std::optional<BackupRecord> latest = latestCompleteBackup(service->existingBackups(), udid());
    ASSERT_TRUE(latest);
    EXPECT_NE(latest->path, live());
    EXPECT_EQ(latest->date, before->date);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(latest->path), first);
    EXPECT_EQ(ledger.size(), 1);

    phone().clearFaults();
    backUp();
    expectBackedUp();
    EXPECT_TRUE(listed(udid())->isComplete);
    EXPECT_EQ(latestCompleteBackup(service->existingBackups(), udid())->path, live());
}

// An unplug mid-run is a lost connection, as the engine's result says it.
TEST_F(ServiceEndToEndTest, AnUnplugMidRunIsALostConnection)
{
    phone().setBackupFilesPerMessage(1);
    phone().stallBackupBeforeFile(2);
    const QFuture<void> run = startBackup();
    ASSERT_TRUE(resultOf(phoneReaches(phone(), QStringLiteral("Stall"), 1)));
    phone().detach();
    waitFor(run);
    ASSERT_FALSE(engineRuns.isEmpty());
    EXPECT_EQ(engineRuns.last().result().cause, EngineCause::ConnectionLost)
        << qPrintable(engineResultText(engineRuns.last().result()));
}

// A staging folder a killed run left takes no room from the next run.
TEST_F(ServiceEndToEndTest, AStagingFolderOfAKilledRunIsSweptBeforeTheNextRun)
{
    backUp();
    expectBackedUp();
    const QString leftover = folder() + QStringLiteral("/.qivo-preserving-0B1D5E3A-0000-4000-8000-000000000000");
    ASSERT_TRUE(QDir().mkpath(leftover + QStringLiteral("/ab")));
    QFile half(leftover + QStringLiteral("/ab/abcdef"));
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write(QivoTest::patternBytes(64 * 1024));
    half.close();
    const QString discarded = folder() + QStringLiteral("/.qivo-discarding-0B1D5E3A-0000-4000-8000-000000000001");
    ASSERT_TRUE(QDir().mkpath(discarded));

    changePhone(1);
    backUp();
    expectBackedUp();
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_FALSE(QFileInfo::exists(discarded));
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
}

// A run killed during the byte safety copy: the copy runs in a child of
// this test (a fresh process of this binary), which is killed with SIGKILL
// once it has copied a few files. Its staging folder stays behind; the next
// run sweeps it before its own copy, and the previous backup never changed.
constexpr char killedCopyVariable[] = "QIVO_TEST_KILLED_SAFETY_COPY";
constexpr char copyUnderWay[] = "safety copy under way";

TEST_F(ServiceEndToEndTest, AStagingFolderOfARunKilledMidCopyIsSweptAndTakesNoRoom)
{
    if (const QByteArray directory = qgetenv(killedCopyVariable); !directory.isEmpty()) {
        // In the child: a byte copy (no clone, no link) that stops for good
        // after its third file, once it has said so.
        BackupIntegrity::FileSharing sharing;
        sharing.copy = [copy = BackupIntegrity::byteCopySharing().copy, files = 0](
                           const QString &from, const QString &to) mutable {
            const int code = copy(from, to);
            if (++files == 3) {
                std::printf("%s\n", copyUnderWay);
                std::fflush(stdout);
                for (;;)
                    ::pause();
            }
            return code;
        };
        BackupIntegrity::keepPreviousBackup(udid(), QFile::decodeName(directory), sharing);
        ADD_FAILURE() << "the copy ended before its third file";
        return;
    }

    backUp();
    expectBackedUp();
    const Files before = snapshot(live());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(killedCopyVariable), folder());
    // The killed child's own scratch folders go with this test's.
    const QString childTemp = scratch.filePath(QStringLiteral("child-temp"));
    ASSERT_TRUE(QDir().mkpath(childTemp));
    environment.insert(QStringLiteral("TMPDIR"), childTemp);
    child.setProcessEnvironment(environment);
    const QString filter
        = QStringLiteral("--gtest_filter=%1.%2")
              .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()),
                  QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    child.start(QStringLiteral("/proc/self/exe"), { filter });
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    QElapsedTimer bound;
    bound.start();
    while (!output.contains(copyUnderWay) && child.state() == QProcess::Running && bound.elapsed() < 60'000) {
        child.waitForReadyRead(1000);
        output += child.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains(copyUnderWay)) << output.constData();
    child.kill();
    ASSERT_TRUE(child.waitForFinished());

    // What the killed process left: its staging folder, with files in it.
    const QStringList leftovers = QDir(folder()).entryList(
        { QStringLiteral(".qivo-preserving-*") }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(leftovers.size(), 1) << "the kill left no staging folder to sweep";
    EXPECT_GT(VolumeFacts::backupFolderSize(folder() + u'/' + leftovers.first()), 0);
    EXPECT_PRED_FORMAT2(sameFiles, snapshot(live()), before);

    changePhone(1);
    backUp();
    expectBackedUp();
    EXPECT_FALSE(QFileInfo::exists(folder() + u'/' + leftovers.first()));
    EXPECT_TRUE(QDir(folder())
                    .entryList({ QStringLiteral(".qivo-*") }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
}

// A real full disk midway through a run: the test runs again in a child of
// its own (a fresh process: no threads of this one) whose private mount
// namespace holds a small tmpfs over the backup folder.
constexpr char smallDiskVariable[] = "QIVO_TEST_SMALL_BACKUP_DISK";

TEST_F(ServiceEndToEndTest, AHostDiskThatFillsMidRunSaysSoAndLeavesTheVolumeAsItWas)
{
    const QByteArray smallDisk = qgetenv(smallDiskVariable);
    if (smallDisk.isEmpty()) {
        const QString mountPoint = scratch.filePath(QStringLiteral("small"));
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        const QByteArray variable = QByteArray(smallDiskVariable) + '=' + QFile::encodeName(mountPoint);
        const QByteArray filter = QByteArrayLiteral("--gtest_filter=")
            + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + '.'
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const int status = QivoTest::inSmallDisk(mountPoint, "24m", [&] {
            ::putenv(const_cast<char *>(variable.constData()));
            const char *arguments[] = { "/proc/self/exe", filter.constData(), nullptr };
            ::execv(arguments[0], const_cast<char *const *>(arguments));
            return 127;
        });
        if (status == QivoTest::smallDiskUnavailable)
            GTEST_SKIP() << "no private tmpfs can be mounted here";
        EXPECT_EQ(status, 0) << "the run on the small disk failed; its output is above";
        return;
    }

    // In the child: the backup folders live on the small disk.
    const struct
    {
        const char *name;
        BackupRetention retention;
    } cases[] = { { "latest only", BackupRetention::Latest }, { "three", BackupRetention::Three } };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString backups = QFile::decodeName(smallDisk) + QStringLiteral("/Backups-%1").arg(++round);
        settings->setValue(SettingsKey::backupDirectory, backups);
        settings->setValue(SettingsKey::backupRetention, rawValue(c.retention));
        phone().clearFaults();
        phone().removeBackupFile(QStringLiteral("MediaDomain"), QStringLiteral("Media/Recordings/Long.m4a"));
        backUp();
        expectBackedUp();
        const Files first = snapshot(live());
        const QStringList entriesBefore
            = QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const std::optional<VolumeFacts::VolumeSpace> before = VolumeFacts::availableVolumeSpace(backups);
        ASSERT_TRUE(before);

        // The phone's own check passes (it claims little); the host runs out
        // of room on a file larger than what is left.
        changePhone(round);
        phone().claimBackupSize(1024);
        phone().setBackupFile(QStringLiteral("MediaDomain"), QStringLiteral("Media/Recordings/Long.m4a"),
            QivoTest::patternBytes(int(before->freeBytes + 1024 * 1024)));
        waitFor(startBackup());
        waitForScan();
        const std::optional<VolumeFacts::VolumeSpace> after = VolumeFacts::availableVolumeSpace(backups);
        ASSERT_TRUE(after);
        EXPECT_EQ(service->phase(), OperationPhase::failed(diskFullText(after)));
        EXPECT_TRUE(service->phase().message().contains(after->name));
        ASSERT_FALSE(engineRuns.isEmpty());
        const EngineResult result = engineRuns.last().result();
        EXPECT_EQ(result.cause, EngineCause::HostDiskFull);
        EXPECT_EQ(result.hostError, ENOSPC);
        EXPECT_TRUE(result.log.contains(QLatin1String("ERROR: Could not write the backup on this computer")))
            << qPrintable(result.log);

        // The volume is as before: the live backup byte for byte, nothing
        // partial under any name, the space given back.
        EXPECT_PRED_FORMAT2(sameFiles, snapshot(live()), first);
        EXPECT_EQ(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
        EXPECT_NEAR(double(after->freeBytes), double(before->freeBytes), 256.0 * 1024);
        const std::optional<BackupRecord> latest = latestCompleteBackup(service->existingBackups(), udid());
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->id, udid());

        // With room again the next backup succeeds.
        phone().removeBackupFile(QStringLiteral("MediaDomain"), QStringLiteral("Media/Recordings/Long.m4a"));
        backUp();
        expectBackedUp();
        EXPECT_PRED_FORMAT2(sameFiles, storedFiles(live()), phone().backupFiles());
    }
}

} // namespace ServiceEndToEnd
