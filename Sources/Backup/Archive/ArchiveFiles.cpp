// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/ArchiveFiles.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Qivo::ArchiveFiles {

namespace {

// Looks up files by 40-digit hexadecimal name below a root folder and supplies copying, timestamp,
// folder and removal helpers, mostly through POSIX calls. StoredFiles resolves its root once and
// caches one descriptor per two-digit prefix folder until it is destroyed; a StoredFile borrows
// that descriptor, so isReadable must be called while its StoredFiles still exists. find,
// fileSize, exists and copyFile do not follow a link in the last path component. Failure is
// returned as an empty optional or false, but setModified and removeTree report nothing.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// realpath needs the path to exist, so an empty result also covers a missing file. With a null
// buffer it allocates the result, which must be released with free.
std::optional<QString> resolved(const QString &path)
{
    char *real = ::realpath(native(path).constData(), nullptr);
    if (!real)
        return std::nullopt;
    const QString result = QFile::decodeName(real);
    free(real);
    return result;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1; // upper-case letters too: stored names are lower-case
}

bool isStoredName(QByteArrayView fileID)
{
    // find relies on this length when it reads the first two digits and copies 40 bytes. The digit
    // test also keeps slashes and dots out of the paths built from the name.
    if (fileID.size() != 40)
        return false;
    for (const char c : fileID) {
        if (hexDigit(c) < 0)
            return false;
    }
    return true;
}

// Closes the descriptor on every way out of the scope; -1 means there is nothing to close.
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool copyByReading(int in, int out)
{
    static constexpr size_t chunk = 1024 * 1024;
    QByteArray buffer(qsizetype(chunk), Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        const char *bytes = buffer.constData();
        size_t left = size_t(got);
        while (left > 0) {
            // A write may take less than it was given: of 1048576 bytes it may take 1000000, and
            // the next round offers the remaining 48576. Zero counts as failure, or the loop might
            // never end.
            const ssize_t written = ::write(out, bytes, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes += written;
            left -= size_t(written);
        }
    }
}

bool copyContent(int in, int out)
{
    for (;;) {
        // Null offsets make the kernel use and advance the file offsets of both descriptors, so
        // each round goes on where the last one ended. One call asks for at most 1 GiB, and 0
        // means the source has ended.
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Not offered between these file systems: copy by hand, from where
        // the kernel stopped (both offsets moved together).
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            return copyByReading(in, out);
        return false;
    }
}

} // namespace

StoredFiles::StoredFiles(const QString &root)
    : m_base(root.isEmpty() ? std::nullopt : resolved(root))
{
    // -2 marks a prefix folder not tried yet, -1 one that was tried and cannot be used, and zero
    // or more an open descriptor.
    m_folders.fill(-2);
}

StoredFiles::~StoredFiles()
{
    for (const int fd : m_folders) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::optional<StoredFile> StoredFiles::find(QByteArrayView fileID)
{
    if (!m_base || !isStoredName(fileID))
        return std::nullopt;
    // A name starting with "a3" gives 10 * 16 + 3 = 163; two digits cover 0 to 255.
    const int prefix = hexDigit(fileID[0]) * 16 + hexDigit(fileID[1]);
    int &folder = m_folders[size_t(prefix)];
    // The entry becomes -1 before the attempt, so a missing or refused folder is remembered and
    // not tried again for later names.
    if (folder == -2) {
        // The file itself is checked to be no link below, so the folder
        // decides where the candidate resolves to.
        folder = -1;
        const std::optional<QString> real
            = resolved(*m_base + QLatin1Char('/') + QLatin1String(fileID.first(2).data(), 2));
        // The slash in the comparison matters: without it a folder resolving to /data/root2 would
        // pass as being inside /data/root. O_PATH is enough because the descriptor only anchors
        // the lookups by name.
        if (real && real->startsWith(*m_base + QLatin1Char('/')))
            folder = ::open(native(*real).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder < 0)
        return std::nullopt;
    StoredFile file;
    file.folder = folder;
    memcpy(file.name, fileID.data(), 40);
    struct stat info
    {
    };
    if (::fstatat(folder, file.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    file.size = qint64(info.st_size);
    return file;
}

// Builds base/a3/a3… for a name starting with "a3", from the resolved root and not from the
// spelling the caller gave.
QString StoredFiles::pathOf(const StoredFile &file) const
{
    const QLatin1String name(file.name, 40);
    return m_base.value_or(QString()) + QLatin1Char('/') + name.left(2) + QLatin1Char('/') + name;
}

bool StoredFiles::isReadable(const StoredFile &file)
{
    return ::faccessat(file.folder, file.name, R_OK, 0) == 0;
}

std::optional<QString> storedFilePath(const QString &root, const QString &fileID)
{
    StoredFiles files(root);
    const std::optional<StoredFile> stored = files.find(fileID.toUtf8());
    return stored ? std::optional<QString>(files.pathOf(*stored)) : std::nullopt;
}

std::optional<qint64> fileSize(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(native(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}

bool exists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(native(path).constData(), &info) == 0;
}

bool copyFile(const QString &source, const QString &destination, int mode)
{
    FileDescriptor in;
    in.fd = ::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in.fd < 0)
        return false;
    FileDescriptor out;
    // O_EXCL refuses a destination that already exists, so the removal after a failed copy only
    // concerns a file this call created. The umask can still narrow the mode.
    out.fd
        = ::open(native(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (out.fd < 0)
        return false;
    if (copyContent(in.fd, out.fd))
        return true;
    ::unlink(native(destination).constData());
    return false;
}

void setModified(const QString &path, qint64 msecsSinceEpoch)
{
    struct timespec times[2] {};
    // Leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    qint64 seconds = msecsSinceEpoch / 1000;
    qint64 remainder = msecsSinceEpoch % 1000;
    // Division rounds toward zero, but the nanoseconds must not be negative. For -1500 ms the
    // parts are -1 s and -500 ms, which become -2 s and 500 ms.
    if (remainder < 0) {
        remainder += 1000;
        seconds -= 1;
    }
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(remainder * 1000000);
    ::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

bool makePrivateFolder(const QString &path)
{
    const QByteArray name = native(path);
    // An existing entry is accepted at first, so the test below must establish that it is a real
    // folder, not a link, and belongs to the current user.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // The umask may have taken more than we asked for; never less.
    return (info.st_mode & 07777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

void removeTree(const QString &path)
{
    if (path.isEmpty())
        return;
    struct stat info
    {
    };
    if (::lstat(native(path).constData(), &info) != 0)
        return;
    // lstat describes a link itself, so a link to a folder takes this branch and is unlinked while
    // its target stays.
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(native(path).constData());
        return;
    }
    // Removes links inside as links, never what they point to.
    QDir(path).removeRecursively();
}

// "a/b//" gives "b". A path of slashes alone, an empty path and a last part of "." or ".." give
// nothing, so a result always names an entry of its own.
std::optional<QString> lastComponent(const QString &relativePath)
{
    QString path = relativePath;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
}

} // namespace Qivo::ArchiveFiles
