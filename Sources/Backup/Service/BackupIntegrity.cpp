// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupLog.h"

#include "Backup/Service/BackupPaths.h"
#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Files/NoReplaceRename.h"
#include "Platform/Plist/PlistCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

namespace Qivo::BackupIntegrity {

namespace {

// A property list larger than the gate takes is refused before it is read.
constexpr qint64 maxPlistBytes = QIVO_PLIST_MAX_BYTES;

// The leading dot keeps these folders out of automaticCopies, which lists no hidden entries, and
// removeLeftovers builds its sweep pattern from the same constant. Both ends must therefore keep
// using this one prefix.
const QString stagingPrefix = QStringLiteral(".qivo-preserving-");

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Gives the whole content of a regular file, or nothing. The checks run on the opened descriptor
// rather than on the path, so the file that is measured is the file that is read. `tooLarge` is
// set only for a regular file above the limit, which lets the caller tell that case from other
// failures.
std::optional<QByteArray> readRegularFile(const QString &path, bool *tooLarge = nullptr)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then turns it away. O_NOFOLLOW makes the open fail on a symbolic link in the last path
    // component.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {
    };
    std::optional<QByteArray> bytes;
    const bool status = fstat(fd, &info) == 0;
    if (tooLarge)
        *tooLarge = status && S_ISREG(info.st_mode) && info.st_size > maxPlistBytes;
    if (status && S_ISREG(info.st_mode) && info.st_size <= maxPlistBytes) {
        QFile file;
        // DontCloseHandle leaves the descriptor to the single close below, which also serves the
        // paths where no QFile was opened.
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            const QByteArray data = file.readAll();
            // A file that shrank or grew since fstat, or a read that broke off early, gives a
            // different length and counts as unreadable, so no truncated plist reaches the parser.
            if (data.size() == info.st_size)
                bytes = data;
        }
    }
    ::close(fd);
    return bytes;
}

// The stored type must already be a string: a number is not converted, and a missing key gives an
// invalid QVariant, which ends in the same empty result.
std::optional<QString> textValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QDateTime> dateValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    return value.toDateTime();
}

// Uses lstat, so a symbolic link is reported as a link and a dangling one still counts as
// existing. shareTree reads errno after an empty result, so nothing that could change errno
// belongs between the lstat call and the return.
std::optional<struct stat> linkStatus(const QString &path)
{
    struct stat info
    {
    };
    if (lstat(native(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The staging names this process is filling now. The sweep of a stopped
// process's leftovers may run on another thread while a run of this one copies
// into its own staging folder: that folder is not a leftover. Once the copy is
// over the name is free again, so a folder of it that could not be removed
// goes with the next sweep like any other leftover.
QMutex ownStagingMutex;
QSet<QString> ownStagingNames;

// Holds a staging name in the shared set for as long as the object lives. It must be created
// before the folder of that name and outlive the work in it, or a sweep on another thread could
// take the folder for a leftover. Copying is disabled because the destructor of a copy would
// release the name too early.
class OwnStaging
{
public:
    OwnStaging()
        : m_name(stagingPrefix + newUuid())
    {
        const QMutexLocker lock(&ownStagingMutex);
        ownStagingNames.insert(m_name);
    }
    ~OwnStaging()
    {
        const QMutexLocker lock(&ownStagingMutex);
        ownStagingNames.remove(m_name);
    }
    OwnStaging(const OwnStaging &) = delete;
    OwnStaging &operator=(const OwnStaging &) = delete;

    const QString &name() const { return m_name; }

private:
    QString m_name;
};

bool isOwnStaging(const QString &name)
{
    const QMutexLocker lock(&ownStagingMutex);
    return ownStagingNames.contains(name);
}

QString copyName(const QString &base, const std::optional<QString> &marker)
{
    QString name = base;
    if (marker)
        name += QLatin1Char('-') + *marker;
    // The C locale keeps the digits plain ASCII whatever the user's locale is.
    const QString time = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    // A UUID's first group is 8 digits long, so left(8) takes exactly the part before its first
    // dash. It separates copies made within the same second: base "B" with marker "auto" at
    // 14:07:09 on 5 March 2024 gives "B-auto-20240305-140709-" and those 8 digits.
    return name + QLatin1Char('-') + time + QLatin1Char('-') + newUuid().left(8);
}

// Errors met while filling the staging folder.
struct WalkError
{
    Error error;
    QString path;
};

// Codes by which a volume says it cannot clone at all (rather than failing
// on one file): once met, the rest of the copy goes straight to hard links.
bool cloningUnsupported(int code)
{
    return code == EOPNOTSUPP || code == ENOTTY || code == EINVAL || code == EXDEV || code == ENOSYS;
}

// Codes by which a volume says it cannot hard-link at all.
bool linkingUnsupported(int code)
{
    return code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EXDEV;
}

// State of one whole copy, passed by reference through the recursion so that what one file teaches
// about the volume holds for all later ones. The flags only ever go from true to false. `sharing`
// is a reference, so the caller's object must outlive the walk.
struct Walk
{
    const FileSharing &sharing;
    bool tryClone = true;
    bool tryLink = true;
};

// Tries clone, then hard link, then byte copy, and returns 0 or the errno of the last method
// tried. If the first of 1000 files fails to clone with EOPNOTSUPP, tryClone drops and the other
// 999 start at the link. If it fails with EIO, only that file moves on to the link and the next
// one tries to clone again.
int shareFile(Walk &walk, const QString &from, const QString &to)
{
    int code = EOPNOTSUPP;
    if (walk.tryClone && walk.sharing.clone) {
        code = walk.sharing.clone(from, to);
        if (code == 0)
            return 0;
        walk.tryClone = !cloningUnsupported(code);
    }
    if (walk.tryLink && walk.sharing.link) {
        code = walk.sharing.link(from, to);
        // With no byte copy to fall back on, the link's result is final, whether it worked or not.
        // tryLink is therefore only updated when a third method exists.
        if (code == 0 || !walk.sharing.copy)
            return code;
        walk.tryLink = !linkingUnsupported(code);
    }
    // Without a copy function this hands back the clone's errno, or the initial EOPNOTSUPP when
    // neither method was available to try.
    return walk.sharing.copy ? walk.sharing.copy(from, to) : code;
}

// Copies the tree under `source` into `target` (which exists). Directories
// are made, regular files shared, anything else refuses the copy.
std::optional<WalkError> shareTree(const QString &source, const QString &target, Walk &walk)
{
    DIR *dir = opendir(native(source).constData());
    if (!dir)
        return WalkError { { Failure::CloneUnavailable, errno }, source };
    std::optional<WalkError> failure;
    // readdir returns null both at the end of the folder and on an error, and only errno tells
    // them apart. It is cleared here and again at the end of each pass, because the calls in the
    // loop body may leave an old value behind.
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString from = source + QLatin1Char('/') + QFile::decodeName(name);
        const QString to = target + QLatin1Char('/') + QFile::decodeName(name);
        const auto info = linkStatus(from);
        if (!info) {
            failure = WalkError { { Failure::FileSystem, errno }, from };
            break;
        }
        if (S_ISDIR(info->st_mode)) {
            // The copy's folders are the owner's alone, as the backup's are.
            if (mkdir(native(to).constData(), S_IRWXU) != 0) {
                failure = WalkError { { Failure::FileSystem, errno }, to };
                break;
            }
            // The folder must exist before the recursion, which expects its target to be there.
            // The first failure at any depth ends the whole walk; what was already written stays
            // for the caller to remove with the staging folder.
            if ((failure = shareTree(from, to, walk)))
                break;
        } else if (S_ISREG(info->st_mode)) {
            if (const int code = shareFile(walk, from, to); code != 0) {
                failure = WalkError { { Failure::CloneUnavailable, code }, from };
                break;
            }
        } else {
            // A symbolic link or a special file: sharing it could reach
            // outside the backup, and a copy without it would be incomplete.
            failure = WalkError { { Failure::CloneUnavailable, 0 }, from };
            break;
        }
        errno = 0;
    }
    // Reached with `failure` empty only when readdir ended the loop, so a nonzero errno here means
    // the listing broke off and the copy would lack entries.
    if (!failure && errno != 0)
        failure = WalkError { { Failure::CloneUnavailable, errno }, source };
    closedir(dir);
    return failure;
}

// Opens a regular source file and creates its target, never through a symbolic
// link, runs the transfer between the two and removes the target when it failed.
template <typename Transfer>
int copyBetween(const QString &source, const QString &target, mode_t modeMask, Transfer transfer)
{
    const int from = ::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return errno;
    struct stat info
    {
    };
    if (fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = errno ? errno : EINVAL;
        ::close(from);
        return code;
    }
    const QByteArray to = native(target);
    // O_EXCL refuses a target that already exists, so the unlink after a failed transfer can only
    // hit a file created by this call. The mask narrows the source's permissions: with 0600, a
    // source of 0644 becomes 0600 and one of 0444 becomes 0400, which can still be written through
    // this descriptor.
    const int into
        = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & modeMask);
    if (into < 0) {
        const int code = errno;
        ::close(from);
        return code;
    }
    int code = transfer(from, into);
    ::close(from);
    // Some file systems report a failed write only at close, so its result counts too, but it does
    // not replace an earlier error of the transfer.
    if (::close(into) != 0 && code == 0)
        code = errno;
    if (code != 0)
        unlink(to.constData());
    return code;
}

int systemClone(const QString &source, const QString &target)
{
    // FICLONE is issued on the target descriptor with the source descriptor as its argument. The
    // mask 07777 carries over all of the source's permission bits, less those the process umask
    // takes away.
    return copyBetween(
        source, target, 07777, [](int from, int into) { return ioctl(into, FICLONE, from) == 0 ? 0 : errno; });
}

int systemLink(const QString &source, const QString &target)
{
    // Flags 0: a symbolic link at the source is linked itself, never followed.
    return linkat(AT_FDCWD, native(source).constData(), AT_FDCWD, native(target).constData(), 0) == 0 ? 0 : errno;
}

int systemByteCopy(const QString &source, const QString &target)
{
    return copyBetween(source, target, 0600, [](int from, int into) {
        int code = 0;
        // The 1 MiB buffer can stay uninitialized because only the `count` bytes just read are
        // ever written out.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const ssize_t count = ::read(from, buffer.data(), size_t(buffer.size()));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                code = errno;
                break;
            }
            if (count == 0)
                break;
            // write may accept fewer bytes than offered. If 1,048,576 bytes were read and the
            // first call takes 600,000, the next pass offers the remaining 448,576 from offset
            // 600,000.
            for (ssize_t done = 0; done < count;) {
                const ssize_t written = ::write(into, buffer.constData() + done, size_t(count - done));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0) {
                    // A write that accepts nothing without reporting an error becomes EIO;
                    // otherwise the loop would go round with `done` unchanged.
                    code = written < 0 ? errno : EIO;
                    break;
                }
                done += written;
            }
            if (code != 0)
                break;
        }
        return code;
    });
}

// Moves the files of the complete tree `from` into the new folder `to` one
// by one, for a volume whose driver loses a folder's contents when it renames
// it. Status.plist comes last, so the copy reads as complete only once all
// of it is there.
std::optional<WalkError> moveFilesInto(const QString &from, const QString &to, bool top)
{
    if (mkdir(native(to).constData(), S_IRWXU) != 0)
        return WalkError { { Failure::FileSystem, errno }, to };
    const QString status = QStringLiteral("Status.plist");
    // The names are collected before anything moves, so the renames cannot disturb the listing.
    // Hidden and System are needed to include dot files and entries such as dangling links.
    const QStringList names
        = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Only the top-level Status.plist is held back. A file of that name in a subfolder moves
        // in its turn, because isComplete looks only at the one in the top folder.
        if (top && name == status)
            continue;
        const QString source = from + QLatin1Char('/') + name;
        const QString target = to + QLatin1Char('/') + name;
        const auto info = linkStatus(source);
        if (info && S_ISDIR(info->st_mode)) {
            // Folders are made anew in the target and only their contents move, so the old tree is
            // left as empty folders for the caller to remove.
            if (auto failure = moveFilesInto(source, target, false))
                return failure;
        } else if (const int code = renameWithoutReplacing(source, target); code != 0) {
            return WalkError { { Failure::FileSystem, code }, source };
        }
    }
    if (top && names.contains(status)) {
        if (const int code = renameWithoutReplacing(from + QLatin1Char('/') + status, to + QLatin1Char('/') + status))
            return WalkError { { Failure::FileSystem, code }, from + QLatin1Char('/') + status };
    }
    return std::nullopt;
}

bool removeTree(const QString &folder)
{
    // QDir removes symbolic links as entries, never what they point to.
    return QDir(folder).removeRecursively();
}

// Climbs until a path exists: for "/mnt/a/b/c" with only "/mnt/a" present it gives "/mnt/a". If
// what it finds is a file or a symbolic link, the folder holding it is used instead. The result is
// empty only when not even the root can be examined.
QString nearestExistingFolder(const QString &folder)
{
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!linkStatus(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return {};
        path = parent;
    }
    const auto info = linkStatus(path);
    return info && S_ISDIR(info->st_mode) ? path : QFileInfo(path).path();
}

} // namespace

// This is a valid date, so undated backups can be compared and sorted like others, and
// automaticCopies puts them last.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

bool isRegularFile(const QString &path)
{
    const auto info = linkStatus(path);
    return info && S_ISREG(info->st_mode);
}

std::optional<QVariantMap> readDictionary(const QString &path, PlistFault *why)
{
    if (why)
        *why = PlistFault::None;
    bool tooLarge = false;
    const std::optional<QByteArray> bytes = readRegularFile(path, &tooLarge);
    if (tooLarge && why)
        *why = PlistFault::TooLarge;
    // An empty file ends here without reaching the parser, and `why` then stays None.
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    plist_t root = parsePropertyList(*bytes, why);
    if (!root)
        return std::nullopt;
    std::optional<QVariant> value;
    if (plist_get_node_type(root) == PLIST_DICT)
        value = plistToFoundation(root);
    // The tree is released before the result is judged, so both returns below are covered. A root
    // that is not a dictionary was never converted and fails the next test.
    plist_free(root);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

std::optional<Metadata> readMetadata(const QString &folder)
{
    const auto info = readDictionary(folder + QStringLiteral("/Info.plist"));
    if (!info)
        return std::nullopt;
    const QString udidKey = info->contains(QStringLiteral("Target Identifier")) ? QStringLiteral("Target Identifier")
                                                                                : QStringLiteral("Unique Identifier");
    const std::optional<QString> udid = textValue(*info, udidKey);
    if (!udid || !isValidUDID(*udid))
        return std::nullopt;

    Metadata metadata;
    metadata.udid = *udid;
    std::optional<QDateTime> date;
    // A Status.plist that is missing, unreadable or without a valid "Date" does not fail the
    // metadata; the date then comes from Info.plist.
    if (const auto status = readDictionary(folder + QStringLiteral("/Status.plist")))
        date = dateValue(*status, QStringLiteral("Date"));
    if (!date)
        date = dateValue(*info, QStringLiteral("Last Backup Date"));
    metadata.date = date.value_or(distantPast());
    metadata.deviceName = textValue(*info, QStringLiteral("Device Name"));
    metadata.productVersion = textValue(*info, QStringLiteral("Product Version"));
    metadata.productType = textValue(*info, QStringLiteral("Product Type"));
    return metadata;
}

bool isComplete(const QString &folder, ManifestDatabase database)
{
    if (!readMetadata(folder))
        return false;
    const auto manifest = readDictionary(folder + QStringLiteral("/Manifest.plist"));
    if (!manifest || manifest->value(QStringLiteral("IsEncrypted")).typeId() != QMetaType::Bool)
        return false;
    const auto status = readDictionary(folder + QStringLiteral("/Status.plist"));
    // textValue gives an empty optional for a missing or non-text value, and that never equals
    // "finished", so both cases are refused along with any other state.
    if (!status || textValue(*status, QStringLiteral("SnapshotState")) != QStringLiteral("finished"))
        return false;
    // The mark overrides everything the property lists say. Any entry of that name counts, even a
    // dangling link, since only its presence is tested.
    if (linkStatus(folder + QLatin1Char('/') + unfinishedRunMark))
        return false;
    if (database == ManifestDatabase::Ignored)
        return true;
    const auto manifestDatabase = linkStatus(folder + QStringLiteral("/Manifest.db"));
    return manifestDatabase && S_ISREG(manifestDatabase->st_mode) && manifestDatabase->st_size > 0;
}

QString describe(const Error &error)
{
    switch (error.failure) {
    case Failure::Incomplete:
        return QStringLiteral("not a complete backup");
    case Failure::CloneUnavailable:
        return error.code ? QStringLiteral("files cannot be cloned or linked: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(error.code)))
                          : QStringLiteral("the backup holds an entry that cannot be cloned");
    case Failure::FileSystem:
        return QString::fromLocal8Bit(std::strerror(error.code));
    }
    return {};
}

FileSharing systemFileSharing()
{
    // The empty third member is what shareFile tests for: without a byte copy, a file that cannot
    // be cloned or linked ends the walk with an error.
    return { systemClone, systemLink, {} };
}

FileSharing byteCopySharing()
{
    return { systemClone, systemLink, systemByteCopy };
}

PreserveResult preserveBackup(
    const QString &folder, const QString &base, const std::optional<QString> &marker, const FileSharing &sharing)
{
    // A folder that is a link is never followed: its copy would land beside
    // the link's target, outside the backup folder.
    const auto folderInfo = linkStatus(folder);
    // The folder itself must be a real directory, while links in the path above it are resolved,
    // so `parent` below is the directory that really holds the backup. Staging and copy are made
    // there because clones, hard links and the final rename do not work across file systems.
    const QString source
        = folderInfo && S_ISDIR(folderInfo->st_mode) ? QFileInfo(folder).canonicalFilePath() : QString();
    if (source.isEmpty() || !isComplete(source)) {
        qCWarning(lcBackup).noquote() << "backup not preserved:" << folder << "is not a complete backup";
        return Error { Failure::Incomplete, 0 };
    }
    const QString parent = QFileInfo(source).path();
    // The name is registered before mkdir, so a sweep never finds this folder without its entry.
    // The object lasts to the end of the function, past the removal in `fail`.
    const OwnStaging own;
    const QString staging = parent + QLatin1Char('/') + own.name();
    if (mkdir(native(staging).constData(), 0700) != 0) {
        const Error error { Failure::FileSystem, errno };
        qCWarning(lcBackup).noquote() << "backup not preserved: staging folder" << staging << describe(error);
        return error;
    }

    // Shared exit for every failure once the staging folder exists. The errno was already stored
    // in `error`, so removing the tree cannot overwrite it.
    auto fail = [&](const Error &error, const QString &where) -> PreserveResult {
        if (!removeTree(staging))
            qCWarning(lcBackup).noquote() << "the staging folder of a copy not made was not removed:" << own.name();
        qCWarning(lcBackup).noquote() << "backup not preserved:" << where << describe(error);
        return error;
    };
    Walk walk { sharing };
    if (const auto walkError = shareTree(source, staging, walk))
        return fail(walkError->error, walkError->path);
    // Nothing locks the source during the walk, so the copy is judged on its own files before it
    // gets a name under which it would count as a backup.
    if (!isComplete(staging))
        return fail({ Failure::CloneUnavailable, 0 }, QStringLiteral("the copy is not complete"));

    const QString copy = parent + QLatin1Char('/') + copyName(base, marker);
    // This rename publishes the copy: until then its files exist only under the hidden name.
    // ENOTSUP leads to moving the files one at a time; any other error drops the staging folder.
    const int moved = renameWithoutReplacing(staging, copy);
    if (moved == ENOTSUP) {
        if (const auto walkError = moveFilesInto(staging, copy, true)) {
            removeTree(copy);
            return fail(walkError->error, walkError->path);
        }
        // The copy is whole; what is left of its staging folder is only
        // empty folders, and the next sweep takes them if the drive refuses now.
        if (!removeTree(staging))
            qCWarning(lcBackup).noquote() << "the emptied staging folder was not removed:" << own.name();
    } else if (moved != 0) {
        return fail({ Failure::FileSystem, moved }, copy);
    }
    return copy;
}

QStringList automaticCopies(const QString &udid, const QString &directory)
{
    if (!isValidUDID(udid))
        return {};
    // Copies kept by the user have the time right after the UDID, without "-auto-", so this prefix
    // leaves them out of the list and thereby out of pruning.
    const QString prefix = udid + QStringLiteral("-auto-");
    QList<std::pair<QDateTime, QString>> found;
    const QStringList names = QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QString path = directory + QLatin1Char('/') + name;
        const auto info = linkStatus(path);
        if (!info || !S_ISDIR(info->st_mode))
            continue;
        const auto metadata = readMetadata(path);
        // The name alone is not enough: a folder whose Info.plist gives another UDID, or that has
        // no readable metadata, is left out and so never pruned.
        if (metadata && metadata->udid == udid)
            found.append({ metadata->date, path });
    }
    // Sorts by the date recorded in the backup, not by the time in the folder name. Equal dates
    // keep the order of the directory listing.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList paths;
    for (const auto &[date, path] : found)
        paths.append(path);
    return paths;
}

PreserveResult keepPreviousBackup(const QString &udid, const QString &directory, const FileSharing &sharing)
{
    if (!isValidUDID(udid))
        return QString();
    const QString current = directory + QLatin1Char('/') + udid;
    const auto metadata = readMetadata(current);
    if (!metadata || !isComplete(current))
        return QString();
    const QStringList copies = automaticCopies(udid, directory);
    if (!copies.isEmpty()) {
        const auto newest = readMetadata(copies.first());
        // Equal dates mean the newest copy already holds this backup. It must also be complete, or
        // a damaged copy with the right date would stop a good one from being made.
        if (newest && newest->date == metadata->date && isComplete(copies.first()))
            return QString();
    }
    return preserveBackup(current, udid, QStringLiteral("auto"), sharing);
}

std::optional<Error> undoPartialRun(const QString &live, const QString &copy, bool moveCopy, const FileSharing &sharing)
{
    const auto liveInfo = linkStatus(live);
    if (!liveInfo)
        return std::nullopt;
    if (!S_ISDIR(liveInfo->st_mode))
        return Error { Failure::FileSystem, ENOTDIR };
    const QString parent = QFileInfo(live).path();
    if (copy.isEmpty()) {
        if (isComplete(live))
            return std::nullopt;
        removeTree(live);
        return std::nullopt;
    }
    // Checked before anything is renamed, so an unusable copy leaves the live folder as it is.
    if (!isComplete(copy))
        return Error { Failure::Incomplete, 0 };
    QString replacement = copy;
    // Filled only when the copy's files are shared into a new folder. Declared out here so that
    // the name stays registered until the function returns, past the rename that puts the folder
    // in place.
    std::optional<OwnStaging> own;
    if (!moveCopy) {
        replacement = parent + QLatin1Char('/') + own.emplace().name();
        if (mkdir(native(replacement).constData(), 0700) != 0)
            return Error { Failure::FileSystem, errno };
        Walk walk { sharing };
        if (const auto walkError = shareTree(copy, replacement, walk)) {
            removeTree(replacement);
            return walkError->error;
        }
    }
    // The live folder steps aside under a hidden name first, so that at
    // every moment one of the two names holds a backup.
    const QString discarded = parent + QStringLiteral("/.qivo-discarding-") + newUuid();
    if (const int code = renameWithoutReplacing(live, discarded); code != 0) {
        const Error error { Failure::FileSystem, code };
        // With `moveCopy`, `replacement` is the preserved copy itself and must survive a failure.
        // Only a staging folder built by this call may be removed.
        if (!moveCopy)
            removeTree(replacement);
        return error;
    }
    if (const int code = renameWithoutReplacing(replacement, live); code != 0) {
        const Error error { Failure::FileSystem, code };
        // Gives the set-aside folder its old name again, since the replacement did not take its
        // place.
        renameWithoutReplacing(discarded, live);
        if (!moveCopy)
            removeTree(replacement);
        return error;
    }
    // Only now, with the replacement in place, does what the run wrote go. If this removal fails,
    // the hidden name matches a pattern of removeLeftovers.
    removeTree(discarded);
    return std::nullopt;
}

void pruneAutomaticCopies(const QString &udid, const QString &directory, int keep)
{
    const QStringList copies = automaticCopies(udid, directory);
    // The list is newest first, so deleting starts at index `keep`: with 5 copies and keep = 2,
    // those at 2, 3 and 4 go. A count of -1 becomes 0 and removes them all.
    for (qsizetype i = std::max(keep, 0); i < copies.size(); ++i) {
        if (!QDir(copies[i]).removeRecursively())
            qCWarning(lcBackup).noquote() << "automatic copy not removed:" << copies[i];
    }
}

CloneSupport volumeSupportsCloning(const QString &folder, const FileSharing &sharing)
{
    if (folder.isEmpty())
        return CloneSupport::None;
    const QString existing = nearestExistingFolder(folder);
    if (existing.isEmpty())
        return CloneSupport::None;
    const QString probe = existing + QStringLiteral("/.qivo-clone-probe-") + newUuid();
    const QString source = probe + QStringLiteral("-a");
    const QString target = probe + QStringLiteral("-b");
    const int fd = ::open(native(source).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return CloneSupport::None;
    // A clone of an empty file proves nothing on some file systems: give it a block.
    const QByteArray block(4096, 'q');
    // A short or failed write, as on a full volume, skips the attempts below and the answer stays
    // None.
    const bool written = ::write(fd, block.constData(), size_t(block.size())) == block.size();
    ::close(fd);
    CloneSupport support = CloneSupport::None;
    if (written) {
        // By the contract of FileSharing a failed clone leaves nothing at `target`, so the link
        // can be tried under the same name.
        if (sharing.clone && sharing.clone(source, target) == 0)
            support = CloneSupport::Clones;
        else if (sharing.link && sharing.link(source, target) == 0)
            support = CloneSupport::HardLinks;
    }
    // Both names are unlinked whatever the outcome. The target may not exist, and that error does
    // not matter.
    unlink(native(target).constData());
    unlink(native(source).constData());
    return support;
}

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const is otherwise visible only in its own source file.
const QString unfinishedRunMark = QStringLiteral(".qivo-unfinished-run");

void removeLeftovers(const QString &directory)
{
    const QStringList patterns { stagingPrefix + u'*', QStringLiteral(".qivo-discarding-*"),
        QStringLiteral(".qivo-move-probe-*"), QStringLiteral(".qivo-clone-probe-*"),
        QStringLiteral(".qivo-rights-probe-*") };
    // All these names begin with a dot, so without QDir::Hidden the listing would find none of
    // them.
    const QStringList names
        = QDir(directory).entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (isOwnStaging(name))
            continue;
        const QString path = directory + QLatin1Char('/') + name;
        const auto info = linkStatus(path);
        // A symbolic link is not a directory to lstat, so it is unlinked itself and its target
        // stays. An entry that vanished since the listing gives ENOENT and counts as removed.
        const bool removed = info && S_ISDIR(info->st_mode) ? removeTree(path)
                                                            : unlink(native(path).constData()) == 0 || errno == ENOENT;
        if (removed)
            qCInfo(lcBackup).noquote() << "removed a leftover of a stopped run:" << name;
        else
            qCWarning(lcBackup).noquote() << "a leftover of a stopped run could not be removed:" << name;
    }
}

int markRunUnfinished(const QString &folder)
{
    // EEXIST is accepted because the folder of an earlier backup is normally reused; its
    // permissions are then left as they are.
    if (mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    const QByteArray mark = native(folder + QLatin1Char('/') + unfinishedRunMark);
    // Without O_EXCL, a mark left by an earlier cut-off run is simply used again. O_NOFOLLOW
    // refuses a symbolic link under that name.
    const int fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const int code = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

int markRunFinished(const QString &folder)
{
    // A mark that is already gone is fine, so the call can be repeated.
    if (unlink(native(folder + QLatin1Char('/') + unfinishedRunMark).constData()) != 0 && errno != ENOENT)
        return errno;
    // Removing a file changes its folder, so it is the folder that has to be flushed. Without
    // that, a power cut could bring the mark back and make a finished backup read as incomplete.
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // EINVAL is how a file system says it cannot sync this kind of descriptor; the run then still
    // counts as finished.
    const int code = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return code;
}

} // namespace Qivo::BackupIntegrity
