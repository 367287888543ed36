#include "DeviceServices/FileConduit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Qivo::FileConduit {

namespace {

// The first chunk of a file is always reported, then the last one, and in
// between at most one report per interval.
class ProgressReporter
{
public:
    ProgressReporter(CopyContext &context, qint64 total)
        : m_context(context)
        , m_total(total)
    {
    }

    void copied(qint64 bytes)
    {
        if (!m_context.progress)
            return;
        const qint64 now = m_context.uptimeMs ? m_context.uptimeMs() : 0;
        if (m_reported && bytes != m_total && now - m_lastReport < progressIntervalMs)
            return;
        m_reported = true;
        m_lastReport = now;
        m_context.progress(bytes, m_total);
    }

private:
    CopyContext &m_context;
    qint64 m_total;
    bool m_reported = false;
    qint64 m_lastReport = 0;
};

QString localParent(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

QString temporaryName(CopyContext &context, const char *suffix)
{
    return QStringLiteral(".qivo-") + context.temporaryId() + QLatin1String(suffix);
}

bool localExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Closes the phone file on every path once it was opened.
struct RemoteFile
{
    AfcFileSystem &afc;
    uint64_t handle = 0;
    bool open = false;
    afc_error_t close()
    {
        if (!open)
            return AFC_E_SUCCESS;
        open = false;
        return afc.closeFile(handle);
    }
    ~RemoteFile() { close(); }
};

bool downloadFile(CopyContext &context, const QString &phonePath, const QString &destination)
{
    if (context.cancelled())
        return false;
    const auto info = fileInfo(context.afc, phonePath);
    if (!info || info->kind != "S_IFREG")
        return false;
    const qint64 expected = info->size;

    RemoteFile remote { context.afc };
    if (context.afc.openFile(phonePath, AFC_FOPEN_RDONLY, remote.handle) != AFC_E_SUCCESS)
        return false;
    remote.open = true;

    const QString temporary = localParent(destination) + QLatin1Char('/') + temporaryName(context, ".download");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    auto fail = [&] {
        file.close();
        QFile::remove(temporary);
        return false;
    };

    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    ProgressReporter reporter(context, expected);
    qint64 total = 0;
    while (!context.cancelled()) {
        uint32_t got = 0;
        if (context.afc.readFile(remote.handle, buffer.get(), chunkSize, got) != AFC_E_SUCCESS)
            return fail();
        if (got == 0)
            break;
        if (file.write(buffer.get(), got) != qint64(got))
            return fail();
        total += got;
        reporter.copied(total);
    }
    if (context.cancelled() || total != expected)
        return fail();
    if (!file.flush() || ::fsync(file.handle()) != 0)
        return fail();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail();
    if (!moveWithoutReplacing(temporary, destination))
        return fail();
    return true;
}

bool downloadFolder(CopyContext &context, const QString &phoneFolder, const QString &localFolder, int level)
{
    if (level > deepestLevel || context.cancelled())
        return false;
    const auto info = fileInfo(context.afc, phoneFolder);
    if (!info || info->kind != "S_IFDIR")
        return false;
    QStringList names;
    if (context.afc.readDirectory(phoneFolder, names) != AFC_E_SUCCESS)
        return false;
    for (const QString &name : std::as_const(names)) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // The name becomes a local path: it must stay in its folder.
        if (!isValidEntryName(name) || context.cancelled())
            return false;
        const QString phoneChild = joinRemotePath(phoneFolder, name);
        const QString localChild = localFolder + QLatin1Char('/') + name;
        const auto childInfo = fileInfo(context.afc, phoneChild);
        if (!childInfo)
            return false;
        if (childInfo->kind == "S_IFDIR") {
            if (!QDir().mkdir(localChild) || !downloadFolder(context, phoneChild, localChild, level + 1))
                return false;
        } else if (childInfo->kind == "S_IFREG") {
            if (!downloadFile(context, phoneChild, localChild))
                return false;
        } else {
            return false; // links and special files are not copied
        }
    }
    return true;
}

bool uploadFile(CopyContext &context, const QString &localPath, const QString &phoneFolder, const QString &name)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 localSize = std::max<qint64>(file.size(), 0);
    const QString temporary = joinRemotePath(phoneFolder, temporaryName(context, ".upload"));
    RemoteFile remote { context.afc };
    if (context.afc.openFile(temporary, AFC_FOPEN_WRONLY, remote.handle) != AFC_E_SUCCESS)
        return false;
    remote.open = true;
    auto fail = [&] {
        remote.close();
        context.afc.removePath(temporary);
        return false;
    };

    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    ProgressReporter reporter(context, localSize);
    qint64 total = 0;
    if (!context.cancelled()) {
        for (;;) {
            const qint64 got = file.read(buffer.get(), chunkSize);
            if (got < 0)
                return fail();
            if (got == 0)
                break;
            uint32_t written = 0;
            if (context.afc.writeFile(remote.handle, buffer.get(), uint32_t(got), written) != AFC_E_SUCCESS
                || written != uint32_t(got))
                return fail();
            total += written;
            reporter.copied(total);
            if (context.cancelled())
                break;
        }
    }
    const bool cancelled = context.cancelled();
    const bool closed = remote.close() == AFC_E_SUCCESS;
    if (cancelled || total != localSize || !closed)
        return fail();
    const auto uploaded = fileInfo(context.afc, temporary);
    if (!uploaded || uploaded->size != localSize)
        return fail();
    const auto finalPath = availableRemotePath(context.afc, phoneFolder, name);
    if (!finalPath || context.cancelled())
        return fail();
    const bool linked = context.afc.makeLink(AFC_HARDLINK, temporary, *finalPath) == AFC_E_SUCCESS;
    context.afc.removePath(temporary);
    return linked;
}

} // namespace

bool moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace flag: claim the name first.
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        // rename() replaces only an empty folder, and the one we just made
        // is ours; anyone filling it meanwhile makes the move fail.
        if (::mkdir(target.constData(), 0700) != 0)
            return false;
        if (::rename(source.constData(), target.constData()) != 0) {
            ::rmdir(target.constData());
            return false;
        }
        return true;
    }
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    ::unlink(source.constData());
    return true;
}

void removeItemQuietly(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

bool downloadItem(CopyContext &context, const QString &phonePath, bool isFolder, const QString &destination)
{
    // Refuse early instead of copying a whole item that could never land.
    if (localExists(destination))
        return false;
    if (!isFolder)
        return downloadFile(context, phonePath, destination);
    if (context.cancelled())
        return false;
    const QString temporary = localParent(destination) + QLatin1Char('/') + temporaryName(context, ".download");
    if (!QDir().mkdir(temporary))
        return false;
    if (downloadFolder(context, phonePath, temporary, 0) && !context.cancelled()
        && moveWithoutReplacing(temporary, destination))
        return true;
    removeItemQuietly(temporary);
    return false;
}

bool uploadItem(CopyContext &context, const QString &localPath, const QString &phoneFolder, int level)
{
    if (level > deepestLevel || context.cancelled())
        return false;
    const QString name = QFileInfo(localPath).fileName();
    if (!isValidEntryName(name))
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(localPath).constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return false;
    if (S_ISREG(st.st_mode))
        return uploadFile(context, localPath, phoneFolder, name);
    if (!S_ISDIR(st.st_mode))
        return false;

    // Folders are never merged: a taken name gets the next number.
    const auto folder = availableRemotePath(context.afc, phoneFolder, name);
    if (!folder || context.afc.makeDirectory(*folder) != AFC_E_SUCCESS)
        return false;
    const QStringList children = QDir(localPath).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &child : children) {
        if (!uploadItem(context, localPath + QLatin1Char('/') + child, *folder, level + 1))
            return false;
    }
    return !context.cancelled();
}

} // namespace Qivo::FileConduit
