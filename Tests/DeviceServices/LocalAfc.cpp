// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalAfc.h"

#include "DeviceServices/AfcVfs.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QivoTest {

namespace {

// Turns errno into the AFC code the caller returns. It must run straight after the failed system
// call, before another call can overwrite errno. A path that runs through a plain file (ENOTDIR)
// counts as not found, and a cause without a case of its own, such as EBADF, becomes an I/O error.
afc_error_t fromErrno()
{
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return AFC_E_OBJECT_NOT_FOUND;
    case EEXIST:
        return AFC_E_OBJECT_EXISTS;
    case EACCES:
    case EPERM:
        return AFC_E_PERM_DENIED;
    case ENOSPC:
        return AFC_E_NO_SPACE_LEFT;
    case ENOTEMPTY:
        return AFC_E_DIR_NOT_EMPTY;
    default:
        return AFC_E_IO_ERROR;
    }
}

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

LocalAfc::~LocalAfc()
{
    // closeFile erases each entry it closes, so only descriptors still open are left here and none
    // is closed twice.
    for (const auto &entry : m_fds)
        ::close(entry.second);
}

afc_error_t LocalAfc::readDirectory(const QString &path, QStringList &names)
{
    // Once cut is set, the calls answer failCode before they touch the disk or their counters;
    // closeFile alone still releases its descriptor first.
    if (cut)
        return failCode;
    QDir dir(local(path));
    struct stat st;
    // stat follows links, so a link to a directory can be listed, while fileInfo uses lstat and
    // reports the link itself.
    if (::stat(bytes(local(path)).constData(), &st) != 0)
        return fromErrno();
    if (!S_ISDIR(st.st_mode))
        return AFC_E_OBJECT_NOT_FOUND;
    // The filter keeps "." and ".." in the list, and System adds entries such as broken links and
    // pipes. Unsorted leaves the order to the file system, so callers can't rely on it.
    names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Unsorted);
    // These names are keyed by the path as passed in, not the local one, and need not exist on
    // disk.
    names += extraNames.value(path);
    return AFC_E_SUCCESS;
}

afc_error_t LocalAfc::unconfirmedFileInfo(const QString &path, QHash<QByteArray, QByteArray> &info)
{
    if (cut)
        return failCode;
    if (path != cutInInfoOf)
        return fileInfo(path, info);
    // This branch bypasses fileInfo, so it counts the call itself.
    ++infoCalls;
    // The connection drops behind an answer that looks good: the caller gets success with made-up
    // info, and only confirmAnswers or the next call shows failCode.
    cut = true;
    info = { { "st_ifmt", cutKind }, { "st_size", "7" } };
    return AFC_E_SUCCESS;
}

afc_error_t LocalAfc::confirmAnswers()
{
    return cut ? failCode : AFC_E_SUCCESS;
}

afc_error_t LocalAfc::fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info)
{
    if (cut || path == cutInInfoOf) {
        // Asking about this path cuts the connection for every later call too, not just this one.
        cut = true;
        return failCode;
    }
    ++infoCalls;
    struct stat st;
    if (::lstat(bytes(local(path)).constData(), &st) != 0)
        return fromErrno();
    const char *kind = S_ISDIR(st.st_mode) ? "S_IFDIR"
        : S_ISREG(st.st_mode)              ? "S_IFREG"
        : S_ISLNK(st.st_mode)              ? "S_IFLNK"
                                           : "S_IFIFO";
    // The modification time is given in nanoseconds: 5 s and 20 ns become "5000000020".
    info = { { "st_ifmt", kind }, { "st_size", QByteArray::number(qint64(st.st_size)) },
        { "st_mtime", QByteArray::number(quint64(st.st_mtim.tv_sec) * 1000000000ull + quint64(st.st_mtim.tv_nsec)) },
        { "st_nlink", QByteArray::number(quint64(st.st_nlink)) } };
    return AFC_E_SUCCESS;
}

afc_error_t LocalAfc::openFile(const QString &path, afc_file_mode_t mode, uint64_t &handle)
{
    if (cut)
        return failCode;
    ++opens;
    // Every mode but AFC_FOPEN_RDONLY creates or empties the file and opens it for writing only,
    // so a read through such a handle fails.
    const int flags = mode == AFC_FOPEN_RDONLY ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    const int fd = ::open(bytes(local(path)).constData(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return fromErrno();
    // Handles are numbers of their own, not descriptors, so a closed handle isn't given out again
    // when the system reuses its descriptor.
    handle = m_next++;
    m_fds[handle] = fd;
    return AFC_E_SUCCESS;
}

afc_error_t LocalAfc::readFile(uint64_t handle, char *data, uint32_t length, uint32_t &bytesRead)
{
    if (cut)
        return failCode;
    bytesRead = 0;
    ++reads;
    // Counted from 1, with 0 for off: a value of 3 fails the third read alone, and the fourth goes
    // through, as cut stays unset.
    if (failReadAt && reads == failReadAt)
        return failCode;
    auto it = m_fds.find(handle);
    if (it == m_fds.end())
        return AFC_E_INVALID_ARG;
    // mostRead forces short reads: with 4, a request for 10 bytes gets at most 4. Zero means no
    // cap.
    const ssize_t got = ::read(it->second, data, mostRead ? std::min(length, mostRead) : length);
    if (got < 0)
        return fromErrno();
    bytesRead = uint32_t(got);
    readBytes += got;
    // Runs after the end-of-file read of 0 bytes as well. If the hook sets cut, this read still
    // succeeds and the next call fails.
    if (afterChunk)
        afterChunk();
    return AFC_E_SUCCESS;
}

afc_error_t LocalAfc::writeFile(uint64_t handle, const char *data, uint32_t length, uint32_t &bytesWritten)
{
    if (cut)
        return failCode;
    bytesWritten = 0;
    ++writes;
    if (failWriteAt && writes == failWriteAt)
        return failCode;
    auto it = m_fds.find(handle);
    if (it == m_fds.end())
        return AFC_E_INVALID_ARG;
    const ssize_t put = ::write(it->second, data, length);
    if (put < 0)
        return fromErrno();
    // This may be less than length, so the caller has to check it even on success.
    bytesWritten = uint32_t(put);
    if (afterChunk)
        afterChunk();
    return AFC_E_SUCCESS;
}

afc_error_t LocalAfc::seekFile(uint64_t handle, int64_t offset)
{
    if (cut)
        return failCode;
    ++seeks;
    auto it = m_fds.find(handle);
    if (it == m_fds.end())
        return AFC_E_INVALID_ARG;
    // The offset counts from the start of the file. One past the end is accepted, a negative one
    // is an I/O error.
    return ::lseek(it->second, offset, SEEK_SET) < 0 ? fromErrno() : AFC_E_SUCCESS;
}

afc_error_t LocalAfc::closeFile(uint64_t handle)
{
    if (cut) {
        // The descriptor is released even after a cut, although the caller is told that the close
        // failed.
        if (const auto it = m_fds.find(handle); it != m_fds.end()) {
            ::close(it->second);
            m_fds.erase(it);
        }
        return failCode;
    }
    auto it = m_fds.find(handle);
    if (it == m_fds.end())
        return AFC_E_INVALID_ARG;
    ::close(it->second);
    m_fds.erase(it);
    // With closeFails the file is closed and its handle forgotten all the same, so a second close
    // gets AFC_E_INVALID_ARG.
    return closeFails ? failCode : AFC_E_SUCCESS;
}

afc_error_t LocalAfc::removePath(const QString &path)
{
    if (cut)
        return failCode;
    const QByteArray p = bytes(local(path));
    // On Linux, unlink refuses a directory with EISDIR, and only then is rmdir tried. For a
    // directory with entries, errno then comes from rmdir and gives AFC_E_DIR_NOT_EMPTY.
    if (::unlink(p.constData()) == 0 || (errno == EISDIR && ::rmdir(p.constData()) == 0))
        return AFC_E_SUCCESS;
    return fromErrno();
}

afc_error_t LocalAfc::removePathAndContents(const QString &path)
{
    if (cut)
        return failCode;
    // Only the exact path is matched: removing a parent folder doesn't look for undeletable paths
    // inside it.
    if (undeletable.contains(path))
        return AFC_E_PERM_DENIED;
    struct stat st;
    // lstat keeps a link to a directory out of the recursive branch, so the link goes and its
    // target stays.
    if (::lstat(bytes(local(path)).constData(), &st) != 0)
        return fromErrno();
    // A failure here may leave the tree partly removed, and is reported as a refused permission
    // whatever its cause.
    if (S_ISDIR(st.st_mode))
        return QDir(local(path)).removeRecursively() ? AFC_E_SUCCESS : AFC_E_PERM_DENIED;
    return removePath(path);
}

afc_error_t LocalAfc::makeDirectory(const QString &path)
{
    if (cut)
        return failCode;
    return ::mkdir(bytes(local(path)).constData(), 0755) == 0 ? AFC_E_SUCCESS : fromErrno();
}

afc_error_t LocalAfc::makeLink(afc_link_type_t type, const QString &target, const QString &linkName)
{
    if (cut)
        return failCode;
    const QByteArray name = bytes(local(linkName));
    // A hard link needs an existing file, so its target is mapped to the local path. A symbolic
    // link stores the target text exactly as given.
    const int rc = type == AFC_HARDLINK ? ::link(bytes(local(target)).constData(), name.constData())
                                        : ::symlink(bytes(target).constData(), name.constData());
    return rc == 0 ? AFC_E_SUCCESS : fromErrno();
}

afc_error_t LocalAfc::renamePath(const QString &from, const QString &to)
{
    if (cut)
        return failCode;
    // An existing file at the new name is replaced without an error.
    return ::rename(bytes(local(from)).constData(), bytes(local(to)).constData()) == 0 ? AFC_E_SUCCESS : fromErrno();
}

// The SQLite-over-AFC calls served by a LocalAfc passed as the context.
const afc_vfs_io &localAfcVfsIo()
{
    // Lambdas without captures convert to the plain function pointers the table holds. ctx must
    // point to a LocalAfc, and each AFC error shrinks to -1.
    static const afc_vfs_io io = {
        [](void *ctx, const char *path) -> int64_t {
            QHash<QByteArray, QByteArray> info;
            // Goes through fileInfo, so a size query raises infoCalls and can set off the cut at
            // cutInInfoOf.
            if (static_cast<LocalAfc *>(ctx)->fileInfo(QString::fromUtf8(path), info) != AFC_E_SUCCESS)
                return -1;
            return info.value("st_size").toLongLong();
        },
        [](void *ctx, const char *path, uint64_t *handle) {
            return static_cast<LocalAfc *>(ctx)->openFile(QString::fromUtf8(path), AFC_FOPEN_RDONLY, *handle)
                    == AFC_E_SUCCESS
                ? 0
                : -1;
        },
        [](void *ctx, uint64_t handle, int64_t offset) {
            return static_cast<LocalAfc *>(ctx)->seekFile(handle, offset) == AFC_E_SUCCESS ? 0 : -1;
        },
        [](void *ctx, uint64_t handle, char *data, uint32_t length, uint32_t *got) {
            return static_cast<LocalAfc *>(ctx)->readFile(handle, data, length, *got) == AFC_E_SUCCESS ? 0 : -1;
        },
        [](void *ctx, uint64_t handle) { static_cast<LocalAfc *>(ctx)->closeFile(handle); },
    };
    return io;
}

} // namespace QivoTest
