// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/ExportFiles.h"

#include "DeviceServices/FileConduit.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qivo::BackupContents {

namespace {

// Far more numbered names than a folder ever holds: a bound only against a
// file system that answers EEXIST for everything.
constexpr int lastNumber = 1'000'000;

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool writeAll(int fd, const QByteArray &bytes, const ExportFileSystem &fs)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = fs.write ? fs.write(fd, data, left) : ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            // A write that makes no progress and names no cause: treat it as
            // the full disk it usually is, rather than spin.
            errno = ENOSPC;
            return false;
        }
        data += written;
        left -= size_t(written);
    }
    return true;
}

} // namespace

std::optional<QString> createNumbered(const QString &folder, const QString &name,
    const std::function<int(const QString &path)> &create, const ExportFileSystem &fs)
{
    if (!FileConduit::isValidEntryName(name))
        return std::nullopt;
    for (int n = 1; n <= lastNumber; ++n) {
        const QString candidate = joined(folder, n == 1 ? name : FileConduit::numberedFileName(name, n));
        if (fs.beforeCreate)
            fs.beforeCreate(candidate);
        const int error = create(candidate);
        if (error == 0)
            return candidate;
        if (error != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> makeUniqueFolder(const QString &name, const QString &parent, const ExportFileSystem &fs)
{
    return createNumbered(
        parent, name,
        [](const QString &path) { return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0 ? 0 : errno; }, fs);
}

std::optional<QString> writeTextFile(
    const QString &text, const QString &fileName, const QString &folder, const ExportFileSystem &fs)
{
    int fd = -1;
    const std::optional<QString> target = createNumbered(
        folder, fileName,
        [&fd](const QString &path) {
            // O_EXCL: a name that exists, a link included, is never opened.
            fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd >= 0 ? 0 : errno;
        },
        fs);
    if (!target)
        return std::nullopt;
    // fsync so that a disk that fills up while the data is flushed is
    // reported here, not lost after success was announced.
    const bool written = writeAll(fd, text.toUtf8(), fs) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed)
        return target;
    // The file was created by this call, so removing it removes only our
    // partial output.
    ::unlink(QFile::encodeName(*target).constData());
    return std::nullopt;
}

void setModificationDate(const QString &path, const QDateTime &date)
{
    const qint64 msecs = date.toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    qint64 millis = msecs % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const struct timespec times[2] = {
        { 0, UTIME_OMIT },
        { time_t(seconds), long(millis * 1'000'000) },
    };
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

std::optional<QString> writeRecordFile(const Record &record, const QString &folder, const ExportFileSystem &fs)
{
    const std::optional<QString> file = writeTextFile(record.fileText, record.fileName, folder, fs);
    if (file && record.modified)
        setModificationDate(*file, *record.modified);
    return file;
}

std::optional<QString> writeTextFiles(
    BackupContentKind kind, const QString &destination, const QList<TextFileEntry> &entries, const ExportFileSystem &fs)
{
    if (entries.isEmpty())
        return std::nullopt;
    const std::optional<QString> folder = makeUniqueFolder(title(kind), destination, fs);
    if (!folder)
        return std::nullopt;
    bool failed = false;
    for (const TextFileEntry &entry : entries) {
        const std::optional<QString> file
            = writeTextFile(entry.text, safeFileName(entry.title) + QStringLiteral(".txt"), *folder, fs);
        if (!file)
            failed = true;
        else if (entry.modified)
            setModificationDate(*file, *entry.modified);
    }
    if (failed)
        return std::nullopt;
    return folder;
}

} // namespace Qivo::BackupContents
