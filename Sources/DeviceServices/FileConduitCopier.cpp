// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <utility>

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

void CopyContext::found(qint64 files, qint64 bytes)
{
    if (!folderProgress)
        return;
    tally.filesFound = std::max(tally.filesFound + files, tally.filesCopied);
    tally.bytesFound = std::max(tally.bytesFound + bytes, tally.bytesCopied);
    reportTally(false);
}

void CopyContext::copiedWhole(qint64 bytes)
{
    if (!folderProgress)
        return;
    ++tally.filesCopied;
    tally.bytesCopied += bytes;
    // A file a lane finished was found before it was handed over; the
    // bounds only keep a tally whole that a phone's changing folder bent.
    tally.filesFound = std::max(tally.filesFound, tally.filesCopied);
    tally.bytesFound = std::max(tally.bytesFound, tally.bytesCopied);
    reportTally(false);
}

void CopyContext::inHand(qint64 copied, qint64 size)
{
    if (!folderProgress)
        return;
    tally.inHandCopied = copied;
    tally.inHandSize = size;
    reportTally(false);
}

void CopyContext::reportTally(bool force)
{
    if (!folderProgress)
        return;
    const qint64 now = uptimeMs ? uptimeMs() : 0;
    if (!force && tallyReportedMs >= 0 && now - tallyReportedMs < progressIntervalMs)
        return;
    tallyReportedMs = now;
    folderProgress(tally);
}

namespace {

// Writes one reply's bytes at their place in the file in chunks, reading the
// cancel flag between them; a raised flag stops it early (the caller sees
// the flag). 0, or the write's errno.
int writeChunks(const CopyContext &context, int fd, const char *data, uint32_t size, qint64 offset)
{
    for (uint32_t done = 0; done < size && !context.cancelled();) {
        const uint32_t slice = std::min<uint32_t>(size - done, chunkSize);
        const ssize_t wrote = ::pwrite(fd, data + done, slice, off_t(offset + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        done += uint32_t(wrote);
    }
    return 0;
}

// The disk writes of a file of several requests, on one thread kept for
// the whole file: a reply is handed over with a wake-up rather than a
// thread's start, so the next request leaves as soon as a reply is in.
class ReplyWriter
{
public:
    using Write = std::function<int(const char *data, uint32_t size, qint64 offset)>;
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
    bool post(const char *data, uint32_t size, qint64 offset)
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
            m_offset = offset;
            m_posted = true;
        }
        m_wake.notify_all();
        return true;
    }
    // Waits for the write handed over; 0, or its errno.
    int wait()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_posted; });
        return m_error;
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
            const int error = m_write(m_data, m_size, m_offset);
            lock.lock();
            m_error = error;
            m_posted = false;
            m_wake.notify_all();
        }
    }

    Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const char *m_data = nullptr;
    uint32_t m_size = 0;
    qint64 m_offset = 0;
    bool m_posted = false;
    int m_error = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// A file that ended short of its size or grew past it. A reply cut by a lost
// connection can claim any length: only a close the phone still answers
// makes it a changed file, else the connection's loss is the cause.
DeviceError changedFile(RemoteFile &remote, const QString &phonePath, const QString &what)
{
    if (const auto code = remote.close(); code != AFC_E_SUCCESS)
        return deviceError(code, QStringLiteral("afc_file_close ") + phonePath);
    return deviceError(Kind::InvalidReply, QStringLiteral("afc_file_read ") + phonePath, what);
}

// How a file's bytes are shared between the copy's connection (lane 0),
// which reads from the start, and a second one (lane 1), which takes half
// of the first's rest once it is open. A lane that reaches its end takes
// half of what the other has not asked for yet, so neither idles while the
// other still has a long way to go. Guarded by `mutex`.
struct Division
{
    explicit Division(qint64 size)
        : lanes { { 0, size, true }, { 0, 0, false } }
    {
    }
    struct Lane
    {
        qint64 claimed; // this lane's requests reach this far
        qint64 end; // it reads up to here
        bool readsEnd; // its end is the file's: it asks the byte more
    };
    // Half of the other lane's rest for `lane`, from where it starts; none
    // when that rest is too short to be worth a seek (under two requests).
    std::optional<qint64> takeHalf(int lane)
    {
        Lane &other = lanes[1 - lane];
        if (stop || other.end - other.claimed < 2 * qint64(requestSize))
            return std::nullopt;
        const qint64 from = other.claimed + (other.end - other.claimed) / 2;
        lanes[lane] = { from, other.end, other.readsEnd };
        other.end = from;
        other.readsEnd = false;
        return from;
    }

    std::mutex mutex;
    std::condition_variable changed;
    Lane lanes[2];
    bool stop = false; // one part failed: the other stops at its next request
    bool secondDone = false;
    qint64 secondWritten = 0;
};

// One connection's part of a file's bytes, read into the local file at its
// place: requests of requestSize, growing on a link that takes them quickly
// (largestRequest), the disk writes of a part of several requests beside
// the phone's next reply. A part reads its lane and then the halves it takes
// from the other. The announced size bounds the copy (a file that keeps
// growing, a log being written or a phone that never says "end", would
// otherwise fill this computer's disk): the lane that reads to the end asks
// in its last request one byte more than is left, so a file that grew is
// told apart at no extra round trip, and a copy that has its size never asks
// again.
class PartCopy
{
public:
    PartCopy(const CopyContext &context, AfcFileSystem &afc, RemoteFile &remote, const QString &phonePath,
        const QString &temporary, int fd, qint64 size, Division &division, int lane)
        : m_context(context)
        , m_afc(afc)
        , m_remote(remote)
        , m_phonePath(phonePath)
        , m_temporary(temporary)
        , m_fd(fd)
        , m_size(size)
        , m_division(division)
        , m_lane(lane)
    {
    }

    // Reads from `from` (where the handle stands) to the lane's end, and
    // what it takes after, calling `written` with the bytes of each reply
    // once on disk. None once read whole, or once stopped (the copy
    // cancelled, the other part failed).
    std::optional<DeviceError> run(qint64 from, const std::function<void(qint64 bytes)> &written)
    {
        const qint64 bufferSize = std::min<qint64>(m_size - from, largestRequest) + 1;
        const bool overlapped = m_size - from > qint64(requestSize);
        std::unique_ptr<char[]> buffers[2] { std::unique_ptr<char[]>(new char[size_t(bufferSize)]),
            std::unique_ptr<char[]>(overlapped ? new char[size_t(bufferSize)] : nullptr) };
        int current = 0;
        // The disk is set to work on each reply as soon as it is written, so
        // the sync before the copy lands waits for the last replies rather
        // than the whole file: a gigabyte left dirty until then cost a USB 3
        // copy about a twelfth of its time.
        const auto writeReply = [this](const char *data, uint32_t size, qint64 offset) {
            if (const int error = writeChunks(m_context, m_fd, data, size, offset))
                return error;
            ::sync_file_range(m_fd, offset, size, SYNC_FILE_RANGE_WRITE);
            return 0;
        };
        // Declared after the buffers: destroyed first, it finishes its write.
        ReplyWriter writer(writeReply);
        uint32_t writing = 0; // bytes of the write under way
        std::optional<DeviceError> failure;
        const auto finishWrite = [&] {
            if (!writing)
                return true;
            const uint32_t bytes = std::exchange(writing, 0);
            if (const int error = writer.wait()) {
                failure = errnoError(error, QStringLiteral("write ") + m_temporary);
                return false;
            }
            written(bytes);
            return true;
        };
        qint64 position = from;
        qint64 request = requestSize;
        while (!m_context.cancelled()) {
            qint64 want = 0;
            qint64 left = 0;
            bool readsEnd = true;
            std::optional<qint64> taken;
            {
                std::lock_guard lock(m_division.mutex);
                if (m_division.stop)
                    break;
                Division::Lane &lane = m_division.lanes[m_lane];
                if (position == lane.end && !lane.readsEnd) {
                    taken = m_division.takeHalf(m_lane);
                    if (!taken)
                        break; // this lane is done, and the other has little left
                    position = *taken;
                }
                readsEnd = lane.readsEnd;
                left = lane.end - position;
                if (readsEnd) {
                    want = left <= request ? left + 1 : request;
                    // The byte more than is left must fit in the most a
                    // phone answers, or the file's growth goes untold: the
                    // rest is asked in two.
                    if (want > qint64(largestRequest))
                        want = left / 2;
                } else {
                    want = std::min(left, request);
                }
                lane.claimed = position + want;
            }
            if (taken) {
                if (const auto code = m_afc.seekFile(m_remote.handle, *taken); code != AFC_E_SUCCESS) {
                    finishWrite();
                    return deviceError(code, QStringLiteral("afc_file_seek ") + m_phonePath);
                }
            }
            char *buffer = buffers[current].get();
            uint32_t got = 0;
            const qint64 startedMs = uptime(m_context);
            if (const auto code = m_afc.readFile(m_remote.handle, buffer, uint32_t(want), got); code != AFC_E_SUCCESS) {
                finishWrite();
                return deviceError(code, QStringLiteral("afc_file_read ") + m_phonePath);
            }
            if (qint64(got) == want && tookLittle(m_context, startedMs))
                request = std::min<qint64>(request * 2, largestRequest);
            if (got == 0 && position == m_size)
                break; // an empty file
            if (got == 0) {
                // The phone says "end" before the size it gave: a file
                // changed since its size was read (a camera file listed
                // earlier).
                finishWrite();
                return changedFile(m_remote, m_phonePath,
                    QStringLiteral("the file ended at %1 of its %2 bytes").arg(position).arg(m_size));
            }
            if (qint64(got) > left) {
                finishWrite();
                return changedFile(
                    m_remote, m_phonePath, QStringLiteral("the file grew past its size of %1 bytes").arg(m_size));
            }
            if (!finishWrite())
                return failure;
            if (m_context.cancelled())
                break;
            const qint64 offset = position;
            position += got;
            if (overlapped && writer.post(buffer, got, offset)) {
                writing = got;
                current ^= 1;
            } else {
                // No thread to spare: the reply is written here.
                if (const int error = writeReply(buffer, got, offset))
                    return errnoError(error, QStringLiteral("write ") + m_temporary);
                written(got);
            }
            if (readsEnd && position == m_size) {
                // The end is told: the lane may still take from the other.
                std::lock_guard lock(m_division.mutex);
                m_division.lanes[m_lane].readsEnd = false;
            }
        }
        if (!finishWrite())
            return failure;
        return std::nullopt;
    }

private:
    const CopyContext &m_context;
    AfcFileSystem &m_afc;
    RemoteFile &m_remote;
    const QString &m_phonePath;
    const QString &m_temporary;
    int m_fd;
    qint64 m_size;
    Division &m_division;
    int m_lane;
};

// The second connection's part of a large file, on a thread of its own: it
// opens the connection and the file, takes half of what the first has not
// asked for yet and reads it (and what it takes after). A phone that
// refuses the connection or the open leaves the whole file to the first.
// Once it took a part, any failure of it fails the copy.
class SecondPart
{
public:
    SecondPart(const CopyContext &context, const QString &phonePath, const QString &temporary, int fd, qint64 size,
        Division &division)
        : m_context(context)
        , m_phonePath(phonePath)
        , m_temporary(temporary)
        , m_fd(fd)
        , m_size(size)
        , m_division(division)
    {
        if (!context.secondConnection || size <= context.secondConnectionAbove)
            return;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to spare: the first connection reads it all.
        }
    }
    // Stops the part and waits for its thread on every path out of the copy.
    ~SecondPart()
    {
        stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    SecondPart(const SecondPart &) = delete;
    SecondPart &operator=(const SecondPart &) = delete;

    void stop()
    {
        std::lock_guard lock(m_division.mutex);
        m_division.stop = true;
        m_division.changed.notify_all();
    }

    // Waits for the part, reporting its bytes on this thread as they reach
    // the disk; its failure, if any.
    std::optional<DeviceError> finish(const std::function<void(qint64 secondWritten)> &written)
    {
        if (!m_thread.joinable())
            return std::nullopt;
        {
            std::unique_lock lock(m_division.mutex);
            qint64 reported = 0;
            for (;;) {
                if (m_division.secondWritten != reported) {
                    reported = m_division.secondWritten;
                    lock.unlock();
                    written(reported);
                    lock.lock();
                    continue;
                }
                if (m_division.secondDone)
                    break;
                m_division.changed.wait(lock);
            }
        }
        m_thread.join();
        return std::move(m_error);
    }

private:
    void run()
    {
        std::optional<DeviceError> error = read();
        std::lock_guard lock(m_division.mutex);
        m_error = std::move(error);
        if (m_error)
            m_division.stop = true;
        m_division.secondDone = true;
        m_division.changed.notify_all();
    }

    std::optional<DeviceError> read()
    {
        // Declared in opening order: the file's handle is closed before its
        // connection is freed.
        const std::shared_ptr<AfcFileSystem> afc = m_context.secondConnection();
        if (!afc)
            return std::nullopt;
        RemoteFile remote { *afc };
        if (afc->openFile(m_phonePath, AFC_FOPEN_RDONLY, remote.handle) != AFC_E_SUCCESS)
            return std::nullopt;
        remote.open = true;
        // The lane starts empty: its first request takes half of the first
        // lane's rest, or finds it too short and leaves it all to the first.
        PartCopy part(m_context, *afc, remote, m_phonePath, m_temporary, m_fd, m_size, m_division, 1);
        if (auto failure = part.run(0, [this](qint64 bytes) {
                std::lock_guard lock(m_division.mutex);
                m_division.secondWritten += bytes;
                m_division.changed.notify_all();
            }))
            return failure;
        {
            std::lock_guard lock(m_division.mutex);
            // Stopped, or never given a part: nothing of it to prove.
            if (m_division.stop || m_division.lanes[1].end == 0)
                return std::nullopt;
        }
        if (m_context.cancelled())
            return std::nullopt;
        // As for the first part: only an answered close proves its last
        // reply whole.
        if (const auto code = remote.close(); code != AFC_E_SUCCESS)
            return deviceError(code, QStringLiteral("afc_file_close ") + m_phonePath);
        return std::nullopt;
    }

    const CopyContext &m_context;
    const QString &m_phonePath;
    const QString &m_temporary;
    int m_fd;
    qint64 m_size;
    Division &m_division;
    std::optional<DeviceError> m_error;
    std::thread m_thread;
};

// The bytes of one phone file into an open local file: over the copy's own
// connection, and for a large file over a second one as well.
bool copyBytes(CopyContext &context, RemoteFile &remote, const QString &phonePath, qint64 expected, QFile &file,
    const QString &temporary)
{
    Division division(expected);
    ProgressReporter reporter(context, expected);
    qint64 firstWritten = 0;
    qint64 secondWritten = 0;
    // Declared after what its thread uses: destroyed first, it stops and
    // joins it on every path.
    SecondPart second(context, phonePath, temporary, file.handle(), expected, division);
    PartCopy first(context, context.afc, remote, phonePath, temporary, file.handle(), expected, division, 0);
    std::optional<DeviceError> failure = first.run(0, [&](qint64 bytes) {
        firstWritten += bytes;
        {
            std::lock_guard lock(division.mutex);
            secondWritten = division.secondWritten;
        }
        reporter.copied(firstWritten + secondWritten);
    });
    if (failure || context.cancelled())
        second.stop();
    std::optional<DeviceError> secondFailure = second.finish([&](qint64 bytes) {
        secondWritten = bytes;
        reporter.copied(firstWritten + secondWritten);
    });
    if (failure)
        return context.fail(std::move(*failure));
    if (secondFailure)
        return context.fail(std::move(*secondFailure));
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
