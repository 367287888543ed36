// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupFolderDrive.h"

#include "Platform/Settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <sys/stat.h>

namespace Qivo {

namespace {

QString parentOf(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).absolutePath();
}

// The topmost folder above `path` (itself included) still on `device`: the
// folder that device is mounted on.
QString mountPointOf(const QString &path, quint64 device, const DeviceOf &deviceOf)
{
    QString mount = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        const QString parent = parentOf(mount);
        if (parent == mount || deviceOf(parent) != device)
            return mount;
        mount = parent;
    }
}

const QString folderField = QStringLiteral("folder");
const QString deviceField = QStringLiteral("device");
const QString mountField = QStringLiteral("mountPoint");

} // namespace

std::optional<quint64> deviceOfPath(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return quint64(info.st_dev);
}

std::optional<BackupFolderVolume> volumeOf(const QString &folder, const DeviceOf &deviceOf)
{
    const std::optional<quint64> device = deviceOf(folder);
    if (!device)
        return std::nullopt;
    return BackupFolderVolume { folder, *device, mountPointOf(folder, *device, deviceOf) };
}

void storeBackupDirectory(Settings &settings, const QString &folder, const DeviceOf &deviceOf)
{
    settings.setValue(SettingsKey::backupDirectory, folder);
    const std::optional<BackupFolderVolume> volume = volumeOf(folder, deviceOf);
    if (!volume) {
        settings.remove(SettingsKey::backupDirectoryVolume);
        return;
    }
    settings.setValue(SettingsKey::backupDirectoryVolume,
        QVariantMap { { folderField, volume->folder }, { deviceField, QString::number(volume->device) },
            { mountField, volume->mountPoint } });
}

BackupFolderChoice storedBackupFolderChoice(const Settings &settings)
{
    BackupFolderChoice choice;
    choice.folder = settings.stringValue(SettingsKey::backupDirectory).value_or(QString());
    if (choice.folder.isEmpty())
        return choice;
    const QVariantMap stored = settings.value(SettingsKey::backupDirectoryVolume).toMap();
    bool numeric = false;
    const quint64 device = stored.value(deviceField).toString().toULongLong(&numeric);
    const QString mount = stored.value(mountField).toString();
    // A volume stored for another folder (one chosen by an older version
    // and then changed by hand) says nothing about this one.
    if (numeric && !mount.isEmpty() && stored.value(folderField).toString() == choice.folder)
        choice.volume = BackupFolderVolume { choice.folder, device, mount };
    return choice;
}

BackupFolderState backupFolderState(const QString &folder, const BackupFolderChoice &choice, const DeviceOf &deviceOf)
{
    if (choice.folder.isEmpty() || QDir::cleanPath(choice.folder) != QDir::cleanPath(folder))
        return BackupFolderState::Ready;
    std::optional<quint64> device = deviceOf(folder);
    QString present = folder;
    if (!device) {
        present = parentOf(folder);
        device = deviceOf(present);
        if (!device)
            return BackupFolderState::DriveAbsent;
    }
    if (!choice.volume || *device == choice.volume->device)
        return BackupFolderState::Ready;
    return mountPointOf(present, *device, deviceOf) == choice.volume->mountPoint ? BackupFolderState::Ready
                                                                                 : BackupFolderState::DriveAbsent;
}

} // namespace Qivo
