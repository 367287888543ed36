// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a backup may be written to the chosen folder, over a file system
// described by a table of device numbers, and the choice as it is stored.
#include "Backup/Service/BackupFolderDrive.h"
#include "Platform/Settings/Settings.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Paths that exist and the device each lies on; "/" is the system disk (1).
DeviceOf devices(QMap<QString, quint64> table)
{
    for (const QString &system : { QStringLiteral("/"), QStringLiteral("/mnt") })
        table.insert(system, table.value(system, 1));
    return [table](const QString &path) -> std::optional<quint64> {
        const auto found = table.constFind(path);
        return found == table.cend() ? std::nullopt : std::optional<quint64>(*found);
    };
}

} // namespace

TEST(BackupFolderDrive, AChosenFolderIsWrittenOnlyWhileItsDriveIsThere)
{
    const QString usb = QStringLiteral("/mnt/usb");
    const QString chosen = QStringLiteral("/mnt/usb/Backups");
    // Chosen while the drive (device 7) was mounted on /mnt/usb.
    const BackupFolderVolume atChoice { chosen, 7, usb };
    struct Case
    {
        const char *name;
        QMap<QString, quint64> paths;
        std::optional<BackupFolderVolume> stored;
        BackupFolderState expected;
    };
    const Case cases[] = {
        { "the drive as chosen", { { usb, 7 }, { chosen, 7 } }, atChoice, BackupFolderState::Ready },
        { "the folder removed, its drive there", { { usb, 7 } }, atChoice, BackupFolderState::Ready },
        { "plugged in again under another number", { { usb, 9 }, { chosen, 9 } }, atChoice, BackupFolderState::Ready },
        { "the mount point gone with the drive", {}, atChoice, BackupFolderState::DriveAbsent },
        { "an empty mount point", { { usb, 1 } }, atChoice, BackupFolderState::DriveAbsent },
        { "a folder left on the empty mount point", { { usb, 1 }, { chosen, 1 } }, atChoice,
            BackupFolderState::DriveAbsent },
        { "another drive mounted above", { { QStringLiteral("/mnt"), 5 }, { usb, 5 } }, atChoice,
            BackupFolderState::DriveAbsent },
        // Chosen before the volume was kept: only the missing parent tells.
        { "no stored volume, parent there", { { usb, 1 } }, std::nullopt, BackupFolderState::Ready },
        { "no stored volume, parent gone", {}, std::nullopt, BackupFolderState::DriveAbsent },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backupFolderState(chosen, { chosen, c.stored }, devices(c.paths)), c.expected);
    }

    // The mount point itself chosen, and the drive gone from under it.
    const BackupFolderVolume point { usb, 7, usb };
    EXPECT_EQ(backupFolderState(usb, { usb, point }, devices({ { usb, 1 } })), BackupFolderState::DriveAbsent);
    EXPECT_EQ(backupFolderState(usb, { usb, point }, devices({ { usb, 8 } })), BackupFolderState::Ready);
    // The built-in folder (nothing chosen) is made as needed, parents too.
    EXPECT_EQ(backupFolderState(chosen, {}, devices({})), BackupFolderState::Ready);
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
    EXPECT_EQ(backupFolderState(folder.path(), choice), BackupFolderState::Ready);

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
