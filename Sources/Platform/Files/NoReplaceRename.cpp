// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Files/NoReplaceRename.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qivo {

namespace {

bool flagRefused(int code)
{
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

bool exists(const QByteArray &path)
{
    struct stat info
    {
    };
    return ::lstat(path.constData(), &info) == 0 || errno != ENOENT;
}

// Renames a scratch folder holding one file beside `folder` and looks
// whether the file came along.
bool folderRenamesKeepContents(const QString &folder)
{
    const QString base = QFileInfo(folder).path() + QStringLiteral("/.qivo-move-probe-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray first = QFile::encodeName(base + QStringLiteral("-a"));
    const QByteArray second = QFile::encodeName(base + QStringLiteral("-b"));
    if (::mkdir(first.constData(), 0700) != 0)
        return true; // nothing to learn here; the real move answers for itself
    const int fd = ::open((first + "/f").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool kept = fd < 0;
    if (fd >= 0) {
        // fusefat keeps an empty file and drops one with data; the kernel's
        // cache still answers a lookup of it, so only a listing tells.
        kept = ::write(fd, "q", 1) != 1;
        ::close(fd);
    }
    if (!kept && ::rename(first.constData(), second.constData()) != 0) {
        kept = true;
    } else if (!kept) {
        const QStringList listed = QDir(QFile::decodeName(second)).entryList(QDir::Files | QDir::Hidden);
        kept = listed == QStringList { QStringLiteral("f") };
        ::unlink((second + "/f").constData());
        ::rmdir(second.constData());
    }
    ::unlink((first + "/f").constData());
    ::rmdir(first.constData());
    return kept;
}

int renameFolder(const QString &from, const QByteArray &source, const QByteArray &target)
{
    if (!folderRenamesKeepContents(from))
        return ENOTSUP;
    // rename() replaces only an empty folder, and this one is ours: anyone
    // filling it meanwhile makes the move fail (ENOTEMPTY) rather than lose it.
    if (::mkdir(target.constData(), 0700) != 0)
        return errno;
    if (::rename(source.constData(), target.constData()) == 0)
        return 0;
    const int code = errno;
    ::rmdir(target.constData());
    if (code != EPERM && code != EINVAL && code != EOPNOTSUPP && code != ENOSYS)
        return code;
    // The driver will not rename over a folder (fusefat): the name was free a
    // moment ago and only this process writes it.
    if (exists(target))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

int renameFile(const QByteArray &source, const QByteArray &target)
{
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    if (exists(target))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

} // namespace

int renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!flagRefused(errno))
        return errno;
    struct stat info
    {
    };
    if (::lstat(source.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? renameFolder(from, source, target) : renameFile(source, target);
}

} // namespace Qivo
