#include "Backup/Service/BackupSettings.h"

#include "Platform/Settings/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/vfs.h>

namespace Qivo {

QString rawValue(AutoBackupInterval interval)
{
    switch (interval) {
    case AutoBackupInterval::Off:
        return QStringLiteral("off");
    case AutoBackupInterval::Daily:
        return QStringLiteral("daily");
    case AutoBackupInterval::Weekly:
        return QStringLiteral("weekly");
    }
    return QStringLiteral("off");
}

AutoBackupInterval storedAutoBackupInterval(const Settings &settings)
{
    const QString raw = settings.stringValue(SettingsKey::autoBackupInterval).value_or(QString());
    if (raw == QLatin1String("daily"))
        return AutoBackupInterval::Daily;
    if (raw == QLatin1String("weekly"))
        return AutoBackupInterval::Weekly;
    return AutoBackupInterval::Off;
}

BackupRetention storedBackupRetention(const Settings &settings)
{
    switch (settings.integerValue(SettingsKey::backupRetention).value_or(1)) {
    case 3:
        return BackupRetention::Three;
    case 7:
        return BackupRetention::Seven;
    default:
        return BackupRetention::Latest;
    }
}

QString defaultBackupDirectory(const Settings &settings)
{
    const QString stored = settings.stringValue(SettingsKey::backupDirectory).value_or(QString());
    if (!stored.isEmpty())
        return stored;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Qivo/Backups");
}

std::optional<bool> volumeSupportsCloning(const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
    struct statfs info
    {
    };
    if (statfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // The Linux file systems that share extents between files (reflinks).
    constexpr unsigned long btrfsMagic = 0x9123683E;
    constexpr unsigned long xfsMagic = 0x58465342;
    constexpr unsigned long bcachefsMagic = 0xCA451A4E;
    const auto type = static_cast<unsigned long>(info.f_type);
    return type == btrfsMagic || type == xfsMagic || type == bcachefsMagic;
}

} // namespace Qivo
