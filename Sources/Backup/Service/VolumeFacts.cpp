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

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
bool addSizes(int fd, qint64 &total, const std::function<bool()> &cancelled)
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
        } else if (S_ISDIR(info.st_mode)) {
            const int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0 && !addSizes(child, total, cancelled)) {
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
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady()) {
        qCWarning(lcBackup).noquote() << "volume space unread for" << path;
        return std::nullopt;
    }
    const qint64 free = storage.bytesAvailable();
    const QString name = storage.displayName();
    if (free < 0 || name.isEmpty()) {
        qCWarning(lcBackup).noquote() << "volume space unread for" << path;
        return std::nullopt;
    }
    return VolumeSpace { name, free };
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
