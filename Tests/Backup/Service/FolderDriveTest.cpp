// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a backup may be written to the chosen folder, over a file system
// described by a table of device numbers and identities, the choice as it is
// stored, and the identities real file systems give.
#include "Backup/Service/BackupFolderDrive.h"
#include "Platform/Settings/Settings.h"

#include "FuseDrive.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

struct Volume
{
    quint64 device;
    QString identity;
};

// Paths that exist, with the device each lies on and its file system's
// identity; "/" and "/mnt" are the system disk (device 1) unless listed.
VolumeProbe volumes(QMap<QString, Volume> table)
{
    for (const QString &system : { QStringLiteral("/"), QStringLiteral("/mnt") })
        table.insert(system, table.value(system, Volume { 1, QStringLiteral("uuid:system") }));
    VolumeProbe probe;
    probe.deviceOf = [table](const QString &path) -> std::optional<quint64> {
        const auto found = table.constFind(path);
        return found == table.cend() ? std::nullopt : std::optional<quint64>(found->device);
    };
    probe.identityOf = [table](const QString &path) { return table.value(path, Volume { 0, QString() }).identity; };
    return probe;
}

Volume on(quint64 device, const char *identity)
{
    return { device, QString::fromLatin1(identity) };
}

} // namespace

TEST(BackupFolderDrive, AChosenFolderIsWrittenOnlyWhileItsDriveIsThere)
{
    const QString usb = QStringLiteral("/mnt/usb");
    const QString chosen = QStringLiteral("/mnt/usb/Backups");
    const QString mnt = QStringLiteral("/mnt");
    // Chosen while the drive "uuid:A" (device 7) was mounted on /mnt/usb.
    const BackupFolderVolume atChoice { chosen, 7, usb, QStringLiteral("uuid:A") };
    // The same, stored by a version that kept no identity.
    const BackupFolderVolume older { chosen, 7, usb, QString() };
    const BackupFolderVolume recordA { chosen, 9, usb, QStringLiteral("uuid:A") };
    struct Case
    {
        const char *name;
        QMap<QString, Volume> paths;
        std::optional<BackupFolderVolume> stored;
        BackupFolderCheck expected;
    };
    const BackupFolderCheck ready { BackupFolderState::Ready, std::nullopt };
    const BackupFolderCheck absent { BackupFolderState::DriveAbsent, std::nullopt };
    const Case cases[] = {
        { "the drive as chosen", { { usb, on(7, "uuid:A") }, { chosen, on(7, "uuid:A") } }, atChoice, ready },
        { "the folder removed, its drive there", { { usb, on(7, "uuid:A") } }, atChoice, ready },
        { "plugged in again under another number", { { usb, on(9, "uuid:A") }, { chosen, on(9, "uuid:A") } }, atChoice,
            ready },
        { "another drive at the same mount point", { { usb, on(7, "uuid:B") }, { chosen, on(7, "uuid:B") } }, atChoice,
            absent },
        { "the same drive mounted elsewhere", { { usb, on(1, "uuid:system") } }, atChoice, absent },
        { "the mount point gone with the drive", {}, atChoice, absent },
        { "an empty mount point", { { usb, on(1, "uuid:system") } }, atChoice, absent },
        { "a folder left on the empty mount point", { { usb, on(1, "uuid:system") }, { chosen, on(1, "uuid:system") } },
            atChoice, absent },
        { "another drive mounted above", { { mnt, on(5, "uuid:C") }, { usb, on(5, "uuid:C") } }, atChoice, absent },
        { "the drive's identity unreadable now", { { usb, on(7, "") }, { chosen, on(7, "") } }, atChoice, absent },
        // Stored by an older version: its device or mount point lets it
        // pass as before, and the drive found there is recorded.
        { "an older record, its drive there", { { usb, on(7, "uuid:A") }, { chosen, on(7, "uuid:A") } }, older,
            { BackupFolderState::Ready, BackupFolderVolume { chosen, 7, usb, QStringLiteral("uuid:A") } } },
        { "an older record, replugged", { { usb, on(9, "uuid:A") } }, older, { BackupFolderState::Ready, recordA } },
        { "an older record, its empty mount point", { { usb, on(1, "uuid:system") } }, older, absent },
        // Chosen before volumes were kept, or written by hand: the first
        // drive it is found on is recorded, the system disk never is.
        { "no stored volume, on a drive", { { usb, on(9, "uuid:A") } }, std::nullopt,
            { BackupFolderState::Ready, recordA } },
        { "no stored volume, on the system disk", { { usb, on(1, "uuid:system") } }, std::nullopt, ready },
        { "no stored volume, identity unreadable", { { usb, on(9, "") } }, std::nullopt, ready },
        { "no stored volume, parent gone", {}, std::nullopt, absent },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkBackupFolder(chosen, { chosen, c.stored }, volumes(c.paths)), c.expected);
    }

    // The mount point itself chosen, and the drive gone from under it.
    const BackupFolderVolume point { usb, 7, usb, QStringLiteral("uuid:A") };
    EXPECT_EQ(checkBackupFolder(usb, { usb, point }, volumes({ { usb, on(1, "uuid:system") } })), absent);
    EXPECT_EQ(checkBackupFolder(usb, { usb, point }, volumes({ { usb, on(8, "uuid:A") } })), ready);
    // The built-in folder (nothing chosen) is made as needed, parents too.
    EXPECT_EQ(checkBackupFolder(chosen, {}, volumes({})), ready);
}

TEST(BackupFolderDrive, TheChoiceIsStoredWithItsVolumeAndOlderChoicesStillRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::unique_ptr<Settings> settings = Settings::inMemory();
    storeBackupDirectory(*settings, folder.path());
    const BackupFolderChoice choice = storedBackupFolderChoice(*settings);
    EXPECT_EQ(choice.folder, folder.path());
    ASSERT_TRUE(choice.volume);
    EXPECT_EQ(choice.volume->device, deviceOfPath(folder.path()));
    EXPECT_EQ(choice.volume->identity, volumeIdentityOf(folder.path()));
    EXPECT_FALSE(choice.volume->identity.isEmpty());
    EXPECT_EQ(checkBackupFolder(folder.path(), choice), BackupFolderCheck {});

    // A volume recorded later keeps its identity.
    const BackupFolderVolume found { folder.path(), 3, QStringLiteral("/"), QStringLiteral("uuid:A") };
    storeBackupFolderVolume(*settings, found);
    EXPECT_EQ(storedBackupFolderChoice(*settings).volume, found);

    // A folder stored by an older version, or set by hand after the choice:
    // no volume is known for it.
    settings->setValue(SettingsKey::backupDirectory, folder.filePath(QStringLiteral("other")));
    EXPECT_FALSE(storedBackupFolderChoice(*settings).volume);
    settings->remove(SettingsKey::backupDirectoryVolume);
    EXPECT_FALSE(storedBackupFolderChoice(*settings).volume);
    // A folder that cannot be read stores no volume.
    storeBackupDirectory(*settings, folder.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(settings->contains(SettingsKey::backupDirectoryVolume));
    settings->remove(SettingsKey::backupDirectory);
    EXPECT_TRUE(storedBackupFolderChoice(*settings).folder.isEmpty());
}

// Real drive images: each file system's identity stays with the image
// through an unplug and a plug-in at the same point (through another loop
// device for exFAT), and two exFAT images, mounted at that point in turn,
// are told apart.
TEST(BackupFolderDrive, ADriveIsKnownByItsFileSystemNotItsMount)
{
    using Kind = QivoTest::FuseDrive::Kind;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const Kind kind : { Kind::ExFat, Kind::Ntfs }) {
        SCOPED_TRACE(QivoTest::FuseDrive::name(kind));
        QString first;
        {
            QivoTest::FuseDrive drive(kind, scratch.path());
            if (!drive.isMounted())
                GTEST_SKIP() << qPrintable(drive.whyNot());
            first = volumeIdentityOf(drive.path());
            EXPECT_TRUE(first.startsWith(QLatin1String("uuid:"))) << qPrintable(first);
            EXPECT_NE(first, volumeIdentityOf(scratch.path()));
            drive.unplug();
            EXPECT_EQ(volumeIdentityOf(drive.path()), volumeIdentityOf(scratch.path())) << "the empty mount point";
            ASSERT_TRUE(drive.plugIn()) << qPrintable(drive.whyNot());
            EXPECT_EQ(volumeIdentityOf(drive.path()), first) << "the same drive plugged in again";
        }
        // mkfs.ntfs seeds its serial from the clock: two images made in one
        // second share it, as two real drives never do.
        if (kind == Kind::Ntfs)
            continue;
        const QivoTest::FuseDrive other(kind, scratch.path(), 96, 1);
        ASSERT_TRUE(other.isMounted()) << qPrintable(other.whyNot());
        const QString second = volumeIdentityOf(other.path());
        EXPECT_TRUE(second.startsWith(QLatin1String("uuid:"))) << qPrintable(second);
        EXPECT_NE(second, first) << "another drive at the same mount point";
    }
    EXPECT_EQ(volumeIdentityOf(scratch.filePath(QStringLiteral("missing"))), QString());
}
