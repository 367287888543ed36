#include "DeviceServices/FileConduit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

using Kind = DeviceError::Kind;

// A computer-side failure in the same vocabulary as the phone's.
DeviceError localError(const QFileDevice &file, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (file.error()) {
    case QFileDevice::PermissionsError:
        kind = Kind::PermissionDenied;
        break;
    case QFileDevice::ResourceError:
        kind = Kind::NoSpace;
        break;
    default:
        break;
    }
    return deviceError(kind, operation, file.errorString());
}

DeviceError errnoError(int error, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (error) {
    case EEXIST:
    case ENOTEMPTY:
        kind = Kind::AlreadyExists;
        break;
    case ENOSPC:
    case EDQUOT:
        kind = Kind::NoSpace;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        kind = Kind::PermissionDenied;
        break;
    case ENOENT:
        kind = Kind::NotFound;
        break;
    default:
        break;
    }
    return deviceError(kind, operation, QString::fromLocal8Bit(std::strerror(error)));
}

bool cancelled(CopyContext &context)
{
    return context.fail(deviceError(Kind::Cancelled, QStringLiteral("copy")));
}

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

// Keeps a listing from removing an upload's temporary while it is written.
class LiveTemporary
{
public:
    explicit LiveTemporary(QString name)
        : m_name(std::move(name))
    {
        claimUploadTemporary(m_name, true);
    }
    ~LiveTemporary() { claimUploadTemporary(m_name, false); }
    LiveTemporary(const LiveTemporary &) = delete;
    LiveTemporary &operator=(const LiveTemporary &) = delete;

private:
    QString m_name;
};

// Removes an upload's temporary; one the phone cannot be asked to remove
// now (a cut connection) is handed to the caller.
void removeTemporary(CopyContext &context, const QString &path, bool withContents)
{
    const auto code = withContents ? context.afc.removePathAndContents(path) : context.afc.removePath(path);
    if (code != AFC_E_SUCCESS && code != AFC_E_OBJECT_NOT_FOUND)
        UploadLeftovers::add(path);
}

thread_local UploadLeftovers *innermostLeftovers = nullptr;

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

// Writes one reply's bytes in chunks, reading the cancel flag between
// them; a raised flag stops it early (the caller sees the flag). False on a
// write error, with the cause in the file.
bool writeChunks(const CopyContext &context, QFile &file, const char *data, uint32_t size)
{
    for (uint32_t done = 0; done < size && !context.cancelled();) {
        const uint32_t slice = std::min<uint32_t>(size - done, chunkSize);
        if (file.write(data + done, slice) != qint64(slice))
            return false;
        done += slice;
    }
    return true;
}

// The disk writes of a file of several requests, on one thread kept for
// the whole file: a reply is handed over with a wake-up rather than a
// thread's start, so the next request leaves as soon as a reply is in.
class ReplyWriter
{
public:
    using Write = std::function<bool(const char *data, uint32_t size)>;
    explicit ReplyWriter(Write write)
        : m_write(std::move(write))
    {
    }
    // Finishes the write handed over, then ends the thread.
    ~ReplyWriter()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    ReplyWriter(const ReplyWriter &) = delete;
    ReplyWriter &operator=(const ReplyWriter &) = delete;

    // Hands over a write (the one before must have been waited for); false
    // when no thread can be started, and the caller writes it itself.
    bool post(const char *data, uint32_t size)
    {
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                return false;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_data = data;
            m_size = size;
            m_posted = true;
        }
        m_wake.notify_all();
        return true;
    }
    // Waits for the write handed over; whether it succeeded.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_posted; });
        return m_ok;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_posted; });
            if (!m_posted)
                return;
            lock.unlock();
            const bool ok = m_write(m_data, m_size);
            lock.lock();
            m_ok = ok;
            m_posted = false;
            m_wake.notify_all();
        }
    }

    Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const char *m_data = nullptr;
    uint32_t m_size = 0;
    bool m_posted = false;
    bool m_ok = true;
    bool m_stop = false;
    std::thread m_thread;
};

// The bytes of one phone file into an open local file: requests of
// requestSize, the disk writes of a file of several requests beside the
// phone's next reply. The announced size bounds the copy (a file that keeps
// growing, a log being written or a phone that never says "end", would
// otherwise fill this computer's disk): the last request asks for one byte
// more than is left, so a file that grew is told apart at no extra round
// trip, and a copy that has its size never asks again.
bool copyBytes(CopyContext &context, RemoteFile &remote, const QString &phonePath, qint64 expected, QFile &file,
    const QString &temporary)
{
    const qint64 bufferSize = std::min<qint64>(expected, requestSize) + 1;
    const bool overlapped = expected > qint64(requestSize);
    std::unique_ptr<char[]> buffers[2] { std::unique_ptr<char[]>(new char[size_t(bufferSize)]),
        std::unique_ptr<char[]>(overlapped ? new char[size_t(bufferSize)] : nullptr) };
    int current = 0;
    ProgressReporter reporter(context, expected);
    qint64 written = 0;
    qint64 writing = 0; // bytes of the write under way
    // Declared after the buffers: destroyed first, it finishes its write.
    ReplyWriter writer(
        [&context, &file](const char *data, uint32_t size) { return writeChunks(context, file, data, size); });
    bool pending = false;
    const auto finishWrite = [&] {
        if (!pending)
            return true;
        pending = false;
        if (!writer.wait())
            return context.fail(localError(file, QStringLiteral("write ") + temporary));
        written += writing;
        writing = 0;
        reporter.copied(written);
        return true;
    };
    qint64 total = 0;
    while (!context.cancelled()) {
        const qint64 left = expected - total;
        const auto want = uint32_t(left <= qint64(requestSize) ? left + 1 : qint64(requestSize));
        char *buffer = buffers[current].get();
        uint32_t got = 0;
        if (const auto code = context.afc.readFile(remote.handle, buffer, want, got); code != AFC_E_SUCCESS) {
            finishWrite();
            return context.fail(deviceError(code, QStringLiteral("afc_file_read ") + phonePath));
        }
        if (got == 0 && total == expected)
            break; // an empty file
        if (got == 0) {
            finishWrite();
            // The phone says "end" before the size it gave: a file changed
            // since its size was read (a camera file listed earlier). A
            // close the phone still answers tells it from a lost connection.
            if (const auto code = remote.close(); code != AFC_E_SUCCESS)
                return context.fail(deviceError(code, QStringLiteral("afc_file_close ") + phonePath));
            return context.fail(deviceError(Kind::InvalidReply, QStringLiteral("afc_file_read ") + phonePath,
                QStringLiteral("the file ended at %1 of its %2 bytes").arg(total).arg(expected)));
        }
        if (qint64(got) > left) {
            finishWrite();
            // A reply cut by a lost connection can claim any length: only a
            // close the phone still answers makes it a file that grew.
            if (const auto code = remote.close(); code != AFC_E_SUCCESS)
                return context.fail(deviceError(code, QStringLiteral("afc_file_close ") + phonePath));
            return context.fail(deviceError(Kind::InvalidReply, QStringLiteral("afc_file_read ") + phonePath,
                QStringLiteral("the file grew past its size of %1 bytes").arg(expected)));
        }
        if (!finishWrite())
            return false;
        if (context.cancelled())
            break;
        total += got;
        if (overlapped && writer.post(buffer, got)) {
            pending = true;
            writing = got;
            current ^= 1;
        } else {
            // No thread to spare: the reply is written here.
            if (!writeChunks(context, file, buffer, got))
                return context.fail(localError(file, QStringLiteral("write ") + temporary));
            written = total;
            reporter.copied(written);
        }
        if (total == expected)
            break;
    }
    if (!finishWrite())
        return false;
    if (context.cancelled())
        return context.fail(deviceError(Kind::Cancelled, QStringLiteral("download ") + phonePath));
    return true;
}

} // namespace

namespace {

// A refusal that rests on an answer not yet confirmed: given only once the
// phone answers one more request, else the connection's loss is the cause.
bool failUnlessUnanswered(CopyContext &context, const QString &phonePath, DeviceError refusal)
{
    if (const auto code = context.afc.confirmAnswers(); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_get_file_info ") + phonePath));
    return context.fail(std::move(refusal));
}

} // namespace

bool copyFileToLocal(CopyContext &context, const LocalFileCopy &copy)
{
    if (context.cancelled())
        return cancelled(context);
    const QString &phonePath = copy.phonePath;
    RemoteInfo info;
    if (copy.known) {
        info = *copy.known;
    } else {
        // The open's answer below confirms this one (AfcInfo.h): nothing
        // before it touches this computer's disk.
        QHash<QByteArray, QByteArray> rawInfo;
        if (const auto code = context.afc.unconfirmedFileInfo(phonePath, rawInfo); code != AFC_E_SUCCESS)
            return context.fail(deviceError(code, QStringLiteral("afc_get_file_info ") + phonePath));
        info = parseRemoteInfo(rawInfo);
    }
    if (info.kind != "S_IFREG")
        return failUnlessUnanswered(context, phonePath,
            deviceError(
                Kind::InvalidArgument, QStringLiteral("download ") + phonePath, QStringLiteral("not a regular file")));

    RemoteFile remote { context.afc };
    if (const auto code = context.afc.openFile(phonePath, AFC_FOPEN_RDONLY, remote.handle); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_file_open ") + phonePath));
    remote.open = true;

    const QString folder = copy.temporaryFolder.isEmpty() ? localParent(copy.destination) : copy.temporaryFolder;
    const QString temporary = folder + QLatin1Char('/') + temporaryName(context, ".download");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return context.fail(localError(file, QStringLiteral("create ") + temporary));
    auto fail = [&](std::optional<DeviceError> error = std::nullopt) {
        file.close();
        QFile::remove(temporary);
        return error ? context.fail(*error) : false;
    };
    if (!copyBytes(context, remote, phonePath, info.size, file, temporary))
        return fail();
    // The library hands out a reply cut short by a lost connection as a
    // whole one (the missing bytes undefined); only the next request tells.
    // The close is that request: a copy whose close goes unanswered is lost.
    if (const auto code = remote.close(); code != AFC_E_SUCCESS)
        return fail(deviceError(code, QStringLiteral("afc_file_close ") + phonePath));
    if (copy.modificationDate) {
        const qint64 ms = copy.modificationDate->toMSecsSinceEpoch();
        const timespec times[2] { { 0, UTIME_OMIT },
            { time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0)), long((ms % 1000 + 1000) % 1000) * 1000000 } };
        ::futimens(file.handle(), times);
    }
    if (copy.syncedLater)
        ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    else if (::fsync(file.handle()) != 0)
        return fail(errnoError(errno, QStringLiteral("sync ") + temporary));
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(localError(file, QStringLiteral("close ") + temporary));
    if (copy.land) {
        if (auto error = copy.land(temporary))
            return fail(std::move(*error));
    } else if (!moveWithoutReplacing(temporary, copy.destination)) {
        return fail(errnoError(errno, QStringLiteral("move to ") + copy.destination));
    }
    if (copy.syncedLater)
        copy.syncedLater->append(copy.destination);
    return true;
}

namespace {

// The files of a folder's walk, each synced (their write-back started as
// each was written, so the first sync commits them all and the rest find
// little left); a failure fails the folder.
bool syncFiles(CopyContext &context, const QStringList &paths)
{
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return context.fail(errnoError(errno, QStringLiteral("open ") + path));
        const bool synced = ::fsync(fd) == 0;
        const int error = errno;
        ::close(fd);
        if (!synced)
            return context.fail(errnoError(error, QStringLiteral("sync ") + path));
    }
    return true;
}

bool downloadFolder(
    CopyContext &context, const QString &phoneFolder, const QString &localFolder, int level, QStringList &unsynced)
{
    if (context.cancelled())
        return cancelled(context);
    if (level > deepestLevel)
        return failUnlessUnanswered(context, phoneFolder,
            deviceError(Kind::InvalidArgument, QStringLiteral("download ") + phoneFolder,
                QStringLiteral("deeper than %1 levels").arg(deepestLevel)));
    QHash<QByteArray, QByteArray> rawInfo;
    if (const auto code = context.afc.fileInfo(phoneFolder, rawInfo); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_get_file_info ") + phoneFolder));
    if (parseRemoteInfo(rawInfo).kind != "S_IFDIR")
        return context.fail(deviceError(
            Kind::InvalidArgument, QStringLiteral("download ") + phoneFolder, QStringLiteral("not a folder")));
    QStringList names;
    if (const auto code = context.afc.readDirectory(phoneFolder, names); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_read_directory ") + phoneFolder));
    for (const QString &name : std::as_const(names)) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (context.cancelled())
            return cancelled(context);
        // The name becomes a local path: it must stay in its folder.
        if (!isValidEntryName(name))
            return context.fail(deviceError(Kind::InvalidReply, QStringLiteral("afc_read_directory ") + phoneFolder,
                QStringLiteral("an entry name that leaves its folder")));
        // A cut upload's leftover is ours, not the folder's.
        if (isUploadTemporaryName(name))
            continue;
        const QString phoneChild = joinRemotePath(phoneFolder, name);
        const QString localChild = localFolder + QLatin1Char('/') + name;
        // Confirmed by the next request's answer (the file's open, the
        // folder's own question); until then only the hidden temporary
        // tree, removed on any failure, is touched.
        QHash<QByteArray, QByteArray> childRaw;
        if (const auto code = context.afc.unconfirmedFileInfo(phoneChild, childRaw); code != AFC_E_SUCCESS)
            return context.fail(deviceError(code, QStringLiteral("afc_get_file_info ") + phoneChild));
        const RemoteInfo childInfo = parseRemoteInfo(childRaw);
        const QByteArray &kind = childInfo.kind;
        if (kind == "S_IFDIR") {
            if (::mkdir(QFile::encodeName(localChild).constData(), 0777) != 0)
                return context.fail(errnoError(errno, QStringLiteral("mkdir ") + localChild));
            if (!downloadFolder(context, phoneChild, localChild, level + 1, unsynced))
                return false;
        } else if (kind == "S_IFREG") {
            // The walk's answer is the file's size: no second question.
            LocalFileCopy copy { phoneChild, localChild, childInfo };
            copy.syncedLater = &unsynced;
            if (!copyFileToLocal(context, copy))
                return false;
        } else {
            // Links and special files are not copied.
            return failUnlessUnanswered(context, phoneChild,
                deviceError(Kind::InvalidArgument, QStringLiteral("download ") + phoneChild,
                    QStringLiteral("a link or special file")));
        }
    }
    return true;
}

bool isUnanswered(const DeviceError &error)
{
    return error.kind == Kind::ConnectionLost || error.kind == Kind::Timeout;
}

bool uploadFile(
    CopyContext &context, const QString &localPath, const QString &phoneFolder, const QString &name, bool whole)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return context.fail(localError(file, QStringLiteral("open ") + localPath));
    const qint64 localSize = std::max<qint64>(file.size(), 0);
    const QString temporaryLeaf = temporaryName(context, ".upload");
    const LiveTemporary live(temporaryLeaf);
    const QString temporary = joinRemotePath(phoneFolder, temporaryLeaf);
    RemoteFile remote { context.afc };
    if (const auto code = context.afc.openFile(temporary, AFC_FOPEN_WRONLY, remote.handle); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_file_open ") + temporary);
        // A connection cut before the answer may leave the file made.
        if (error.kind == Kind::ConnectionLost || error.kind == Kind::Timeout)
            UploadLeftovers::add(temporary);
        return context.fail(error);
    }
    remote.open = true;
    auto fail = [&](const DeviceError &error) {
        remote.close();
        removeTemporary(context, temporary, false);
        return context.fail(error);
    };

    const qint64 bufferSize = std::clamp<qint64>(localSize, 1, requestSize);
    // A file of several requests is read a request ahead, on a thread of its
    // own, while the phone takes the one before: read in turn, every read of
    // this disk left the link idle, so a file on a slow disk (a stick, a
    // share) cost the sum of the two instead of the slower.
    const bool readAhead = localSize > qint64(requestSize);
    std::unique_ptr<char[]> buffers[2] = { std::unique_ptr<char[]>(new char[size_t(bufferSize)]),
        std::unique_ptr<char[]>(readAhead ? new char[size_t(bufferSize)] : nullptr) };
    qint64 readSoFar = 0;
    const auto readNext = [&file, &readSoFar, localSize, bufferSize](char *into) -> qint64 {
        // A file read to its known size needs no read that finds the end.
        if (readSoFar == localSize)
            return 0;
        const qint64 got = file.read(into, bufferSize);
        if (got > 0)
            readSoFar += got;
        return got;
    };
    ProgressReporter reporter(context, localSize);
    qint64 total = 0;
    if (!context.cancelled()) {
        int current = 0;
        qint64 got = readNext(buffers[0].get());
        for (;;) {
            if (got < 0)
                return fail(localError(file, QStringLiteral("read ") + localPath));
            if (got == 0)
                break;
            // Waited for by its destructor on every way out of this turn.
            std::future<qint64> ahead;
            if (readAhead && readSoFar < localSize)
                ahead = std::async(std::launch::async, readNext, buffers[1 - current].get());
            const char *data = buffers[current].get();
            uint32_t written = 0;
            const auto code = context.afc.writeFile(remote.handle, data, uint32_t(got), written);
            if (code != AFC_E_SUCCESS)
                return fail(deviceError(code, QStringLiteral("afc_file_write ") + temporary));
            if (written != uint32_t(got))
                return fail(deviceError(Kind::ConnectionLost, QStringLiteral("afc_file_write ") + temporary,
                    QStringLiteral("%1 of %2 bytes").arg(written).arg(got)));
            total += written;
            reporter.copied(total);
            if (context.cancelled())
                break;
            if (ahead.valid()) {
                got = ahead.get();
                current = 1 - current;
            } else {
                got = readNext(buffers[current].get());
            }
        }
    }
    if (context.cancelled())
        return fail(deviceError(Kind::Cancelled, QStringLiteral("upload ") + localPath));
    if (total != localSize)
        return fail(deviceError(Kind::Failed, QStringLiteral("read ") + localPath,
            QStringLiteral("%1 of %2 bytes").arg(total).arg(localSize)));
    if (const auto code = remote.close(); code != AFC_E_SUCCESS)
        return fail(deviceError(code, QStringLiteral("afc_file_close ") + temporary));
    // The size check's answer counts once the free-name question after it
    // is answered (AfcInfo.h); a size that differs is confirmed first.
    QHash<QByteArray, QByteArray> uploadedInfo;
    if (const auto code = context.afc.unconfirmedFileInfo(temporary, uploadedInfo); code != AFC_E_SUCCESS)
        return fail(deviceError(code, QStringLiteral("afc_get_file_info ") + temporary));
    if (const qint64 size = parseRemoteInfo(uploadedInfo).size; size != localSize) {
        if (const auto code = context.afc.confirmAnswers(); code != AFC_E_SUCCESS)
            return fail(deviceError(code, QStringLiteral("afc_get_file_info ") + temporary));
        return fail(deviceError(Kind::InvalidReply, QStringLiteral("afc_get_file_info ") + temporary,
            QStringLiteral("%1 bytes on the phone, %2 sent").arg(size).arg(localSize)));
    }
    auto finalPath = availableRemotePath(context.afc, phoneFolder, name);
    if (!finalPath)
        return fail(finalPath.error());
    if (context.cancelled())
        return fail(deviceError(Kind::Cancelled, QStringLiteral("upload ") + localPath));
    // One rename lands it: the name was free a round trip ago, and a link
    // then a removal would cost a round trip more per file.
    if (const auto code = context.afc.renamePath(temporary, *finalPath); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_rename_path ") + *finalPath);
        if (whole && isUnanswered(error))
            context.unanswered = UnansweredLanding { temporary, *finalPath, false, localSize };
        removeTemporary(context, temporary, false);
        return context.fail(error);
    }
    context.landedAt = *finalPath;
    return true;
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
    const QByteArray native = QFile::encodeName(path);
    // The usual case, a file or an emptied work folder, in one call.
    if (::unlink(native.constData()) == 0 || (errno == EISDIR && ::rmdir(native.constData()) == 0) || errno == ENOENT)
        return;
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
}

UploadLeftovers::UploadLeftovers()
    : m_outer(innermostLeftovers)
{
    innermostLeftovers = this;
}

UploadLeftovers::~UploadLeftovers()
{
    innermostLeftovers = m_outer;
}

void UploadLeftovers::add(const QString &path)
{
    if (innermostLeftovers)
        innermostLeftovers->m_paths.append(path);
}

bool landed(AfcFileSystem &afc, const UnansweredLanding &step)
{
    const auto there = fileInfo(afc, step.finalPath);
    if (!there)
        return false;
    if (step.folder)
        return there->kind == "S_IFDIR" && !fileInfo(afc, step.temporary);
    return there->kind == "S_IFREG" && there->size == step.size;
}

bool CopyContext::fail(DeviceError failure)
{
    if (!error)
        error = std::move(failure);
    return false;
}

bool downloadItem(CopyContext &context, const QString &phonePath, bool isFolder, const QString &destination)
{
    // Refuse early instead of copying a whole item that could never land.
    if (localExists(destination))
        return context.fail(errnoError(EEXIST, QStringLiteral("download to ") + destination));
    if (!isFolder)
        return copyFileToLocal(context, LocalFileCopy { phonePath, destination });
    if (context.cancelled())
        return cancelled(context);
    const QString temporary = localParent(destination) + QLatin1Char('/') + temporaryName(context, ".download");
    if (::mkdir(QFile::encodeName(temporary).constData(), 0777) != 0)
        return context.fail(errnoError(errno, QStringLiteral("mkdir ") + temporary));
    QStringList unsynced;
    bool done = downloadFolder(context, phonePath, temporary, 0, unsynced);
    if (done && context.cancelled())
        done = cancelled(context);
    // Every file is on the disk before the folder shows under its name.
    if (done)
        done = syncFiles(context, unsynced);
    if (done && !moveWithoutReplacing(temporary, destination))
        done = context.fail(errnoError(errno, QStringLiteral("move to ") + destination));
    if (done)
        return true;
    removeItemQuietly(temporary);
    return false;
}

bool uploadItem(CopyContext &context, const QString &localPath, const QString &phoneFolder, int level)
{
    if (context.cancelled())
        return cancelled(context);
    if (level > deepestLevel)
        return context.fail(deviceError(Kind::InvalidArgument, QStringLiteral("upload ") + localPath,
            QStringLiteral("deeper than %1 levels").arg(deepestLevel)));
    const QString name = QFileInfo(localPath).fileName();
    if (!isValidEntryName(name))
        return context.fail(
            deviceError(Kind::InvalidArgument, QStringLiteral("upload ") + localPath, QStringLiteral("no valid name")));
    struct stat st;
    if (::lstat(QFile::encodeName(localPath).constData(), &st) != 0)
        return context.fail(errnoError(errno, QStringLiteral("lstat ") + localPath));
    if (S_ISREG(st.st_mode))
        return uploadFile(context, localPath, phoneFolder, name, level == 0);
    if (!S_ISDIR(st.st_mode))
        return context.fail(deviceError(
            Kind::InvalidArgument, QStringLiteral("upload ") + localPath, QStringLiteral("a link or special file")));

    const QStringList children = QDir(localPath).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (level > 0) {
        // Inside a folder that is still hidden: the names are all free.
        const QString folder = joinRemotePath(phoneFolder, name);
        if (const auto code = context.afc.makeDirectory(folder); code != AFC_E_SUCCESS)
            return context.fail(deviceError(code, QStringLiteral("afc_make_directory ") + folder));
        for (const QString &child : children) {
            if (!uploadItem(context, localPath + QLatin1Char('/') + child, folder, level + 1))
                return false;
        }
        return true;
    }

    // The tree is built under a hidden name and shows under its own only
    // once complete, so a cut or cancelled upload never leaves a partial
    // folder that looks like the real one (and that a retry would number).
    const QString hiddenLeaf = temporaryName(context, ".upload");
    const LiveTemporary live(hiddenLeaf);
    const QString hidden = joinRemotePath(phoneFolder, hiddenLeaf);
    if (const auto code = context.afc.makeDirectory(hidden); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_make_directory ") + hidden);
        if (error.kind == Kind::ConnectionLost || error.kind == Kind::Timeout)
            UploadLeftovers::add(hidden);
        return context.fail(error);
    }
    const auto discard = [&] {
        removeTemporary(context, hidden, true);
        return false;
    };
    for (const QString &child : children) {
        if (!uploadItem(context, localPath + QLatin1Char('/') + child, hidden, level + 1))
            return discard();
    }
    if (context.cancelled()) {
        cancelled(context);
        return discard();
    }
    // Folders are never merged: a taken name gets the next number.
    auto folder = availableRemotePath(context.afc, phoneFolder, name);
    if (!folder) {
        context.fail(folder.error());
        return discard();
    }
    if (const auto code = context.afc.renamePath(hidden, *folder); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_rename_path ") + *folder);
        if (isUnanswered(error))
            context.unanswered = UnansweredLanding { hidden, *folder, true, 0 };
        context.fail(error);
        return discard();
    }
    context.landedAt = *folder;
    return true;
}

} // namespace Qivo::FileConduit
