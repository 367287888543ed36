// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/VolumeFacts.h"
#include "Backup/Service/BackupLog.h"

#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupPaths.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PhoneProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStorageInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Qivo::VolumeFacts {

namespace {

bool exists(const QString &path)
{
    struct stat info
    {
    };
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Adds the sizes under the open folder `fd` (taken over and closed). False
// when the walk stopped for a cancel.
bool addSizes(
    int fd, qint64 &total, const std::function<bool()> &cancelled, SeenFiles *seen = nullptr, qint64 *unique = nullptr)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    bool finished = true;
    while (const dirent *entry = readdir(dir)) {
        if (cancelled && cancelled()) {
            finished = false;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        struct stat info
        {
        };
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            total += info.st_size;
            if (unique && (info.st_nlink <= 1 || seen->insert({ quint64(info.st_dev), quint64(info.st_ino) }).second))
                *unique += info.st_size;
        } else if (S_ISDIR(info.st_mode)) {
            const int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0 && !addSizes(child, total, cancelled, seen, unique)) {
                finished = false;
                break;
            }
        }
    }
    closedir(dir);
    return finished;
}

} // namespace

std::optional<VolumeSpace> availableVolumeSpace(const QString &folder)
{
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!exists(path) && path != QDir::rootPath())
        path = QFileInfo(path).path();
    // The free figure comes from the folder itself: the mount table may not
    // list its volume (a chroot, a bind mount), and then only the name is
    // lost, never the space.
    struct statvfs volume
    {
    };
    if (statvfs(QFile::encodeName(path).constData(), &volume) != 0) {
        qCWarning(lcBackup).noquote() << "volume space unread for" << path << std::strerror(errno);
        return std::nullopt;
    }
    const qint64 free = qint64(volume.f_bavail) * qint64(volume.f_frsize ? volume.f_frsize : volume.f_bsize);
    const QStorageInfo storage(path);
    QString name = storage.isValid() ? storage.displayName() : QString();
    if (name.isEmpty())
        name = path;
    return VolumeSpace { name, free };
}

bool keepsFilesPrivate(const QString &folder)
{
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return true;
        path = parent;
    }
    const QByteArray probe = QFile::encodeName(
        path + QStringLiteral("/.qivo-rights-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    // The refusal itself is no answer; the modes the drive then shows are.
    (void)::fchmod(fd, 0600);
    struct stat info
    {
    };
    const bool isPrivate = ::fstat(fd, &info) != 0 || (info.st_mode & 077) == 0;
    ::close(fd);
    ::unlink(probe.constData());
    return isPrivate;
}

qint64 backupFolderSize(const QString &folder, const std::function<bool()> &cancelled)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    qint64 total = 0;
    addSizes(fd, total, cancelled);
    return total;
}

std::pair<qint64, qint64> countedFolderSize(const QString &folder, SeenFiles &seen)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return { 0, 0 };
    qint64 total = 0;
    qint64 unique = 0;
    addSizes(fd, total, {}, &seen, &unique);
    return { total, unique };
}

bool isBackupEncrypted(const QString &folder)
{
    const auto manifest = BackupIntegrity::readDictionary(folder + QStringLiteral("/Manifest.plist"));
    if (!manifest)
        return false;
    const QVariant value = manifest->value(QStringLiteral("IsEncrypted"));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

bool isFindMyAssociated(const QString &udid)
{
    if (!isValidUDID(udid))
        return false;
    auto fail = [](const DeviceError &error) {
        qCWarning(lcBackup).noquote() << "Find My state unread:" << describe(error);
        return false;
    };
    const auto device = DeviceHandle::open(udid);
    if (!device)
        return fail(device.error());
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return fail(lockdown.error());
    const auto value = lockdown->value(Phone::Domain::findMy, Phone::Key::findMyAssociated);
    if (!value)
        return fail(value.error());
    if (value->typeId() != QMetaType::Bool) {
        qCWarning(lcBackup).noquote() << "Find My state is not a Boolean";
        return false;
    }
    return value->toBool();
}

} // namespace Qivo::VolumeFacts
