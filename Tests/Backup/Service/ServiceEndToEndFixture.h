// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
#include "Eventually.h"
#include "FuseDrive.h"
#include "MessageCatcher.h"
#include "NulPlists.h"
#include "Platform/Files/MountWatch.h"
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

namespace ServiceEndToEnd {

using namespace Qivo;
using DesignSystem::OperationPhase;
using Files = std::map<QString, QByteArray>;
using QivoTest::phoneReaches;
using QivoTest::waitFor;

inline const QString backupService = QLatin1String(VirtualPhone::Services::backup);
inline const QString otherUdid = QStringLiteral("00008030-001122334455AABB");
inline const QString phoneName = QStringLiteral("Virtual iPhone");

inline void noSleep(unsigned) { }

template <typename T> T resultOf(const QFuture<T> &future)
{
    waitFor(future);
    return future.resultCount() > 0 ? future.result() : T {};
}

// Every file under `folder`, hidden ones too, by relative path.
inline Files snapshot(const QString &folder)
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
inline std::optional<Files> storedFiles(const QString &folder, const std::optional<QString> &password = std::nullopt)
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
inline ::testing::AssertionResult sameFiles(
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
inline QString diskFullText(const std::optional<VolumeFacts::VolumeSpace> &space)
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
inline DesignSystem::OperationSummary restoredWithout(int error)
{
    return { localized(u"restore.complete"),
        localized(u"restore.completeDetail") + u' '
            + localized(u"restore.finishedWithoutUnreadable", QString::fromLocal8Bit(std::strerror(error))) };
}

inline qsizetype countOf(const QList<VirtualPhone::Received> &received, const QString &command)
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
        deps.backupFolderChoice = [this] { return storedBackupFolderChoice(*settings); };
        deps.recordFolderVolume
            = [this](const BackupFolderVolume &volume) { storeBackupFolderVolume(*settings, volume); };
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

} // namespace ServiceEndToEnd
