// SPDX-License-Identifier: GPL-3.0-or-later
// A phone that backs up its own state, changed through the application's
// own services between its start, its backup and its restore: the backup is
// the phone as the media page and the transfer page show it then, its
// records carry the dates the media page shows, and what the restore brings
// back is listed by both pages again.
#include "Backup/Archive/ArchivedFile.h"
#include "Backup/Archive/BackupArchive.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "DesignSystem/OperationPhase.h"
#include "DeviceServices/FileConduit.h"
#include "EngineBackupService.h"
#include "Platform/Settings/Settings.h"
#include "ScannerFixture.h"
#include "VirtualPhone/CameraRoll.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace Qivo;

namespace {

VirtualPhone::Profile ownContentProfile(const VirtualPhone::CameraRoll &roll)
{
    VirtualPhone::Profile profile = VirtualPhone::cameraRollAndLibraryProfile(roll);
    VirtualPhone::holdOwnContent(profile);
    return profile;
}

class BackupRestorePhoneTest : public QivoTest::ScannerTest
{
public:
    BackupRestorePhoneTest()
        : BackupRestorePhoneTest(QivoTest::fixtureRoll())
    {
    }

    void SetUp() override
    {
        ScannerTest::SetUp();
        ASSERT_TRUE(scratch.isValid());
        phone().setPasscodeEntry(VirtualPhone::PasscodeEntry::AtOnce);
        settings = Settings::openFile(scratch.filePath(QStringLiteral("settings.ini")));
        backups = QivoTest::makeEngineBackupService(backupFolder(), scratch.path(), backupClock, *settings);
        app = phone().profile().apps.value(0).bundleId();
    }

    void TearDown() override
    {
        backups.reset();
        ScannerTest::TearDown();
    }

    QString backupFolder() const { return scratch.filePath(QStringLiteral("Backups")); }

    // A file of this computer copied to the phone as the transfer page copies it.
    std::optional<QString> upload(
        const TransferSource &source, const QString &name, const QByteArray &bytes, const QString &phoneFolder)
    {
        const QString local = scratch.filePath(name);
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return std::nullopt;
        file.close();
        const auto landed
            = await(FileConduit::upload(udid(), source, local, phoneFolder, std::make_shared<TransferCancellation>()));
        if (!landed || !landed->ok())
            return std::nullopt;
        return landed->value();
    }

    // The names the transfer page lists in a folder of the source, with their dates.
    std::map<QString, std::optional<QDateTime>> listed(const TransferSource &source, const QString &folder)
    {
        std::map<QString, std::optional<QDateTime>> names;
        const auto listing = await(FileConduit::listDirectory(udid(), source, folder));
        EXPECT_TRUE(listing && !listing->error);
        if (listing) {
            for (const TransferItem &item : listing->items)
                names[item.name] = item.modificationDate;
        }
        return names;
    }

    bool backUp()
    {
        QFuture<void> run = backups->startBackup(
            udid(), false, std::nullopt, false, phone().profile().deviceName(), storedBackupRetention(*settings));
        return eventually([&] { return run.isFinished(); }, 120000)
            && backups->phase().kind() == DesignSystem::OperationPhase::Kind::Succeeded;
    }

    BackupRecord record()
    {
        BackupRecord made;
        made.udid = udid();
        made.id = udid();
        made.path = backupFolder() + u'/' + udid();
        return made;
    }

    // The stored backup's records of a domain, by relative path.
    std::map<QString, FileMetadata> records(const QString &domain, const QString &like)
    {
        std::map<QString, FileMetadata> byPath;
        BackupArchive::Opened opened = BackupArchive::open(record(), std::nullopt, scratch.path());
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<BackupArchive>>(opened));
        if (!std::holds_alternative<std::shared_ptr<BackupArchive>>(opened))
            return byPath;
        const std::shared_ptr<BackupArchive> archive = std::get<0>(opened);
        const auto rows = await(archive->entries(domain, like));
        EXPECT_TRUE(rows && rows->ok());
        if (rows && rows->ok()) {
            for (const Qivo::BackupEntry &row : rows->value()) {
                if (const auto metadata = row.metadata ? decodeFileMetadata(*row.metadata) : std::nullopt)
                    byPath[row.relativePath] = *metadata;
            }
        }
        const QFuture<void> closed = archive->close();
        EXPECT_TRUE(eventually([&] { return closed.isFinished(); }));
        return byPath;
    }

    static std::optional<MediaItem> itemWithID(const QList<MediaItem> &items, const QString &id)
    {
        for (const MediaItem &item : items) {
            if (item.id == id)
                return item;
        }
        return std::nullopt;
    }

    QTemporaryDir scratch;
    std::unique_ptr<Settings> settings;
    ManualClock backupClock;
    std::unique_ptr<BackupService> backups;
    QString app;

private:
    explicit BackupRestorePhoneTest(const VirtualPhone::CameraRoll &made)
        : ScannerTest(ownContentProfile(made), made)
    {
    }
};

} // namespace

TEST_F(BackupRestorePhoneTest, WhatTheBackupHeldIsBackOnBothPagesAfterTheRestore)
{
    const QList<MediaItem> before = scan();
    ASSERT_GT(before.size(), 3);
    // Deleted on the media page, taken and written after the phone started.
    const MediaItem gone = before.first();
    const auto deleted = await(scanner->deleteFiles({ gone }));
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->deletedIDs, QSet<QString> { gone.id });
    const std::optional<QString> photo = upload(TransferSource::media(), QStringLiteral("IMG_0900.JPG"),
        VirtualPhone::solidImage(64, 48, 0xff336699, "JPEG"), QStringLiteral("/DCIM/100APPLE"));
    ASSERT_EQ(photo, std::optional(QStringLiteral("/DCIM/100APPLE/IMG_0900.JPG")));
    const std::optional<QString> document
        = upload(TransferSource::app(app), QStringLiteral("Packing.txt"), "boots, rope", QStringLiteral("/Documents"));
    ASSERT_EQ(document, std::optional(QStringLiteral("/Documents/Packing.txt")));
    pollChanges([&] { return itemWithID(scanner->items(), *photo).has_value(); });
    const QList<MediaItem> backedUp = scanner->items();

    ASSERT_TRUE(backUp()) << qPrintable(backups->phase().message());
    // The backup holds the phone as it was, each photo with the date the
    // media page shows for it.
    const std::map<QString, FileMetadata> roll
        = records(QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/%"));
    EXPECT_FALSE(roll.count(QStringLiteral("Media") + gone.id)) << "deleted before the backup";
    int dated = 0;
    for (const MediaItem &item : backedUp) {
        SCOPED_TRACE(item.id.toStdString());
        const auto it = roll.find(QStringLiteral("Media") + item.id);
        ASSERT_NE(it, roll.end());
        ASSERT_TRUE(it->second.modified && item.modificationDate.has_value());
        EXPECT_EQ(it->second.modified->toSecsSinceEpoch(), item.modificationDate.value().toSecsSinceEpoch());
        ++dated;
    }
    EXPECT_EQ(dated, backedUp.size());
    EXPECT_TRUE(records(QStringLiteral("AppDomain-") + app, QStringLiteral("Documents/%"))
                    .count(QStringLiteral("Documents/Packing.txt")));

    // Both gone again, then the restore.
    const std::optional<MediaItem> taken = itemWithID(backedUp, *photo);
    ASSERT_TRUE(taken);
    const auto again = await(scanner->deleteFiles({ *taken }));
    ASSERT_TRUE(again && again->deletedIDs.contains(*photo));
    ASSERT_TRUE(QFile::remove(phone().containerFolder(app) + *document));
    ASSERT_FALSE(listed(TransferSource::app(app), QStringLiteral("/Documents")).count(QStringLiteral("Packing.txt")));
    pollChanges([&] { return !itemWithID(scanner->items(), *photo).has_value(); });

    const auto restored = await(
        backups->startRestore(record(), udid(), phone().profile().deviceName(), std::nullopt, [] { return true; }));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(*restored) << "no password was asked for";
    ASSERT_EQ(backups->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << qPrintable(backups->phase().message());

    // The media page finds the photo again, with its dates; the transfer
    // page lists it and the document; what the backup did not hold stays gone.
    pollChanges([&] { return itemWithID(scanner->items(), *photo).has_value(); });
    const std::optional<MediaItem> back = itemWithID(scanner->items(), *photo);
    ASSERT_TRUE(back);
    // A backup's records keep whole seconds, and so does what a restore writes.
    const qint64 takenAt = taken->modificationDate.value().toSecsSinceEpoch();
    ASSERT_TRUE(back->modificationDate.has_value());
    EXPECT_EQ(back->modificationDate.value().toSecsSinceEpoch(), takenAt);
    EXPECT_EQ(back->size, taken->size);
    EXPECT_FALSE(itemWithID(scanner->items(), gone.id));
    const auto inFolder = listed(TransferSource::media(), QStringLiteral("/DCIM/100APPLE"));
    ASSERT_TRUE(inFolder.count(QStringLiteral("IMG_0900.JPG")));
    const std::optional<QDateTime> listedAt = inFolder.at(QStringLiteral("IMG_0900.JPG"));
    ASSERT_TRUE(listedAt);
    EXPECT_EQ(listedAt->toSecsSinceEpoch(), takenAt);
    EXPECT_TRUE(listed(TransferSource::app(app), QStringLiteral("/Documents")).count(QStringLiteral("Packing.txt")));
    EXPECT_EQ(phoneBytes(*photo), VirtualPhone::solidImage(64, 48, 0xff336699, "JPEG"));
}
