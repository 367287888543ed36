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

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Qivo::VolumeFacts {

namespace {

// Answers blocking questions about the backup folder's volume, the size of a backup, its
// encryption flag and the phone's Find My state. The volume questions first climb from the folder
// to the nearest path that exists, so a folder not made yet still gets an answer. Both size
// functions open the folder and hand the descriptor to addSizes, which recurses through child
// descriptors and closes each one. countedFolderSize also passes a SeenFiles, which must outlive
// the calls it links, since it is what makes data shared between folders count once.
bool exists(const QString &path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a dangling symbolic link counts as existing and ends the
    // climb to an ancestor.
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Volumes whose copies share extents (FICLONE): their clones are separate
// inodes, so only the extents tell what a copy adds.
bool clonesExtents(int fd)
{
    struct statfs volume
    {
    };
    constexpr decltype(volume.f_type) btrfs = 0x9123683E;
    constexpr decltype(volume.f_type) xfs = 0x58465342;
    // A failed fstatfs counts as a volume without clones, and its files are then counted by their
    // size.
    return ::fstatfs(fd, &volume) == 0 && (volume.f_type == btrfs || volume.f_type == xfs);
}

// The bytes of a file not held by an extent `seen` already counted; each
// shared extent is added to it. The file's size where its extents cannot
// be read; never more than its size.
qint64 unsharedBytes(int folder, const char *name, const struct stat &info, SeenFiles &seen)
{
    // O_NOFOLLOW keeps a link put in the file's place since the caller's fstatat from being read
    // instead.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return info.st_size;
    constexpr unsigned batch = 64;
    // A fiemap ends in an open array of extents, so one allocation holds the header and room for a
    // whole batch behind it.
    std::vector<char> buffer(sizeof(fiemap) + batch * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(buffer.data());
    qint64 counted = 0;
    quint64 start = 0;
    bool done = false;
    // Each pass asks for up to 64 extents from `start` on: a file with 150 extents takes three
    // passes of 64, 64 and 22, and the last extent's flag ends the loop.
    while (!done) {
        // The ioctl writes its answer into the same buffer, so the previous batch is cleared
        // before the next request.
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            ::close(fd);
            return info.st_size;
        }
        // Nothing is mapped from `start` on, as in an empty file or one that is all hole; without
        // this the loop would not end.
        if (map->fm_mapped_extents == 0)
            break;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent &extent = map->fm_extents[i];
            // An extent of unknown place or stored inline has no physical offset to tell it by, so
            // it counts as unshared.
            const bool shared = (extent.fe_flags & FIEMAP_EXTENT_SHARED)
                && !(extent.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DATA_INLINE));
            // The insert succeeds only the first time an extent is met: of two clones sharing one
            // 10 MB extent, the first adds 10 MB and the second 0.
            if (!shared || seen.sharedExtents.insert({ quint64(info.st_dev), extent.fe_physical }).second)
                counted += qint64(extent.fe_length);
            start = extent.fe_logical + extent.fe_length;
            done = done || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
    }
    ::close(fd);
    // Extents cover whole blocks: 5,000 bytes in 4,096-byte blocks map 8,192, which is cut back to
    // 5,000.
    return std::min<qint64>(counted, info.st_size);
}

// Adds the sizes under the open folder `fd` (taken over and closed). False
// when the walk stopped for a cancel.
bool addSizes(
    int fd, qint64 &total, const std::function<bool()> &cancelled, SeenFiles *seen = nullptr, qint64 *unique = nullptr)
{
    const bool extents = unique && clonesExtents(fd);
    // From here `dir` owns the descriptor and closedir closes it; only when fdopendir fails must
    // it be closed by hand.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        // An unreadable folder adds nothing but does not stop the walk; false is kept for a
        // cancel.
        return true;
    }
    bool finished = true;
    while (const dirent *entry = readdir(dir)) {
        if (cancelled && cancelled()) {
            finished = false;
            break;
        }
        // This also skips "." and "..", without which the recursion would go round in circles.
        if (entry->d_name[0] == '.')
            continue;
        struct stat info
        {
        };
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            total += info.st_size;
            // Files with one link are not remembered, which keeps the set small. Three links to a
            // 4 MB file add 12 MB to `total` and 4 MB to `unique`. `seen` must be given whenever
            // `unique` is.
            if (unique
                && (info.st_nlink <= 1 || seen->inodes.insert({ quint64(info.st_dev), quint64(info.st_ino) }).second))
                *unique += extents ? unsharedBytes(dirfd(dir), entry->d_name, info, *seen) : info.st_size;
        } else if (S_ISDIR(info.st_mode)) {
            const int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A cancel in a child ends this level too, and so every level above it; a child that
            // cannot be opened is just skipped.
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
    // f_bavail counts units of f_frsize, or of f_bsize where that is 0: 1,000,000 units of 4,096
    // bytes are 4,096,000,000 bytes free.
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
        // Only the root is its own parent, so the climb ends here when nothing on the way exists.
        if (parent == path)
            return true;
        path = parent;
    }
    const QByteArray probe = QFile::encodeName(
        path + QStringLiteral("/.qivo-rights-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // O_EXCL refuses a name already taken, so the unlink below removes only the file made here.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    // The refusal itself is no answer; the modes the drive then shows are.
    (void)::fchmod(fd, 0600);
    struct stat info
    {
    };
    // 077 masks the rights of group and others: 0600 leaves 0 and is private, 0777 leaves 077 and
    // is not. A failed fstat claims nothing and gives true.
    const bool isPrivate = ::fstat(fd, &info) != 0 || (info.st_mode & 077) == 0;
    ::close(fd);
    ::unlink(probe.constData());
    return isPrivate;
}

qint64 backupFolderSize(const QString &folder, const std::function<bool()> &cancelled)
{
    // Without O_NOFOLLOW the backup folder may itself be a symbolic link, unlike the entries below
    // it.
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
    // The type is checked first because toBool would also convert numbers and strings.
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
    // Declared after `device`, the session is destroyed before the handle it was started on.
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
