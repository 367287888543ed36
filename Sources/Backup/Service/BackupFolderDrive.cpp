// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupFolderDrive.h"

#include "Platform/Settings/Settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <cstring>

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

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
const QString identityField = QStringLiteral("identity");

struct MountEntry
{
    QByteArray type;
    QByteArray source;
};

// The mount table escapes blanks, tabs, newlines and backslashes as octal.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

// The last mount of the device `major:minor` in this process's mount table
// (a later mount hides an earlier one of the same point).
std::optional<MountEntry> mountOfDevice(quint64 device)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray wanted = QByteArray::number(major(dev_t(device))) + ':' + QByteArray::number(minor(dev_t(device)));
    // Bounded: a mount table of a few thousand mounts fits many times over.
    constexpr qint64 limit = 16 * 1024 * 1024;
    std::optional<MountEntry> found;
    qint64 read = 0;
    // The kernel's tables report no size, so atEnd() cannot be asked: a
    // line comes back empty at the end.
    while (read < limit) {
        const QByteArray line = table.readLine(64 * 1024);
        if (line.isEmpty())
            break;
        read += line.size();
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() < 10 || fields.at(2) != wanted)
            continue;
        const qsizetype separator = fields.indexOf("-", 6);
        if (separator < 0 || separator + 2 >= fields.size())
            continue;
        found = MountEntry { unescaped(fields.at(separator + 1)), unescaped(fields.at(separator + 2)) };
    }
    return found;
}

// The UUID udev's by-uuid links give the block device `source`.
QString uuidFromLinks(const QString &source)
{
    const QString device = QFileInfo(source).canonicalFilePath();
    if (device.isEmpty())
        return {};
    QDirIterator links(QStringLiteral("/dev/disk/by-uuid"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (links.hasNext()) {
        links.next();
        if (QFileInfo(links.filePath()).canonicalFilePath() == device)
            return links.fileName();
    }
    return {};
}

// The UUID in the superblock of `source`, a block device or an image file,
// read by libblkid where this user may read it.
QString uuidFromSuperblock(const QByteArray &source)
{
    struct stat info
    {
    };
    if (!source.startsWith('/') || ::stat(source.constData(), &info) != 0
        || !(S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)))
        return {};
    blkid_probe probe = blkid_new_probe_from_filename(source.constData());
    if (!probe)
        return {};
    QString uuid;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    const char *value = nullptr;
    size_t length = 0;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value) {
        // libblkid counts the terminating zero; a UUID is a short text.
        const QByteArray text = QByteArray(value, qsizetype(qMin<size_t>(length, 128))).trimmed();
        uuid = QString::fromLatin1(text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0')));
    }
    blkid_free_probe(probe);
    return uuid;
}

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

QString volumeIdentityOf(const QString &path)
{
    const std::optional<quint64> device = deviceOfPath(path);
    if (!device)
        return {};
    const std::optional<MountEntry> mount = mountOfDevice(*device);
    if (!mount)
        return {};
    const QString source = QFile::decodeName(mount->source);
    QString uuid = source.startsWith(QLatin1String("/dev/")) ? uuidFromLinks(source) : QString();
    if (uuid.isEmpty())
        uuid = uuidFromSuperblock(mount->source);
    if (!uuid.isEmpty())
        return QStringLiteral("uuid:") + uuid;
    const QString type = QString::fromUtf8(mount->type);
    // Without a UUID (a network share, a memory file system, a FUSE driver
    // that names no device), what the kernel tells of the file system.
    struct statfs facts
    {
    };
    if (::statfs(QFile::encodeName(path).constData(), &facts) == 0) {
        int words[2] = {};
        static_assert(sizeof(words) == sizeof(facts.f_fsid));
        std::memcpy(words, &facts.f_fsid, sizeof(words));
        if (words[0] != 0 || words[1] != 0)
            return QStringLiteral("fsid:%1:%2:%3")
                .arg(type, QString::number(uint(words[0]), 16), QString::number(uint(words[1]), 16));
    }
    return QStringLiteral("mount:%1:%2").arg(type, source);
}

std::optional<BackupFolderVolume> volumeOf(const QString &folder, const VolumeProbe &probe)
{
    const std::optional<quint64> device = probe.deviceOf(folder);
    if (!device)
        return std::nullopt;
    return BackupFolderVolume { folder, *device, mountPointOf(folder, *device, probe.deviceOf),
        probe.identityOf(folder) };
}

void storeBackupDirectory(Settings &settings, const QString &folder, const VolumeProbe &probe)
{
    settings.setValue(SettingsKey::backupDirectory, folder);
    const std::optional<BackupFolderVolume> volume = volumeOf(folder, probe);
    if (!volume) {
        settings.remove(SettingsKey::backupDirectoryVolume);
        return;
    }
    storeBackupFolderVolume(settings, *volume);
}

void storeBackupFolderVolume(Settings &settings, const BackupFolderVolume &volume)
{
    QVariantMap stored { { folderField, volume.folder }, { deviceField, QString::number(volume.device) },
        { mountField, volume.mountPoint } };
    if (!volume.identity.isEmpty())
        stored.insert(identityField, volume.identity);
    settings.setValue(SettingsKey::backupDirectoryVolume, stored);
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
        choice.volume = BackupFolderVolume { choice.folder, device, mount, stored.value(identityField).toString() };
    return choice;
}

BackupFolderCheck checkBackupFolder(const QString &folder, const BackupFolderChoice &choice, const VolumeProbe &probe)
{
    if (choice.folder.isEmpty() || QDir::cleanPath(choice.folder) != QDir::cleanPath(folder))
        return {};
    std::optional<quint64> device = probe.deviceOf(folder);
    QString present = folder;
    if (!device) {
        present = parentOf(folder);
        device = probe.deviceOf(present);
        if (!device)
            return { BackupFolderState::DriveAbsent, std::nullopt };
    }
    const QString identity = probe.identityOf(present);
    const std::optional<BackupFolderVolume> &stored = choice.volume;
    if (stored && !stored->identity.isEmpty())
        return { identity == stored->identity ? BackupFolderState::Ready : BackupFolderState::DriveAbsent,
            std::nullopt };
    if (stored && *device != stored->device && mountPointOf(present, *device, probe.deviceOf) != stored->mountPoint)
        return { BackupFolderState::DriveAbsent, std::nullopt };
    // On the system disk the folder may be a drive's empty mount point; only
    // a drive of its own is worth recording.
    if (identity.isEmpty() || probe.deviceOf(QDir::rootPath()) == device)
        return {};
    return { BackupFolderState::Ready,
        BackupFolderVolume { choice.folder, *device, mountPointOf(present, *device, probe.deviceOf), identity } };
}

} // namespace Qivo
