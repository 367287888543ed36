// The backup service end to end: the real service with its default
// dependencies (the engine on its own thread, the folder readers, the
// preservation and pruning on the volume) against the virtual phone, keeping
// three backups, with its settings in a store of the test's own and a clock
// the test moves.
#include "Platform/Time/ManualClock.h"

#include "../Contents/SmallDisk.h"
#include "../Engine/EngineRun.h"
#include "Backup/Engine/backup_engine.h"
// The shared passcode flag, which the passcode test's engine waits see.
#include "Backup/Engine/engine_state.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupProgress.h"
#include "Backup/Service/BackupRunStats.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "Backup/Service/EngineRunner.h"
#include "Backup/Service/VolumeFacts.h"
#include "BackupRunWaits.h"
#include "DesignSystem/Tile.h"
#include "FuseDrive.h"
#include "NulPlists.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"
#include "PrintTo.h"
#include "TestFiles.h"
#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/BackupCrypto.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

using namespace Qivo;
using DesignSystem::OperationPhase;
using Files = std::map<QString, QByteArray>;
using QivoTest::phoneReaches;
using QivoTest::waitFor;

namespace {

const QString backupService = QLatin1String(VirtualPhone::Services::backup);
const QString otherUdid = QStringLiteral("00008030-001122334455AABB");
const QString phoneName = QStringLiteral("Virtual iPhone");

void noSleep(unsigned) { }

template <typename T> T resultOf(const QFuture<T> &future)
{
    waitFor(future);
    return future.resultCount() > 0 ? future.result() : T {};
}

// Every file under `folder`, hidden ones too, by relative path.
Files snapshot(const QString &folder)
{
    Files files;
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = QivoTest::readFile(path);
    }
    return files;
}

// What a stored backup holds, "<domain>/<relativePath>" → plain bytes, read
// the way a host reads it (decrypted with `password` when encrypted); none
// when it cannot be read.
std::optional<Files> storedFiles(const QString &folder, const std::optional<QString> &password = std::nullopt)
{
    const QByteArray manifestPlist = QivoTest::readFile(folder + QStringLiteral("/Manifest.plist"));
    const std::optional<QVariant> encrypted
        = BackupService::plistValue(folder + QStringLiteral("/Manifest.plist"), QStringLiteral("IsEncrypted"));
    QByteArray db = QivoTest::readFile(folder + QStringLiteral("/Manifest.db"));
    std::optional<VirtualPhone::BackupCrypto::Keybag> keybag;
    if (encrypted && encrypted->toBool()) {
        if (!password)
            return std::nullopt;
        const std::optional<QVariant> bag
            = BackupService::plistValue(folder + QStringLiteral("/Manifest.plist"), QStringLiteral("BackupKeyBag"));
        const std::optional<QVariant> manifestKey
            = BackupService::plistValue(folder + QStringLiteral("/Manifest.plist"), QStringLiteral("ManifestKey"));
        if (!bag || !manifestKey)
            return std::nullopt;
        keybag = VirtualPhone::BackupCrypto::unlockKeybag(bag->toByteArray(), *password);
        const auto key
            = keybag ? VirtualPhone::BackupCrypto::unwrapFileKey(*keybag, manifestKey->toByteArray()) : std::nullopt;
        const auto plain = key ? VirtualPhone::BackupCrypto::decrypt(*key, db) : std::nullopt;
        if (!plain)
            return std::nullopt;
        db = *plain;
    }
    const auto entries = VirtualPhone::BackupContent::readManifestDb(db);
    if (!entries)
        return std::nullopt;
    Files files;
    for (const VirtualPhone::BackupEntry &entry : *entries) {
        if (entry.flags != 1)
            continue;
        QByteArray bytes = QivoTest::readFile(folder + u'/' + entry.fileId.left(2) + u'/' + entry.fileId);
        if (keybag) {
            const auto key = VirtualPhone::BackupCrypto::unwrapFileKey(*keybag, entry.encryptionKey);
            const auto plain = key ? VirtualPhone::BackupCrypto::decrypt(*key, bytes) : std::nullopt;
            if (!plain)
                return std::nullopt;
            bytes = *plain;
        }
        files[entry.domain + u'/' + entry.relativePath] = bytes;
    }
    return files;
}

// Two file sets compared by name and bytes; a failure names the files that
// differ rather than printing every byte.
::testing::AssertionResult sameFiles(
    const char *actualText, const char *expectedText, const std::optional<Files> &actual, const Files &expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    if (!actual)
        return ::testing::AssertionFailure() << actualText << " cannot be read";
    QStringList differing;
    for (const auto &[name, bytes] : expected) {
        const auto found = actual->find(name);
        if (found == actual->end())
            differing.append(QStringLiteral("missing ") + name);
        else if (found->second != bytes)
            differing.append(QStringLiteral("changed ") + name);
    }
    for (const auto &[name, bytes] : *actual) {
        if (!expected.count(name))
            differing.append(QStringLiteral("extra ") + name);
    }
    return ::testing::AssertionFailure() << actualText << " differs from " << expectedText << ": "
                                         << qPrintable(differing.join(QStringLiteral(", ")));
}

// The texts "backup.error.diskFull" takes for a volume's facts.
QString diskFullText(const std::optional<VolumeFacts::VolumeSpace> &space)
{
    if (!space)
        return localized(u"backup.error.diskFullPlain");
    const QString free = space->freeBytes > 999'999'999
        ? DesignSystem::formatGigabytes(space->freeBytes) + QStringLiteral(" GB")
        : byteCountText(space->freeBytes);
    return localized(u"backup.error.diskFull", space->name, free);
}

// How the restore's end reads when the phone finished without files this
// computer could not read, for their errno.
DesignSystem::OperationSummary restoredWithout(int error)
{
    return { localized(u"restore.complete"),
        localized(u"restore.completeDetail") + u' '
            + localized(u"restore.finishedWithoutUnreadable", QString::fromLocal8Bit(std::strerror(error))) };
}

qsizetype countOf(const QList<VirtualPhone::Received> &received, const QString &command)
{
    return std::count_if(
        received.begin(), received.end(), [&command](const VirtualPhone::Received &r) { return r.command == command; });
}

class ServiceEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        ASSERT_TRUE(scratch.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0700), 0);
        backup_engine_set_sleep_function(&noSleep);

        settings = Settings::openFile(scratch.filePath(QStringLiteral("settings.ini")));
        settings->setValue(SettingsKey::backupDirectory, scratch.filePath(QStringLiteral("Backups")));
        settings->setValue(SettingsKey::backupRetention, rawValue(BackupRetention::Three));

        BackupService::Dependencies deps = BackupService::defaultDependencies();
        deps.clock = &clock;
        // The folder in force is the test store's setting, read at each use.
        deps.backupDirectory = [this] { return defaultBackupDirectory(*settings); };
        // The engine log goes to the test's own folder: test processes run side by side.
        const EngineRunOptions options { scratch.path() };
        deps.runEngine = [this, options](const EngineRequest &request, std::shared_ptr<BackupMonitor> monitor) {
            engineRuns.append(runEngineOnThread(request, std::move(monitor), options));
            return engineRuns.last();
        };
        // The real scan, its task kept so the test can wait for it.
        deps.scanRecords = [this, scan = deps.scanRecords](const QString &folder) {
            lastScan = scan(folder);
            return lastScan;
        };
        service = std::make_unique<BackupService>(deps);
        service->runStatsSettings = settings.get();
        service->recordBackup = [this](const QString &udid) { ledger.append(udid); };
    }

    void TearDown() override { backup_engine_set_sleep_function(nullptr); }

    VirtualPhone::Phone &phone() { return harness.phone(); }
    QString udid() { return phone().udid(); }
    QString folder() const { return defaultBackupDirectory(*settings); }
    QString live() { return folder() + u'/' + udid(); }

    QFuture<void> startBackup()
    {
        return service->startBackup(udid(), false, std::nullopt, false, phoneName, storedBackupRetention(*settings));
    }

    // Waits until the last scan the service started is published.
    void waitForScan()
    {
        while (service->isScanning()) {
            waitFor(lastScan);
            QCoreApplication::processEvents();
        }
    }

    // One backup to its end and the list rescanned after it.
    void backUp()
    {
        waitFor(startBackup());
        waitForScan();
    }

    void expectBackedUp()
    {
        EXPECT_EQ(service->phase().kind(), OperationPhase::Kind::Succeeded) << qPrintable(service->phase().message());
    }

    std::optional<BackupRecord> listed(const QString &id) const
    {
        for (const BackupRecord &record : service->existingBackups()) {
            if (record.id == id)
                return record;
        }
        return std::nullopt;
    }

    // A change between backups: the message database rewritten, a new photo.
    void changePhone(int round)
    {
        phone().setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"),
            QByteArray("SQLite format 3") + QByteArray::number(round) + QivoTest::patternBytes(4000 + round));
        phone().setBackupFile(QStringLiteral("CameraRollDomain"),
            QStringLiteral("Media/DCIM/100APPLE/IMG_%1.JPG").arg(100 + round), QivoTest::patternBytes(3000 + round));
    }

    VirtualPhone::Harness harness { QivoTest::quickProfile() };
    QTemporaryDir scratch;
    std::unique_ptr<Settings> settings;
    ManualClock clock;
    QFuture<QList<BackupRecord>> lastScan;
    QList<QFuture<EngineResult>> engineRuns;
    QStringList ledger;
    std::unique_ptr<BackupService> service;
};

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

// ---- Restore ----

TEST_F(ServiceEndToEndTest, ARestoreLeavesTheBackupOnThePhone)
{
    backUp();
    expectBackedUp();
    const Files backedUp = phone().backupFiles();
    const BackupRecord record = service->existingBackups().value(0);
    ASSERT_EQ(record.id, udid());

    // The phone changes after the backup; the restore takes it back.
    changePhone(1);
    phone().removeBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Preferences/"));
    ASSERT_NE(phone().backupFiles(), backedUp);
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
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("UploadedFile")), 4)
        << "only the two Status.plist files and the manifests";

    // Another phone takes this phone's backup: the move summary.
    VirtualPhone::Phone &other = harness.addPhone(QivoTest::quickProfile(otherUdid), VirtualPhone::Transport::Usb);
    ASSERT_NE(other.backupFiles(), Files());
    other.setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/only-here.txt"), "mine");
    const QList<BackupRecord> listedBefore = service->existingBackups();
    EXPECT_FALSE(
        resultOf(service->startRestore(record, otherUdid, QStringLiteral("Other"), std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.move.complete"), localized(u"restore.move.completeDetail") }));
    EXPECT_EQ(service->restoreTargetName(), QStringLiteral("Other"));
    EXPECT_PRED_FORMAT2(sameFiles, other.backupFiles(), backedUp);
    EXPECT_EQ(service->existingBackups(), listedBefore) << "a restore leaves the list alone";
}

TEST_F(ServiceEndToEndTest, AKeptCopyIsRestoredByItsFolderName)
{
    backUp();
    expectBackedUp();
    const Files backedUp = phone().backupFiles();
    const BackupService::PreserveResult kept = resultOf(service->preserveBackup(service->existingBackups().value(0)));
    ASSERT_EQ(kept.status, BackupService::CheckResult::Passed);
    ASSERT_TRUE(kept.folder);
    waitForScan();
    const QString name = QFileInfo(*kept.folder).fileName();
    const std::optional<BackupRecord> copy = listed(name);
    ASSERT_TRUE(copy) << qPrintable(name);
    EXPECT_EQ(copy->udid, udid());

    // The live backup moves on; the copy still holds the first state.
    changePhone(1);
    backUp();
    expectBackedUp();
    changePhone(2);
    phone().clearReceived();
    EXPECT_FALSE(resultOf(service->startRestore(*copy, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), backedUp);
    bool asked = false;
    for (const VirtualPhone::Received &r : phone().received(backupService)) {
        if (r.command == u"Restore")
            asked = r.message.toList().value(1).toMap().value(QStringLiteral("SourceIdentifier")).toString() == name;
    }
    EXPECT_TRUE(asked) << "the phone was asked for the copy's folder";

    // The automatic copy kept before the second backup restores the same way.
    const QStringList automatic = BackupIntegrity::automaticCopies(udid(), folder());
    ASSERT_EQ(automatic.size(), 1);
    const QString automaticName = QFileInfo(automatic.first()).fileName();
    const std::optional<BackupRecord> automaticCopy = listed(automaticName);
    ASSERT_TRUE(automaticCopy) << qPrintable(automaticName);
    changePhone(3);
    phone().clearReceived();
    EXPECT_FALSE(resultOf(service->startRestore(*automaticCopy, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), backedUp);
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
    const std::optional<BackupRecord> copy = listed(QFileInfo(kept.folder.value_or(QString())).fileName());
    ASSERT_TRUE(copy);
    EXPECT_GT(copy->id.size(), 64);

    older.setBackupFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), "changed");
    EXPECT_FALSE(resultOf(
        service->startRestore(*copy, longUdid, QStringLiteral("Old phone"), std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(),
        OperationPhase::succeeded({ localized(u"restore.complete"), localized(u"restore.completeDetail") }));
    EXPECT_PRED_FORMAT2(sameFiles, older.backupFiles(), backedUp);
}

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
    EXPECT_PRED_FORMAT2(sameFiles, storedFiles(folder() + u'/' + wirelessUdid), wireless.backupFiles());
    EXPECT_TRUE(listed(wirelessUdid));
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("Backup")), 0)
        << "the cable phone was left alone";
    EXPECT_EQ(ledger, QStringList { wirelessUdid });
}

TEST_F(ServiceEndToEndTest, RestoreBlockersReadTheBackupAndAskThePhone)
{
    using Kind = BackupService::RestoreBlockerKind;
    using Blocker = BackupService::RestoreBlocker;
    const QString versionKey = QStringLiteral("ProductVersion");
    phone().setValue({}, versionKey, QStringLiteral("17.10"));
    backUp();
    phone().setValue({}, versionKey, QStringLiteral("18.0"));
    changePhone(1);
    backUp();
    expectBackedUp();
    const std::optional<BackupRecord> newer = listed(udid());
    ASSERT_TRUE(newer);
    ASSERT_EQ(service->existingBackups().size(), 2);
    const BackupRecord older = service->existingBackups().at(1);
    EXPECT_EQ(newer->productVersion, QStringLiteral("18.0"));
    EXPECT_EQ(older.productVersion, QStringLiteral("17.10"));

    struct Case
    {
        const char *phoneVersion;
        VirtualPhone::FindMy findMy;
        std::optional<Blocker> newerBlocker;
        std::optional<Blocker> olderBlocker;
    };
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
        SCOPED_TRACE(int(c.findMy));
        phone().setValue({}, versionKey, QLatin1String(c.phoneVersion));
        phone().setFindMy(c.findMy);
        const QString running = phone().value({}, versionKey).toString();
        EXPECT_EQ(BackupService::restoreBlocker(*newer, udid(), running), c.newerBlocker);
        EXPECT_EQ(BackupService::restoreBlocker(older, udid(), running), c.olderBlocker);
    }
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
    EXPECT_EQ(resultOf(service->checkBackup(*encrypted, firstPassword)), BackupService::CheckResult::Passed);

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
        EXPECT_EQ(service->phase(), OperationPhase::failed(localized(u"backup.error.unreadableReply")));
        EXPECT_EQ(engineRuns.last().result().cause, EngineCause::UnreadableReply);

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
        const QString backups = drive.path() + QStringLiteral("/Backups");
        settings->setValue(SettingsKey::backupDirectory, backups);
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

// ---- Restore: the files it sends ----

// Every way a stored file can be beyond reading at the start: the restore
// is refused before the phone is asked for anything, and the phone is as it was.
TEST_F(ServiceEndToEndTest, ARestoreWithAStoredFileUnreadableAtStartNeverAsksThePhone)
{
    backUp();
    expectBackedUp();
    const BackupRecord record = service->existingBackups().value(0);
    const Files onPhone = [this] {
        changePhone(1);
        return phone().backupFiles();
    }();
    QStringList candidates;
    for (const VirtualPhone::BackupEntry &entry : phone().backupEntries()) {
        const QString path = live() + u'/' + entry.fileId.left(2) + u'/' + entry.fileId;
        if (entry.flags == 1 && QFileInfo(path).size() > 0)
            candidates.append(path);
    }
    ASSERT_FALSE(candidates.isEmpty());
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    const struct
    {
        const char *name;
        std::function<bool(const QString &)> spoil; // makes the stored file unreadable
    } cases[] = {
        { "missing", [](const QString &path) { return QFile::remove(path); } },
        { "cut short", [](const QString &path) { return QFile(path).resize(QFileInfo(path).size() - 1); } },
        { "a folder in its place", [](const QString &path) { return QFile::remove(path) && QDir().mkdir(path); } },
        { "a link in its place",
            [&outside](const QString &path) {
                QFile::remove(outside);
                return QFile::copy(path, outside) && QFile::remove(path) && QFile::link(outside, path);
            } },
        { "a fifo in its place",
            [](const QString &path) {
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
    phone().requestOnRestore(udid() + QStringLiteral("/ff/gone-since-the-check"));
    EXPECT_FALSE(resultOf(service->startRestore(record, udid(), phoneName, std::nullopt, [] { return true; })));
    EXPECT_EQ(service->phase(), OperationPhase::succeeded(restoredWithout(ENOENT)));
    ASSERT_FALSE(engineRuns.isEmpty());
    const EngineResult result = engineRuns.last().result();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.filesNotSent, 1);
    EXPECT_EQ(result.hostError, ENOENT);
    EXPECT_EQ(service->progress(), 1.0);

    // A cut connection mid-restore speaks of the restore, not of a backup.
    phone().clearFaults();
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
    phone().setBackupFilesPerMessage(1);
    constexpr int heldBefore = 3;
    phone().stallBackupBeforeFile(heldBefore);
    phone().clearReceived();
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
    for (const VirtualPhone::BackupEntry &entry : phone().backupEntries()) {
        const QString relative = entry.fileId.left(2) + u'/' + entry.fileId;
        if (entry.flags != 1 || !QFileInfo::exists(live() + u'/' + relative))
            continue;
        ++stored;
        if (!victim && !asked.contains(udid() + u'/' + relative))
            victim = entry;
    }
    ASSERT_TRUE(victim);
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
    EXPECT_EQ(countOf(phone().received(backupService), QStringLiteral("DownloadedFile")), stored + 2)
        << "every stored file was asked for and answered, the manifests too";

    // Every other file is the backup's; the one not sent is the phone's own.
    std::optional<Files> expected = storedFiles(live());
    ASSERT_TRUE(expected);
    expected->insert_or_assign(victimName, own);
    EXPECT_PRED_FORMAT2(sameFiles, phone().backupFiles(), *expected);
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

} // namespace
