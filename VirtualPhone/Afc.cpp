// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileArea.h"

#include "Channel.h"
#include "Phone.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VirtualPhone {

namespace {

// AFC packets: a 40-byte little-endian header ("CFA6LPAA", entire length,
// header length, packet number, operation), the operation's header data
// and then its payload (the bytes of a write, the body of a reply).
constexpr char magic[] = "CFA6LPAA";
// Eight bytes of magic and four 8-byte fields, 8 + 4 * 8 = 40. A packet's own header data and
// payload are counted on top of this.
constexpr qsizetype headerSize = 40;
// Upper bound on what one request may make run() buffer. It covers the whole packet, header
// included; a larger announced length ends the connection before the body is read.
constexpr quint64 maxPacket = 64 * 1024 * 1024;
// A longer read is cut to 16 MiB instead of refused, so a client that wants more has to ask again
// from the position the read left.
constexpr quint64 maxRead = 16 * 1024 * 1024;

// Requests and replies share one numbering. A new request needs a case in handle, or it is
// answered notSupported, and one in opName and describe to be recorded by name and with its
// arguments.
enum Op : quint64 {
    OpStatus = 0x01,
    OpData = 0x02,
    OpReadDir = 0x03,
    OpTruncate = 0x07,
    OpRemovePath = 0x08,
    OpMakeDir = 0x09,
    OpGetFileInfo = 0x0A,
    OpGetDeviceInfo = 0x0B,
    OpFileOpen = 0x0D,
    OpFileOpenResult = 0x0E,
    OpFileRead = 0x0F,
    OpFileWrite = 0x10,
    OpFileSeek = 0x11,
    OpFileTell = 0x12,
    OpFileTellResult = 0x13,
    OpFileClose = 0x14,
    OpFileSetSize = 0x15,
    OpRenamePath = 0x18,
    OpFileLock = 0x1B,
    OpMakeLink = 0x1C,
    OpSetFileTime = 0x1E,
    OpRemovePathAndContents = 0x22,
};

// These strings do more than label the record: run() and handle pass them to the phone to look up
// cuts and faults for an operation, so changing a spelling also changes which faults match.
QString opName(quint64 op)
{
    switch (op) {
    case OpReadDir:
        return QStringLiteral("ReadDirectory");
    case OpTruncate:
        return QStringLiteral("Truncate");
    case OpRemovePath:
        return QStringLiteral("RemovePath");
    case OpMakeDir:
        return QStringLiteral("MakeDirectory");
    case OpGetFileInfo:
        return QStringLiteral("GetFileInfo");
    case OpGetDeviceInfo:
        return QStringLiteral("GetDeviceInfo");
    case OpFileOpen:
        return QStringLiteral("FileOpen");
    case OpFileRead:
        return QStringLiteral("FileRead");
    case OpFileWrite:
        return QStringLiteral("FileWrite");
    case OpFileSeek:
        return QStringLiteral("FileSeek");
    case OpFileTell:
        return QStringLiteral("FileTell");
    case OpFileClose:
        return QStringLiteral("FileClose");
    case OpFileSetSize:
        return QStringLiteral("FileSetSize");
    case OpRenamePath:
        return QStringLiteral("RenamePath");
    case OpFileLock:
        return QStringLiteral("FileLock");
    case OpMakeLink:
        return QStringLiteral("MakeLink");
    case OpSetFileTime:
        return QStringLiteral("SetFileTime");
    case OpRemovePathAndContents:
        return QStringLiteral("RemovePathAndContents");
    default:
        // Hexadecimal without a prefix, so an operation 0x2A is recorded as "Op2a".
        return QStringLiteral("Op%1").arg(op, 0, 16);
    }
}

// Callers must pass errno straight from the failed call, since a library call in between may
// overwrite it. An error without a case of its own comes out as ioError.
quint64 statusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return AfcStatus::objectNotFound;
    case EISDIR:
        return AfcStatus::objectIsDirectory;
    case EACCES:
    case EPERM:
        return AfcStatus::permissionDenied;
    case EEXIST:
        return AfcStatus::objectExists;
    case ENOTEMPTY:
        return AfcStatus::directoryNotEmpty;
    case ENOSPC:
        return AfcStatus::noSpaceLeft;
    // A phone lists names longer than the 255 bytes a file system here
    // holds, and answers their file info with an I/O error.
    case ENAMETOOLONG:
        return AfcStatus::ioError;
    default:
        return AfcStatus::ioError;
    }
}

// Numbers the AFC connections of the process, in the order they started.
std::atomic<quint64> connectionsServed { 0 };

struct OpenFile
{
    // Owned by the session's map entry. The struct has no destructor, so whoever drops an entry
    // must close the descriptor too.
    int fd;
    // False just for open mode 1; write and FileSetSize check it before they touch the descriptor.
    bool writable;
    // The path as the client sent it, not the resolved local one. The record and the lookup of
    // read faults use this spelling.
    QString path;
};

// One connection's state. Requests are handled strictly one after another, and file handles mean
// nothing outside the session that opened them.
class AfcSession
{
public:
    AfcSession(Phone &phone, Channel &channel, const QString &root, const QString &service)
        : m_phone(phone)
        , m_channel(channel)
        , m_root(QDir::cleanPath(root))
        , m_service(service)
        , m_connection(++connectionsServed)
    {
    }

    // Closes what the client left open. The phone is told after the closes because closing a
    // descriptor is what gives up its flock; told earlier, a waiter could try again and still find
    // the file locked.
    ~AfcSession()
    {
        for (const auto &[handle, file] : m_files)
            ::close(file.fd);
        if (!m_files.empty())
            m_phone.fileLocksReleased();
    }

    void run()
    {
        // Each pass takes one request and finishes it before the next header is read. A return
        // ends the session, and malformed input gets no error reply.
        for (;;) {
            char header[headerSize];
            // The comparison covers 8 bytes because the magic array holds a ninth, its terminating
            // NUL, which is not sent.
            if (!m_channel.readExact(header, headerSize) || std::memcmp(header, magic, 8) != 0)
                return;
            const quint64 entire = qFromLittleEndian<quint64>(header + 8);
            const quint64 thisLength = qFromLittleEndian<quint64>(header + 16);
            // Kept for the reply: writeHeader puts the same number into the answer, which lets the
            // client match it to its request.
            m_packet = qFromLittleEndian<quint64>(header + 24);
            const quint64 op = qFromLittleEndian<quint64>(header + 32);
            // Must come before the subtractions below, which are unsigned: a header length of 39
            // would wrap to a huge count. Afterwards 40 <= thisLength <= entire <= maxPacket
            // holds. With lengths 48 and 148, 8 bytes of header data and 100 of payload follow.
            if (thisLength < headerSize || entire < thisLength || entire > maxPacket)
                return;
            // Both parts are read whatever the operation, even an unknown one, so that the stream
            // stands at the next header afterwards.
            const auto headerData = m_channel.read(qsizetype(thisLength - headerSize));
            const auto payload = m_channel.read(qsizetype(entire - thisLength));
            if (!headerData || !payload)
                return;
            // A write's payload is file content and not arguments, so it stays out of the block
            // and reaches write() separately.
            const QByteArray args = *headerData + (op == OpFileWrite ? QByteArray() : *payload);
            // Recorded before anything can stall, fail or cut the request, so the record also
            // holds requests that are refused or never answered.
            m_phone.record(m_service, opName(op), describe(op, args, payload->size()));
            if (!m_phone.passStall(m_service, m_channel))
                return;
            // Carried out, then the connection closes before the answer.
            m_unanswered = m_phone.takeCutAfterOperation(m_service, opName(op));
            // False means that the connection has to end, not that the operation failed: a refused
            // request still gives true once its status has been written.
            if (!handle(op, args, *payload) || m_unanswered)
                return;
        }
    }

private:
    // The caller provides at least headerSize bytes at `at`, and passes sizes without the fixed
    // header. A status reply with 8 bytes of header data gets 48 for both lengths; a data reply
    // with 100 bytes of payload gets 140 and 40.
    void writeHeader(char *at, quint64 op, qsizetype headerDataBytes, qsizetype payloadBytes) const
    {
        std::memcpy(at, magic, 8);
        qToLittleEndian<quint64>(headerSize + headerDataBytes + payloadBytes, at + 8);
        qToLittleEndian<quint64>(headerSize + headerDataBytes, at + 16);
        qToLittleEndian<quint64>(m_packet, at + 24);
        qToLittleEndian<quint64>(op, at + 32);
    }

    bool send(quint64 op, const QByteArray &headerData, const QByteArray &payload = {})
    {
        // By now the operation has been carried out. Returning false here holds back the answer
        // and ends the loop in run().
        if (m_unanswered)
            return false;
        QByteArray packet(headerSize, Qt::Uninitialized);
        writeHeader(packet.data(), op, headerData.size(), payload.size());
        return m_channel.write(packet + headerData + payload);
    }

    static QByteArray u64(quint64 value)
    {
        QByteArray bytes(8, Qt::Uninitialized);
        qToLittleEndian(value, bytes.data());
        return bytes;
    }

    // A status code travels in the header data while a listing or file content travels in the
    // payload, so the two helpers fill different parts of the packet.
    bool status(quint64 code) { return send(OpStatus, u64(code)); }
    bool data(const QByteArray &bytes) { return send(OpData, {}, bytes); }

    // Builds the key, NUL, value, NUL sequence used for file and device info. Numbers are expected
    // as decimal text already.
    static QByteArray pairs(const QList<std::pair<const char *, QByteArray>> &items)
    {
        QByteArray out;
        // The NUL is added as a character; as a string literal it would count as empty and add
        // nothing.
        for (const auto &[key, value] : items)
            out += QByteArray(key) + '\0' + value + '\0';
        return out;
    }

    // Empty parts are dropped, so "/a//b/" and "a/b" give the same list, and "" or "/" gives an
    // empty one, which stands for the root.
    static QStringList components(const QString &path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

    QString joined(const QStringList &parts) const
    {
        return parts.isEmpty() ? m_root : m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    }

    // Maps a phone path into the area. Paths are taken relative to the root
    // whether or not they start with "/". The symbolic links on the way are
    // followed as the phone's file system follows them (the last one too,
    // unless the request acts on the link itself), but within the area: a
    // link's absolute target counts from the area's root, and a path or a
    // link that climbs out of the root is refused rather than clamped, as is
    // a chain of more links than a phone follows.
    enum class Last { Follow, Keep };
    // Returns nullopt for a refused path, which callers answer with permissionDenied. It does not
    // require the entry to exist: a missing name is passed through, so that files can be created
    // and the later system call can report what is absent.
    std::optional<QString> local(const QByteArray &phonePath, Last last = Last::Follow) const
    {
        // Counted over the whole path, not per component. This is also what ends a loop of two
        // links that name each other.
        constexpr int maxLinks = 32;
        // `pending` holds the components still to walk, `parts` those already resolved below the
        // root. Between rounds `parts` contains no link that was seen as one.
        QStringList pending = components(QString::fromUtf8(phonePath));
        QStringList parts;
        int links = 0;
        while (!pending.isEmpty()) {
            const QString part = pending.takeFirst();
            if (part == QLatin1String("."))
                continue;
            // Applied to the resolved parts, so ".." after a link leads to the parent of the
            // link's target. "a/../b" is fine, while a ".." with nothing left to remove would
            // leave the area.
            if (part == QLatin1String("..")) {
                if (parts.isEmpty())
                    return std::nullopt;
                parts.removeLast();
                continue;
            }
            parts.append(part);
            // Links in the leading directories are still followed under Keep. "link/" keeps the
            // link, as the trailing slash adds no component, but "link/." follows it.
            if (pending.isEmpty() && last == Last::Keep)
                break;
            const QByteArray here = QFile::encodeName(joined(parts));
            struct stat st;
            // A failed lstat is not an error here. The name is kept as an ordinary component and
            // the operation itself finds out whether it exists.
            if (::lstat(here.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
                continue;
            // readlink does not terminate the text, so the count it returns has to be carried
            // along.
            char target[4096];
            const ssize_t n = ::readlink(here.constData(), target, sizeof target);
            if (++links > maxLinks || n <= 0)
                return std::nullopt;
            // A relative target counts from the directory that holds the link, so the link's own
            // name goes first. An absolute one starts over at the area's root.
            parts.removeLast();
            const QString text = QString::fromUtf8(target, qsizetype(n));
            if (text.startsWith(QLatin1Char('/')))
                parts.clear();
            // The target is walked before the rest of the request, and links inside it are
            // resolved too. With "d" a link to "/x/y", the request "d/f" leaves x, y, f pending
            // and ends at x/y/f below the root.
            pending = components(text) + pending;
        }
        return joined(parts);
    }

    static QByteArray cString(const QByteArray &bytes, qsizetype from = 0)
    {
        // Without a NUL the string runs to the end of the block (mid with -1), so a client may
        // leave out the last terminator. A start beyond the end gives an empty string.
        const qsizetype end = bytes.indexOf('\0', from);
        return bytes.mid(from, end < 0 ? -1 : end - from);
    }

    quint64 argument(const QByteArray &args, qsizetype at) const
    {
        // A missing argument reads as 0. As handles start at 1, a request without its handle then
        // finds no file and is answered invalidArgument.
        return args.size() >= at + 8 ? qFromLittleEndian<quint64>(args.constData() + at) : 0;
    }

    // What a request asked for, for the record tests assert on.
    QVariantMap describe(quint64 op, const QByteArray &args, qsizetype payloadSize) const
    {
        // Runs before the operation, so it sees the handles as they were: a close still finds its
        // path, while an open has no handle to note yet.
        QVariantMap note;
        note.insert(QStringLiteral("connection"), m_connection);
        // Notes one string and returns the offset after its NUL, so that calls can be nested. For
        // "a" NUL "bc" NUL, the call at 0 returns 2, where "bc" starts.
        const auto path = [&](const char *key, qsizetype from) {
            const QByteArray p = cString(args, from);
            note.insert(QLatin1String(key), QString::fromUtf8(p));
            return from + p.size() + 1;
        };
        switch (op) {
        case OpReadDir:
        case OpGetFileInfo:
        case OpRemovePath:
        case OpRemovePathAndContents:
        case OpMakeDir:
            path("path", 0);
            break;
        case OpRenamePath:
            // The inner call runs first: it notes the old path and yields the start of the new
            // one.
            path("to", path("path", 0));
            break;
        case OpFileOpen:
            note.insert(QStringLiteral("mode"), argument(args, 0));
            path("path", 8);
            break;
        case OpTruncate:
            note.insert(QStringLiteral("size"), argument(args, 0));
            path("path", 8);
            break;
        case OpSetFileTime:
            note.insert(QStringLiteral("mtime"), argument(args, 0));
            path("path", 8);
            break;
        case OpMakeLink:
            note.insert(QStringLiteral("type"), argument(args, 0));
            // Here "path" is what the link refers to and "link" is the name being created.
            path("link", path("path", 8));
            break;
        case OpFileRead:
        case OpFileWrite:
        case OpFileSeek:
        case OpFileTell:
        case OpFileClose:
        case OpFileSetSize:
        case OpFileLock: {
            const quint64 h = argument(args, 0);
            note.insert(QStringLiteral("handle"), h);
            // An unknown handle is still recorded, just without a path.
            if (const auto it = m_files.find(h); it != m_files.end())
                note.insert(QStringLiteral("path"), it->second.path);
            if (op == OpFileRead)
                note.insert(QStringLiteral("length"), argument(args, 8));
            // Taken from the payload's size, because the argument block of a write does not
            // contain the data.
            if (op == OpFileWrite)
                note.insert(QStringLiteral("length"), payloadSize);
            if (op == OpFileSetSize)
                note.insert(QStringLiteral("size"), argument(args, 8));
            if (op == OpFileLock)
                note.insert(QStringLiteral("operation"), argument(args, 8));
            break;
        }
        default:
            break;
        }
        return note;
    }

    // Requests put their arguments in the header data; some clients send
    // them as payload instead, so both arrive here as one argument block.
    bool handle(quint64 op, const QByteArray &args, const QByteArray &payload)
    {
        // Fetched anew for each request, so a change made while a connection is open takes effect
        // with its next request.
        const ServiceFaults faults = m_phone.faults(m_service);
        // A service-wide error answers before anything is carried out, and before one-operation
        // faults are taken. Text that parses as a number is sent as that status code, so "10"
        // gives 10; other text gives ioError.
        if (!faults.error.isEmpty()) {
            bool numeric = false;
            const quint64 code = faults.error.toULongLong(&numeric);
            return status(numeric ? code : AfcStatus::ioError);
        }
        if (const auto code = m_phone.takeOperationFault(m_service, opName(op)))
            return status(*code);
        const QByteArray first = cString(args, 0);
        switch (op) {
        case OpReadDir:
            return readDirectory(first, faults.extraNames);
        case OpGetFileInfo:
            return fileInfo(first);
        case OpGetDeviceInfo:
            return deviceInfo(faults.diskFull);
        case OpFileOpen:
            // Eight bytes of mode and at least one byte of path.
            if (args.size() < 9)
                return status(AfcStatus::invalidArgument);
            // The budget is counted from what this connection has written so far: after 500 bytes,
            // a budget of 100 is set as 600. It is set before the open runs, so the open's own
            // reply counts towards it.
            if (const auto budget = m_phone.takeNextOpenerBudget(m_service))
                m_channel.setByteBudget(m_channel.bytesWritten() + *budget);
            return open(cString(args, 8), argument(args, 0));
        case OpFileRead:
            return read(argument(args, 0), argument(args, 8));
        case OpFileWrite:
            // Unplugged: every connection closes, this one unanswered.
            if (m_phone.takeDetachAtFileWrite(m_service)) {
                m_phone.detach();
                return false;
            }
            return write(argument(args, 0), payload, faults.diskFull);
        case OpFileSeek:
            // Handle, whence and offset, 8 bytes each. Without the check a short request would
            // seek to 0, since missing arguments read as 0.
            if (args.size() < 24)
                return status(AfcStatus::invalidArgument);
            // The offset is signed on the wire too: eight 0xFF bytes mean -1, which moves
            // backwards from the current position or the end.
            return seek(argument(args, 0), argument(args, 8), qint64(argument(args, 16)));
        case OpFileTell:
            return tell(argument(args, 0));
        case OpFileClose:
            return close(argument(args, 0));
        case OpFileSetSize: {
            const auto it = m_files.find(argument(args, 0));
            if (it == m_files.end())
                return status(AfcStatus::invalidArgument);
            // Checked here because ftruncate reports a read-only descriptor with an error that
            // statusFromErrno would turn into ioError.
            if (!it->second.writable)
                return status(AfcStatus::permissionDenied);
            return status(::ftruncate(it->second.fd, off_t(argument(args, 8))) == 0 ? AfcStatus::success
                                                                                    : statusFromErrno(errno));
        }
        case OpFileLock:
            return lock(argument(args, 0), argument(args, 8));
        case OpTruncate: {
            const quint64 size = argument(args, 0);
            return onPath(
                cString(args, 8), [&](const QByteArray &p) { return ::truncate(p.constData(), off_t(size)); });
        }
        case OpRemovePath:
            if (m_phone.isRemovalRefused(QString::fromUtf8(first)))
                return status(AfcStatus::permissionDenied);
            // Keep makes this act on a link and not on its target. A directory goes through rmdir,
            // which refuses one with entries, and that reaches the client as directoryNotEmpty.
            // The -1 leaves lstat's errno for onPath to translate.
            return onPath(first, Last::Keep, [](const QByteArray &p) {
                struct stat st;
                if (::lstat(p.constData(), &st) != 0)
                    return -1;
                return S_ISDIR(st.st_mode) ? ::rmdir(p.constData()) : ::unlink(p.constData());
            });
        case OpRemovePathAndContents:
            if (m_phone.isRemovalRefused(QString::fromUtf8(first)))
                return status(AfcStatus::permissionDenied);
            return removeAll(first);
        case OpMakeDir:
            return makeDirectory(first);
        case OpRenamePath:
            // The second path starts after the NUL that ends the first one.
            return rename(first, cString(args, first.size() + 1));
        case OpMakeLink: {
            const QByteArray target = cString(args, 8);
            return makeLink(argument(args, 0), target, cString(args, 8 + target.size() + 1));
        }
        case OpSetFileTime: {
            const quint64 ns = argument(args, 0);
            return onPath(cString(args, 8), [&](const QByteArray &p) {
                // The first entry is the access time, which is left alone. The other splits
                // nanoseconds into seconds and a remainder: 1500000000 becomes 1 s and 500000000
                // ns.
                const timespec times[2] { { 0, UTIME_OMIT }, { time_t(ns / 1000000000), long(ns % 1000000000) } };
                return ::utimensat(AT_FDCWD, p.constData(), times, 0);
            });
        }
        default:
            return status(AfcStatus::notSupported);
        }
    }

    template <typename Fn> bool onPath(const QByteArray &phonePath, Fn fn)
    {
        return onPath(phonePath, Last::Follow, fn);
    }

    // `fn` follows the system call convention: 0 for success, anything else with errno set. It
    // gets the resolved path in the file system's encoding.
    template <typename Fn> bool onPath(const QByteArray &phonePath, Last last, Fn fn)
    {
        const auto target = local(phonePath, last);
        if (!target)
            return status(AfcStatus::permissionDenied);
        return status(fn(QFile::encodeName(*target)) == 0 ? AfcStatus::success : statusFromErrno(errno));
    }

    bool readDirectory(const QByteArray &phonePath, const QList<QByteArray> &extraNames)
    {
        const auto target = local(phonePath);
        if (!target)
            return status(AfcStatus::permissionDenied);
        const QFileInfo info(*target);
        if (!info.exists())
            return status(AfcStatus::objectNotFound);
        if (!info.isDir())
            return status(AfcStatus::readError);
        // The length is given because the literal contains NULs; without it the array would stop
        // after the first dot.
        QByteArray names(".\0..\0", 5);
        // Hidden adds names that start with a dot, and System adds broken links and special files.
        // The two dot entries are excluded as they are already in the list.
        const QStringList entries = QDir(*target).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : entries)
            names += name.toUtf8() + '\0';
        // These names need not exist on disk, so asking for one's file info can fail even though
        // it was listed.
        for (const QByteArray &name : extraNames)
            names += name + '\0';
        vanishListed(*target);
        return data(names);
    }

    // Removes the entries of `folder` a test made vanish once listed, before
    // the listing goes out: no connection of the phone can ask about them
    // in between.
    void vanishListed(const QString &folder)
    {
        for (const QString &entry : m_phone.vanishingEntries(m_service)) {
            // Resolved with Keep, so an entry that is a link disappears itself and its target
            // stays.
            const auto there = local(entry.toUtf8(), Last::Keep);
            // Just direct children of the listed folder qualify: for "a", the entry "a/b" does and
            // "a/b/c" does not. Folder and entry are both compared in resolved form.
            if (!there || *there == m_root || QFileInfo(*there).absolutePath() != folder)
                continue;
            // Taken after the folder check, so listing one folder does not use up an entry that
            // belongs to another.
            if (!m_phone.takeVanishing(m_service, entry))
                continue;
            const QFileInfo info(*there);
            // isDir looks through links. Without the second test a link to a directory would have
            // its target's contents removed.
            if (info.isDir() && !info.isSymLink())
                QDir(*there).removeRecursively();
            else
                QFile::remove(*there);
        }
    }

    bool fileInfo(const QByteArray &phonePath)
    {
        const auto target = local(phonePath, Last::Keep);
        if (!target)
            return status(AfcStatus::permissionDenied);
        struct stat st;
        if (::lstat(QFile::encodeName(*target).constData(), &st) != 0)
            return status(statusFromErrno(errno));
        // What is neither directory, link nor regular file, a socket for example, is reported as
        // S_IFIFO.
        const char *type = S_ISDIR(st.st_mode) ? "S_IFDIR"
            : S_ISLNK(st.st_mode)              ? "S_IFLNK"
            : S_ISREG(st.st_mode)              ? "S_IFREG"
                                               : "S_IFIFO";
        // Times go out as nanoseconds in one number: 2 s and 5 ns become 2000000005. A file
        // without a birth time set in the phone reports its modification time instead.
        const quint64 mtime = quint64(st.st_mtim.tv_sec) * 1000000000ull + quint64(st.st_mtim.tv_nsec);
        const quint64 birth = m_phone.birthTime(*target).value_or(qint64(mtime));
        QList<std::pair<const char *, QByteArray>> info { { "st_size", QByteArray::number(qint64(st.st_size)) },
            { "st_blocks", QByteArray::number(qint64(st.st_blocks)) },
            { "st_nlink", QByteArray::number(quint64(st.st_nlink)) }, { "st_ifmt", type } };
        if (!m_phone.omitsModificationTime(*target))
            info.append({ "st_mtime", QByteArray::number(mtime) });
        info.append({ "st_birthtime", QByteArray::number(birth) });
        // A link is described itself, with the target it names under the
        // key a phone gives it.
        if (S_ISLNK(st.st_mode)) {
            char link[4096];
            const ssize_t n = ::readlink(QFile::encodeName(*target).constData(), link, sizeof link);
            info.append({ "LinkTarget", QByteArray(link, n > 0 ? qsizetype(n) : 0) });
        }
        return data(pairs(info));
    }

    // The data partition's figures, read live so that setStorage shows here too.
    bool deviceInfo(bool diskFull)
    {
        const QVariantMap usage = m_phone.domain(QStringLiteral("com.apple.disk_usage"));
        const qint64 total = usage.value(QStringLiteral("TotalDataCapacity")).toLongLong();
        // The same flag makes write() answer noSpaceLeft, so the free space shown and the failing
        // writes agree.
        const qint64 free = diskFull ? 0 : usage.value(QStringLiteral("AmountDataAvailable")).toLongLong();
        return data(pairs({ { "Model", m_phone.value({}, QStringLiteral("ProductType")).toString().toUtf8() },
            { "FSTotalBytes", QByteArray::number(total) }, { "FSFreeBytes", QByteArray::number(free) },
            { "FSBlockSize", "4096" } }));
    }

    bool open(const QByteArray &phonePath, quint64 mode)
    {
        const auto target = local(phonePath);
        if (!target)
            return status(AfcStatus::permissionDenied);
        // Open modes: 1 r, 2 r+, 3 w, 4 w+, 5 a, 6 a+.
        int flags = 0;
        switch (mode) {
        case 1:
            flags = O_RDONLY;
            break;
        case 2:
            flags = O_RDWR;
            break;
        case 3:
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 4:
            flags = O_RDWR | O_CREAT | O_TRUNC;
            break;
        case 5:
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        case 6:
            flags = O_RDWR | O_CREAT | O_APPEND;
            break;
        default:
            return status(AfcStatus::invalidArgument);
        }
        // Needed before the system call, because opening a directory read-only would succeed and
        // hand out a handle for it.
        if (QFileInfo(*target).isDir())
            return status(AfcStatus::objectIsDirectory);
        // local() has already followed the links, so O_NOFOLLOW just matters if a link has taken
        // the name since; the open then fails. O_CLOEXEC keeps child processes from inheriting the
        // descriptor, which would also keep its flock alive after a close.
        const int fd = ::open(QFile::encodeName(*target).constData(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return status(statusFromErrno(errno));
        // Numbers are not reused within a session, so a handle that was closed cannot come to mean
        // a later file.
        const quint64 handle = m_nextHandle++;
        m_files[handle] = { fd, mode != 1, QString::fromUtf8(phonePath) };
        return send(OpFileOpenResult, u64(handle));
    }

    // Reads from the descriptor's current position, which advances as the bytes are read. The
    // reply may be shorter than asked: at position 90 of a 100-byte file a request for 64 gives
    // 10, and at the end it gives an empty data reply, not an error.
    bool read(quint64 handle, quint64 length)
    {
        const auto it = m_files.find(handle);
        if (it == m_files.end())
            return status(AfcStatus::invalidArgument);
        quint64 wanted = std::min(length, maxRead);
        if (const auto fault = m_phone.readFault(it->second.path)) {
            const qint64 at = qint64(::lseek(it->second.fd, 0, SEEK_CUR));
            // The fault sits at a file position and not at a count of bytes read. With afterBytes
            // 100, a read of 64 at position 60 is cut to 40, and the next one, at 100, meets the
            // fault.
            if (at >= fault->afterBytes) {
                if (!fault->stall)
                    return status(AfcStatus::ioError);
                // False ends the connection without an answer; otherwise the read goes on below as
                // if nothing had happened.
                if (!m_phone.holdReadStall(it->second.path, m_channel))
                    return false;
            } else {
                wanted = std::min<quint64>(wanted, quint64(fault->afterBytes - at));
            }
        }
        const int fd = it->second.fd;
        struct stat st;
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        // Pipes and the like have no size or position to announce in advance, so they get a single
        // read into a buffer of their own, and the reply carries what came.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || at < 0) {
            QByteArray bytes(qsizetype(wanted), Qt::Uninitialized);
            const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
            if (n < 0)
                return status(AfcStatus::readError);
            bytes.truncate(n);
            m_phone.paceRead(m_service, n);
            return data(bytes);
        }
        // A regular file's reply is read slice by slice as the link carries
        // it, into a buffer the connection keeps: a phone streams a large
        // read from its storage, so reading (and copying) the whole of it
        // before the first byte goes out would put this computer's work
        // into the link's round trip.
        const qsizetype n = qsizetype(std::clamp<qint64>(qint64(st.st_size) - qint64(at), 0, qint64(wanted)));
        m_phone.paceRead(m_service, n);
        // This path writes to the channel itself and bypasses send(), so it has to make the check
        // for an unanswered request on its own.
        if (m_unanswered)
            return false;
        // The header promises n bytes before any are read from the file. A shortfall can therefore
        // not be reported as a status any more, and ends the connection.
        m_reply.resize(headerSize + n);
        writeHeader(m_reply.data(), OpData, 0, n);
        // Counts the bytes of m_reply that are valid, starting with the header just written.
        qsizetype filled = headerSize;
        return m_channel.write(m_reply.size(), [&](qsizetype offset, qsizetype length) -> const char * {
            // Reads on until the requested slice is complete, since one read may return less.
            // Bytes already in the buffer are not read again.
            while (filled < offset + length) {
                const ssize_t got = ::read(fd, m_reply.data() + filled, size_t(offset + length - filled));
                if (got <= 0)
                    return nullptr; // the file shrank under its reader: the connection ends
                filled += got;
            }
            return m_reply.constData() + offset;
        });
    }

    bool write(quint64 handle, const QByteArray &bytes, bool diskFull)
    {
        const auto it = m_files.find(handle);
        if (it == m_files.end())
            return status(AfcStatus::invalidArgument);
        if (!it->second.writable)
            return status(AfcStatus::permissionDenied);
        // Comes after the handle checks, so a bad or read-only handle keeps its own status on a
        // full disk.
        if (diskFull)
            return status(AfcStatus::noSpaceLeft);
        qsizetype done = 0;
        // The system may take fewer bytes than offered: of 100, perhaps 60 and then 40. After an
        // error midway the earlier bytes stay in the file, though the client just sees the error.
        // An empty write succeeds without a system call.
        while (done < bytes.size()) {
            const ssize_t n = ::write(it->second.fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0)
                return status(statusFromErrno(errno));
            done += n;
        }
        return status(AfcStatus::success);
    }

    bool seek(quint64 handle, quint64 whence, qint64 offset)
    {
        const auto it = m_files.find(handle);
        if (it == m_files.end() || whence > 2)
            return status(AfcStatus::invalidArgument);
        const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
        // errno is not consulted: a failure, such as a move to before the start of the file, is
        // answered invalidArgument. The new position is not returned; a client asks for it with
        // FileTell.
        return status(::lseek(it->second.fd, off_t(offset), how) < 0 ? AfcStatus::invalidArgument : AfcStatus::success);
    }

    bool tell(quint64 handle)
    {
        const auto it = m_files.find(handle);
        if (it == m_files.end())
            return status(AfcStatus::invalidArgument);
        return send(OpFileTellResult, u64(quint64(::lseek(it->second.fd, 0, SEEK_CUR))));
    }

    bool close(quint64 handle)
    {
        const auto it = m_files.find(handle);
        if (it == m_files.end())
            return status(AfcStatus::invalidArgument);
        // Closing drops the handle's lock, as flock does.
        ::close(it->second.fd);
        // Erasing the entry makes the handle invalid and keeps the destructor from closing the
        // descriptor a second time.
        m_files.erase(it);
        m_phone.fileLocksReleased();
        return status(AfcStatus::success);
    }

    // flock on the handle's own open file: handles of one file, in this
    // session or another, hold shared locks together and an exclusive one
    // alone. Operations: 1 shared, 2 exclusive, 8 unlock, plus 4 for "do
    // not wait" (which libimobiledevice always adds); a lock that would
    // wait answers 19.
    bool lock(quint64 handle, quint64 operation)
    {
        const auto it = m_files.find(handle);
        if (it == m_files.end())
            return status(AfcStatus::invalidArgument);
        const int fd = it->second.fd;
        // Bit 4 is tested here and masked out below. Operation 6 is thus exclusive without
        // waiting, and 2 is exclusive with waiting.
        const bool wait = !(operation & 4);
        int how = 0;
        switch (operation & ~quint64(4)) {
        case 1:
            how = LOCK_SH;
            break;
        case 2:
            how = LOCK_EX;
            break;
        case 8:
            ::flock(fd, LOCK_UN);
            m_phone.fileLocksReleased();
            return status(AfcStatus::success);
        default:
            return status(AfcStatus::invalidArgument);
        }
        // LOCK_NB is used even for a request that may wait, so that flock itself never blocks this
        // connection; the waiting is left to waitForFileLock.
        if (::flock(fd, how | LOCK_NB) == 0)
            return status(AfcStatus::success);
        if (errno != EWOULDBLOCK)
            return status(statusFromErrno(errno));
        if (!wait)
            return status(AfcStatus::opWouldBlock);
        // The callback tries the lock again and holds it as soon as it returns true, so nothing is
        // left to acquire afterwards. False ends the connection without an answer.
        if (!m_phone.waitForFileLock(m_channel, [&] { return ::flock(fd, how | LOCK_NB) == 0; }))
            return false;
        return status(AfcStatus::success);
    }

    bool removeAll(const QByteArray &phonePath)
    {
        const auto target = local(phonePath, Last::Keep);
        // The comparison uses the resolved path, so "", "/" and "a/.." are all refused as the
        // root.
        if (!target || *target == m_root)
            return status(AfcStatus::permissionDenied);
        const QFileInfo info(*target);
        // exists() looks through links and is false for a broken one, which can still be removed.
        if (!info.exists() && !info.isSymLink())
            return status(AfcStatus::objectNotFound);
        // A link to a directory is deleted as a link; recursing would empty the directory it
        // points to. These Qt calls report just success or failure, hence the general ioError.
        const bool ok = info.isDir() && !info.isSymLink() ? QDir(*target).removeRecursively() : QFile::remove(*target);
        return status(ok ? AfcStatus::success : AfcStatus::ioError);
    }

    bool makeDirectory(const QByteArray &phonePath)
    {
        const auto target = local(phonePath);
        if (!target)
            return status(AfcStatus::permissionDenied);
        const QFileInfo info(*target);
        if (info.exists() && !info.isDir())
            return status(AfcStatus::objectExists);
        // mkpath also creates missing parents and succeeds if the directory is already there, so
        // repeating the request is no error.
        return status(QDir().mkpath(*target) ? AfcStatus::success : AfcStatus::ioError);
    }

    bool rename(const QByteArray &from, const QByteArray &to)
    {
        // Keep on both sides: a link is moved as itself, and one at the destination is replaced
        // instead of its target being overwritten.
        const auto source = local(from, Last::Keep);
        const auto target = local(to, Last::Keep);
        if (!source || !target)
            return status(AfcStatus::permissionDenied);
        return status(::rename(QFile::encodeName(*source).constData(), QFile::encodeName(*target).constData()) == 0
                ? AfcStatus::success
                : statusFromErrno(errno));
    }

    // Type 1 a hard link to an entry of the area, 2 a symbolic link that
    // holds the target as given (resolved within the area when followed).
    bool makeLink(quint64 type, const QByteArray &target, const QByteArray &name)
    {
        const auto link = local(name, Last::Keep);
        if (!link)
            return status(AfcStatus::permissionDenied);
        const QByteArray linkPath = QFile::encodeName(*link);
        // The target is stored unchecked and may name something that does not exist. Its limits
        // apply later, when local() follows the link.
        if (type == 2)
            return status(
                ::symlink(target.constData(), linkPath.constData()) == 0 ? AfcStatus::success : statusFromErrno(errno));
        if (type != 1)
            return status(AfcStatus::invalidArgument);
        // Unlike a symbolic link, a hard link takes effect at once, so its source has to resolve
        // within the area now.
        const auto source = local(target, Last::Keep);
        if (!source)
            return status(AfcStatus::permissionDenied);
        return status(::link(QFile::encodeName(*source).constData(), linkPath.constData()) == 0
                ? AfcStatus::success
                : statusFromErrno(errno));
    }

    // The session owns neither the phone nor the channel; both must outlive it.
    Phone &m_phone;
    Channel &m_channel;
    // Cleaned in the constructor so that it has no trailing slash, which the comparisons with
    // resolved paths rely on.
    QString m_root;
    QString m_service;
    // Number of the request being answered; it has to be set before a reply is written.
    quint64 m_packet = 0;
    bool m_unanswered = false; // this request's answer is never sent
    quint64 m_nextHandle = 1;
    quint64 m_connection; // tells a client's connections apart in the record
    // The open descriptors by handle. An entry is removed when its handle is closed, and the
    // destructor closes the rest.
    std::map<quint64, OpenFile> m_files;
    QByteArray m_reply; // a read's reply, kept for the next one
};

} // namespace

void serveAfc(Phone &phone, Channel &channel, const QString &root, const QString &service)
{
    // Blocks until the connection ends. The temporary is destroyed at the end of this statement,
    // so the files left open are closed before the function returns.
    AfcSession(phone, channel, root, service).run();
}

// Counts connections that have ended as well, over all services of the process, so it never goes
// down.
quint64 afcConnectionsStarted()
{
    return connectionsServed.load();
}

} // namespace VirtualPhone
