#include "DeviceServices/FileConduitCopier.h"

#include "DeviceServices/FileConduitLocal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Qivo::FileConduit {

using Kind = DeviceError::Kind;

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

bool failUnlessUnanswered(CopyContext &context, const QString &phonePath, DeviceError refusal)
{
    if (const auto code = context.afc.confirmAnswers(); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_get_file_info ") + phonePath));
    return context.fail(std::move(refusal));
}

bool CopyContext::fail(DeviceError failure)
{
    if (!error)
        error = std::move(failure);
    return false;
}

namespace {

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

// A file that ended short of its size or grew past it. A reply cut by a lost
// connection can claim any length: only a close the phone still answers
// makes it a changed file, else the connection's loss is the cause.
bool failChangedFile(CopyContext &context, RemoteFile &remote, const QString &phonePath, const QString &what)
{
    if (const auto code = remote.close(); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_file_close ") + phonePath));
    return context.fail(deviceError(Kind::InvalidReply, QStringLiteral("afc_file_read ") + phonePath, what));
}

// The bytes of one phone file into an open local file: requests of
// requestSize, growing on a link that takes them quickly (largestRequest),
// the disk writes of a file of several requests beside the phone's next
// reply. The announced size bounds the copy (a file that keeps
// growing, a log being written or a phone that never says "end", would
// otherwise fill this computer's disk): the last request asks for one byte
// more than is left, so a file that grew is told apart at no extra round
// trip, and a copy that has its size never asks again.
bool copyBytes(CopyContext &context, RemoteFile &remote, const QString &phonePath, qint64 expected, QFile &file,
    const QString &temporary)
{
    const qint64 bufferSize = std::min<qint64>(expected, largestRequest) + 1;
    const bool overlapped = expected > qint64(requestSize);
    std::unique_ptr<char[]> buffers[2] { std::unique_ptr<char[]>(new char[size_t(bufferSize)]),
        std::unique_ptr<char[]>(overlapped ? new char[size_t(bufferSize)] : nullptr) };
    int current = 0;
    ProgressReporter reporter(context, expected);
    qint64 written = 0;
    qint64 writing = 0; // bytes of the write under way
    // The disk is set to work on each reply as soon as it is written, so the
    // sync before the copy lands waits for the last replies rather than the
    // whole file: a gigabyte left dirty until then cost a USB 3 copy about
    // a twelfth of its time.
    qint64 onDisk = 0;
    const auto writeReply = [&context, &file, &onDisk](const char *data, uint32_t size) {
        if (!writeChunks(context, file, data, size))
            return false;
        ::sync_file_range(file.handle(), onDisk, size, SYNC_FILE_RANGE_WRITE);
        onDisk += size;
        return true;
    };
    // Declared after the buffers: destroyed first, it finishes its write.
    ReplyWriter writer(writeReply);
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
    qint64 request = requestSize;
    while (!context.cancelled()) {
        const qint64 left = expected - total;
        qint64 want = left <= request ? left + 1 : request;
        // The byte more than is left must fit in the most a phone answers,
        // or the file's growth goes untold: the rest is asked in two.
        if (want > qint64(largestRequest))
            want = left / 2;
        char *buffer = buffers[current].get();
        uint32_t got = 0;
        const qint64 startedMs = uptime(context);
        if (const auto code = context.afc.readFile(remote.handle, buffer, uint32_t(want), got); code != AFC_E_SUCCESS) {
            finishWrite();
            return context.fail(deviceError(code, QStringLiteral("afc_file_read ") + phonePath));
        }
        if (qint64(got) == want && tookLittle(context, startedMs))
            request = std::min<qint64>(request * 2, largestRequest);
        if (got == 0 && total == expected)
            break; // an empty file
        if (got == 0) {
            // The phone says "end" before the size it gave: a file changed
            // since its size was read (a camera file listed earlier).
            finishWrite();
            return failChangedFile(context, remote, phonePath,
                QStringLiteral("the file ended at %1 of its %2 bytes").arg(total).arg(expected));
        }
        if (qint64(got) > left) {
            finishWrite();
            return failChangedFile(
                context, remote, phonePath, QStringLiteral("the file grew past its size of %1 bytes").arg(expected));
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
            if (!writeReply(buffer, got))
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

} // namespace Qivo::FileConduit
