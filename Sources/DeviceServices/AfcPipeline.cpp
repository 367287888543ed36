// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AfcPipeline.h"

#include "DeviceServices/AfcInfo.h"
#include "DeviceServices/ServicesLog.h"

#include <QtEndian>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace Qivo {

namespace {

// Speaks the AFC protocol itself over one connection, so that several requests can be under way at
// once. send() numbers the requests, queues a waiter for each and writes them out; wait() lets one
// waiting thread at a time read replies and hand each to the oldest waiter, which works because
// replies come in request order. A failed write, a broken reply or shutdown() gives the pipeline
// up for good and answers all queued waiters with AFC_E_MUX_ERROR. The file system on top encodes
// arguments and decodes replies for file info, open, read, seek and close, and refuses the other
// calls.
constexpr char afcMagic[] = "CFA6LPAA";
// Five fields of 8 bytes: the magic, the entire length, the length without payload, the packet
// number and the operation.
constexpr qsizetype afcHeaderSize = 40;

// AFC's operation codes, as the phone's file service numbers them.
enum : quint64 {
    opStatus = 0x01,
    opData = 0x02,
    opGetFileInfo = 0x0A,
    opFileOpen = 0x0D,
    opFileOpenResult = 0x0E,
    opFileRead = 0x0F,
    opFileSeek = 0x11,
    opFileClose = 0x14,
};

QByteArray u64(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The closing NUL is part of the argument and counts in the packet's lengths: "/a" becomes 3
// bytes.
QByteArray pathArgument(const QString &path)
{
    QByteArray bytes = path.toUtf8();
    bytes.append('\0');
    return bytes;
}

// A status reply's code; a reply of any other kind is not one.
afc_error_t statusOf(const AfcPipeline::Reply &reply)
{
    // The code goes first: a waiter answered because the connection was lost has operation 0, and
    // would otherwise lose its real cause here.
    if (reply.code != AFC_E_SUCCESS)
        return reply.code;
    if (reply.operation != opStatus)
        return AFC_E_NOT_ENOUGH_DATA;
    return AFC_E_SUCCESS;
}

// The connection a pipeline is made on: the device library's, so that a
// TLS service and a network phone's socket work as in every other client.
class IdeviceStream final : public AfcStream
{
public:
    // Takes the connection over; the destructor disconnects it. While the descriptor is still -1,
    // shutdown() can only set its flag.
    IdeviceStream(idevice_connection_t connection, bool tls)
        : m_connection(connection)
        , m_tls(tls)
    {
        idevice_connection_get_fd(m_connection, &m_fd);
    }
    ~IdeviceStream() override { idevice_disconnect(m_connection); }

    bool send(const char *data, qsizetype size) override
    {
        while (size > 0) {
            if (m_shut.load())
                return false;
            // The library may send a part only, so the rest is tried again. Success with 0 bytes
            // counts as a failure, or the loop could turn forever.
            uint32_t sent = 0;
            const auto code = idevice_connection_send(m_connection, data, uint32_t(size), &sent);
            if (code != IDEVICE_E_SUCCESS || sent == 0)
                return false;
            data += sent;
            size -= sent;
        }
        return true;
    }

    // Gives at least `least` bytes, or 0 for any failure, even when some bytes had already
    // arrived; the caller cannot resume after that.
    qsizetype receive(char *data, qsizetype least, qsizetype most) override
    {
        // The library's TLS receive waits for every byte it is asked for
        // and, should its wait end first, drops those it had: a TLS
        // connection is asked for no more than is wanted.
        const qsizetype asked = m_tls ? least : most;
        qsizetype moved = 0;
        while (moved < least) {
            if (m_shut.load())
                return 0;
            uint32_t got = 0;
            // A phone busy with a large file answers late, never wrongly: the
            // wait goes on until it answers, closes or shutdown() is called.
            const auto code
                = idevice_connection_receive_timeout(m_connection, data + moved, uint32_t(asked - moved), &got, 500);
            // The 500 ms wait bounds how long a quiet connection goes without a look at m_shut. A
            // timeout that did bring bytes is not an error: they are counted below and the loop
            // goes on.
            if (code == IDEVICE_E_TIMEOUT && got == 0)
                continue;
            if ((code != IDEVICE_E_SUCCESS && code != IDEVICE_E_TIMEOUT) || got == 0)
                return 0;
            moved += got;
        }
        return moved;
    }

    void shutdown() override
    {
        // Only marks and shuts the socket; the connection itself stays allocated until the
        // destructor, because another thread may be inside a send or receive on it.
        m_shut.store(true);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

private:
    idevice_connection_t m_connection;
    bool m_tls;
    int m_fd = -1;
    std::atomic<bool> m_shut { false };
};

} // namespace

AfcPipeline::AfcPipeline(std::unique_ptr<AfcStream> stream)
    : m_stream(std::move(stream))
{
}

// No thread may still be inside send() or wait() at this point, as both use the mutex and the
// stream that go away with the object.
AfcPipeline::~AfcPipeline()
{
    shutdown();
}

bool AfcPipeline::isLost() const
{
    std::lock_guard lock(m_mutex);
    return m_lost;
}

void AfcPipeline::shutdown()
{
    // Done before the mutex is taken. The reading thread and a writing one block in the stream
    // without holding m_mutex, and this is what gets them out.
    m_stream->shutdown();
    std::lock_guard lock(m_mutex);
    loseLocked();
}

// The caller holds m_mutex. Calling it again does no harm, since the queue is empty after the
// first time.
void AfcPipeline::loseLocked()
{
    m_lost = true;
    for (const Pending &waiter : m_waiting) {
        waiter->reply = { AFC_E_MUX_ERROR, 0, {}, {} };
        waiter->done = true;
        waiter->woken.notify_one();
    }
    m_waiting.clear();
}

AfcPipeline::Reply AfcPipeline::ask(quint64 operation, const QByteArray &arguments, qint64 payloadBound)
{
    return wait(send(operation, arguments, payloadBound));
}

AfcPipeline::Pending AfcPipeline::send(quint64 operation, const QByteArray &arguments, qint64 payloadBound)
{
    return send({ { operation, arguments, payloadBound } }).front();
}

std::vector<AfcPipeline::Pending> AfcPipeline::send(const std::vector<Request> &requests)
{
    std::vector<Pending> waiters;
    waiters.reserve(requests.size());
    // Held from the numbering to the end of the write: the queue's order must be the order of the
    // bytes on the wire, or readOne() would meet another packet number than it expects. m_sending
    // is taken before m_mutex, in that order.
    std::lock_guard sending(m_sending);
    bool lost = false;
    {
        std::lock_guard lock(m_mutex);
        // Read once for the whole batch, so either all of its requests are queued or all are
        // answered as lost.
        lost = m_lost;
        for (const Request &request : requests) {
            // Shared by the queue and the caller: a caller may drop its share, and the waiter
            // still lives until its reply has been read.
            auto waiter = std::make_shared<Waiter>();
            waiter->payloadBound = request.payloadBound;
            if (lost) {
                waiter->reply = { AFC_E_MUX_ERROR, 0, {}, {} };
                waiter->done = true;
            } else {
                waiter->packet = m_nextPacket++;
                m_waiting.push_back(waiter);
            }
            waiters.push_back(std::move(waiter));
        }
    }
    // m_mutex is free again from here on, so replies can be handed over while a long write blocks.
    if (lost)
        return waiters;
    // One write for them all: the phone finds them waiting together, and the
    // host makes one call instead of one a request.
    QByteArray packets;
    for (size_t i = 0; i < requests.size(); ++i) {
        const QByteArray &arguments = requests[i].arguments;
        const qsizetype at = packets.size();
        packets.resize(at + afcHeaderSize);
        char *header = packets.data() + at;
        std::memcpy(header, afcMagic, 8);
        // Both lengths are equal because requests carry all they have as header data and no
        // payload. A close with its 8-byte handle has 48 in both.
        qToLittleEndian<quint64>(quint64(afcHeaderSize + arguments.size()), header + 8);
        qToLittleEndian<quint64>(quint64(afcHeaderSize + arguments.size()), header + 16);
        qToLittleEndian<quint64>(waiters[i]->packet, header + 24);
        qToLittleEndian<quint64>(requests[i].operation, header + 32);
        // May move the buffer, so `header` must not be used after this line.
        packets += arguments;
    }
    if (!m_stream->send(packets.constData(), packets.size())) {
        // Also ends a receive that another thread is blocked in, as no more replies can be matched
        // after a request that went out in part.
        m_stream->shutdown();
        std::lock_guard lock(m_mutex);
        if (!m_lost)
            qCWarning(lcServices) << "afc pipeline: a request could not be sent; the connection is given up";
        loseLocked();
    }
    return waiters;
}

// The asking threads do the reading themselves; there is no reader thread. A pending request can
// be waited on once, since its reply is moved out at the end.
AfcPipeline::Reply AfcPipeline::wait(const Pending &pending)
{
    Waiter &waiter = *pending;
    std::unique_lock lock(m_mutex);
    // Tells a thread that gives up reading that somebody sleeps on this waiter and can take over.
    waiter.waitedOn = true;
    while (!waiter.done) {
        // Woken either because the reply is there or because it is this thread's turn to read; the
        // loop checks both again, which also covers a wake-up without cause.
        if (m_reading) {
            waiter.woken.wait(lock);
            continue;
        }
        // Nobody reads: this thread takes the oldest replies, its own or
        // other askers', and hands them over until its own came. Each asker
        // is woken alone, for its reply or to read next: on a busy
        // connection waking them all for every reply cost more than the
        // replies.
        m_reading = true;
        while (!waiter.done) {
            // The queue cannot be empty here: a waiter that is not done is still in it. Number and
            // bound are copied because the lock is let go during the read, when other threads may
            // add to the queue.
            const quint64 packet = m_waiting.front()->packet;
            const qint64 bound = m_waiting.front()->payloadBound;
            lock.unlock();
            std::optional<Reply> read = readOne(packet, bound);
            lock.lock();
            // Must come before the queue is touched again, as giving up the connection has emptied
            // it. This thread's own waiter is done by then.
            if (m_lost)
                break; // shut down meanwhile: every asker was answered
            if (!read) {
                qCWarning(lcServices) << "afc pipeline: a reply was cut short or broke the protocol; the connection "
                                         "is given up";
                m_stream->shutdown();
                loseLocked();
                break;
            }
            // Say the queue holds packets 5, 6 and 7 and this thread wants 7: it reads 5 and 6 for
            // their askers, waking each, then 7 for itself, and stops there without reading
            // further.
            const Pending front = std::move(m_waiting.front());
            m_waiting.pop_front();
            front->reply = std::move(*read);
            front->done = true;
            if (front.get() != &waiter)
                front->woken.notify_one();
        }
        m_reading = false;
        // The next reader is the oldest asker that waits: the oldest request
        // may be one nobody waits for (a close sent unanswered).
        for (const Pending &next : m_waiting)
            if (next->waitedOn) {
                // If no queued waiter has a thread yet, nobody is woken; the next call of wait()
                // finds m_reading false and reads by itself.
                next->woken.notify_one();
                break;
            }
    }
    return std::move(waiter.reply);
}

// Runs without m_mutex, on the one thread that has set m_reading. None means the place in the byte
// stream is lost and the connection must be given up; an error the phone reports is an ordinary
// reply with its code set.
std::optional<AfcPipeline::Reply> AfcPipeline::readOne(quint64 expectedPacket, qint64 payloadBound)
{
    char header[afcHeaderSize];
    if (!take(header, afcHeaderSize) || std::memcmp(header, afcMagic, 8) != 0)
        return std::nullopt;
    // The entire length counts header, header data and payload, the second one all but the
    // payload. The checks go in this order so that the unsigned subtractions cannot wrap. For a
    // read of 4096 bytes, lengths of 4136 and 40 pass with a payload of 4096; an entire length of
    // 4137 is refused.
    const quint64 entire = qFromLittleEndian<quint64>(header + 8);
    const quint64 thisLength = qFromLittleEndian<quint64>(header + 16);
    const quint64 packet = qFromLittleEndian<quint64>(header + 24);
    const quint64 operation = qFromLittleEndian<quint64>(header + 32);
    // Bounded before anything is taken in: the lengths are the phone's word.
    if (thisLength < quint64(afcHeaderSize) || entire < thisLength
        || thisLength - afcHeaderSize > quint64(headerDataBound)
        || entire - thisLength > quint64(std::max<qint64>(payloadBound, 0)) || packet != expectedPacket)
        return std::nullopt;
    if (operation != opStatus && operation != opData && operation != opFileOpenResult)
        return std::nullopt;
    Reply reply;
    reply.operation = operation;
    reply.headerData.resize(qsizetype(thisLength - afcHeaderSize));
    reply.payload.resize(qsizetype(entire - thisLength));
    if (!take(reply.headerData.data(), reply.headerData.size()) || !take(reply.payload.data(), reply.payload.size()))
        return std::nullopt;
    if (operation == opStatus) {
        // The code is an 8-byte number at the start of the header data; a shorter reply breaks the
        // protocol.
        if (reply.headerData.size() < 8)
            return std::nullopt;
        const quint64 status = qFromLittleEndian<quint64>(reply.headerData.constData());
        // A code past the last the service defines is no known cause.
        reply.code = status == 0
            ? AFC_E_SUCCESS
            : afc_error_t(status <= quint64(AFC_E_DIR_NOT_EMPTY) ? int(status) : AFC_E_UNKNOWN_ERROR);
    } else if (operation == opFileOpenResult && reply.headerData.size() < 8) {
        // decodeOpen() takes 8 bytes for the handle without a check of its own and relies on this
        // one.
        return std::nullopt;
    }
    return reply;
}

// Fills `data` completely or fails. Bytes received beyond the wanted ones wait in m_ahead for the
// next call: if a 40-byte header is asked for and 5000 bytes arrive, 4960 are kept.
bool AfcPipeline::take(char *data, qsizetype size)
{
    // Large enough for a burst of small replies; a read's payload larger
    // than it goes straight where it is wanted.
    constexpr qsizetype aheadBytes = 64 * 1024;
    while (size > 0) {
        if (m_aheadAt < m_aheadEnd) {
            const qsizetype n = std::min(size, m_aheadEnd - m_aheadAt);
            std::memcpy(data, m_ahead.constData() + m_aheadAt, size_t(n));
            m_aheadAt += n;
            data += n;
            size -= n;
            continue;
        }
        // Reached only with nothing left in m_ahead, so reading past the buffer keeps the bytes in
        // order.
        if (size >= aheadBytes)
            return m_stream->receive(data, size, size) == size;
        if (m_ahead.size() < aheadBytes)
            m_ahead.resize(aheadBytes);
        // Only `size` bytes are waited for; more are taken if they are there. Over TLS the stream
        // asks for just those, so nothing is kept ahead.
        const qsizetype got = m_stream->receive(m_ahead.data(), size, aheadBytes);
        if (got < size)
            return false;
        // The next turn of the loop copies the wanted bytes out of the buffer.
        m_aheadAt = 0;
        m_aheadEnd = got;
    }
    return true;
}

namespace {

afc_error_t decodeInfo(const AfcPipeline::Reply &reply, QHash<QByteArray, QByteArray> &info)
{
    info.clear();
    if (reply.code != AFC_E_SUCCESS)
        return reply.code;
    if (reply.operation != opData)
        return AFC_E_NOT_ENOUGH_DATA;
    // key NUL value NUL …, checked whole as the library's replies are
    // (AfcInfo.h): a phone names every entry's type, size and the rest.
    std::vector<const char *> items;
    const char *at = reply.payload.constData();
    const char *end = at + reply.payload.size();
    while (at < end) {
        // Every text, the last one too, must end in a NUL within the payload; one that does not is
        // taken for a cut reply.
        const char *nul = static_cast<const char *>(std::memchr(at, '\0', size_t(end - at)));
        if (!nul)
            return AFC_E_NOT_ENOUGH_DATA;
        // These pointers lead into the reply's payload, so they hold only as long as the reply;
        // the pairs are copied at the end.
        items.push_back(at);
        at = nul + 1;
    }
    if (items.size() % 2 != 0)
        return AFC_E_NOT_ENOUGH_DATA;
    // The check is a C function that finds the end of the list by its NULL.
    items.push_back(nullptr);
    if (!afc_info_is_whole(const_cast<char *const *>(items.data())))
        return AFC_E_NOT_ENOUGH_DATA;
    for (size_t i = 0; i + 1 < items.size(); i += 2)
        info.insert(QByteArray(items[i]), QByteArray(items[i + 1]));
    return AFC_E_SUCCESS;
}

afc_error_t decodeOpen(const AfcPipeline::Reply &reply, uint64_t &handle)
{
    handle = 0;
    if (reply.code != AFC_E_SUCCESS)
        return reply.code;
    if (reply.operation != opFileOpenResult)
        return AFC_E_NOT_ENOUGH_DATA;
    handle = qFromLittleEndian<quint64>(reply.headerData.constData());
    return AFC_E_SUCCESS;
}

afc_error_t decodeRead(const AfcPipeline::Reply &reply, char *data, uint32_t &bytesRead)
{
    bytesRead = 0;
    if (reply.code != AFC_E_SUCCESS)
        return reply.code;
    // A status of success answers a read at the file's end.
    if (reply.operation == opStatus)
        return AFC_E_SUCCESS;
    if (reply.operation != opData)
        return AFC_E_NOT_ENOUGH_DATA;
    // Cannot overrun a buffer of the requested length: that length was the request's payload
    // bound, and readOne() refuses a longer payload.
    std::memcpy(data, reply.payload.constData(), size_t(reply.payload.size()));
    bytesRead = uint32_t(reply.payload.size());
    return AFC_E_SUCCESS;
}

QByteArray openArguments(const QString &path, afc_file_mode_t mode)
{
    return u64(quint64(mode)) + pathArgument(path);
}

// Handle, origin and offset, 8 bytes each and in this order; the offset counts from the file's
// start.
QByteArray seekArguments(uint64_t handle, int64_t offset)
{
    return u64(handle) + u64(quint64(SEEK_SET)) + u64(quint64(offset));
}

} // namespace

afc_error_t AfcPipelineFileSystem::fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info)
{
    return decodeInfo(m_pipeline.ask(opGetFileInfo, pathArgument(path), infoBound), info);
}

// Needs no request of its own: readOne() takes each reply in by its stated length, and one that
// was cut gives the whole pipeline up.
afc_error_t AfcPipelineFileSystem::confirmAnswers()
{
    return m_pipeline.isLost() ? AFC_E_MUX_ERROR : AFC_E_SUCCESS;
}

afc_error_t AfcPipelineFileSystem::openFile(const QString &path, afc_file_mode_t mode, uint64_t &handle)
{
    // An open's reply is not expected to carry a payload; the bound merely limits what would be
    // accepted.
    return decodeOpen(m_pipeline.ask(opFileOpen, openArguments(path, mode), AfcPipeline::headerDataBound), handle);
}

afc_error_t AfcPipelineFileSystem::readFile(uint64_t handle, char *data, uint32_t length, uint32_t &bytesRead)
{
    return decodeRead(m_pipeline.ask(opFileRead, u64(handle) + u64(length), qint64(length)), data, bytesRead);
}

afc_error_t AfcPipelineFileSystem::seekFile(uint64_t handle, int64_t offset)
{
    return statusOf(m_pipeline.ask(opFileSeek, seekArguments(handle, offset), AfcPipeline::headerDataBound));
}

afc_error_t AfcPipelineFileSystem::closeFile(uint64_t handle)
{
    return statusOf(m_pipeline.ask(opFileClose, u64(handle), AfcPipeline::headerDataBound));
}

afc_error_t AfcPipelineFileSystem::seekAndReadFile(
    uint64_t handle, int64_t offset, char *data, uint32_t length, uint32_t &bytesRead)
{
    bytesRead = 0;
    // Sent as one batch, so no other thread's request, such as a seek on the same handle, can come
    // between the two.
    const auto sent = m_pipeline.send({ { opFileSeek, seekArguments(handle, offset), AfcPipeline::headerDataBound },
        { opFileRead, u64(handle) + u64(length), qint64(length) } });
    const AfcPipeline::Pending &seek = sent[0];
    const AfcPipeline::Pending &read = sent[1];
    if (const auto code = statusOf(m_pipeline.wait(seek)); code != AFC_E_SUCCESS) {
        // Whatever the read answered, it is not of the wanted offset.
        m_pipeline.wait(read);
        return code;
    }
    return decodeRead(m_pipeline.wait(read), data, bytesRead);
}

// Returns the code of the info and gives that of the open in `openCode`. The info can succeed
// while the open fails, so both must be looked at.
afc_error_t AfcPipelineFileSystem::fileInfoAndOpen(const QString &path, QHash<QByteArray, QByteArray> &info,
    afc_file_mode_t mode, uint64_t &handle, afc_error_t &openCode)
{
    const auto sent = m_pipeline.send({ { opGetFileInfo, pathArgument(path), infoBound },
        { opFileOpen, openArguments(path, mode), AfcPipeline::headerDataBound } });
    const AfcPipeline::Pending &asked = sent[0];
    const AfcPipeline::Pending &opened = sent[1];
    const afc_error_t code = decodeInfo(m_pipeline.wait(asked), info);
    openCode = decodeOpen(m_pipeline.wait(opened), handle);
    // An open that worked without usable info is undone: the handle is closed so that it does not
    // stay open on the phone, and the open reports the info's error.
    if (code != AFC_E_SUCCESS && openCode == AFC_E_SUCCESS) {
        closeFileUnanswered(handle);
        handle = 0;
        openCode = code;
    }
    return code;
}

// The returned waiter is dropped. The queue keeps it until some later wait() reads past its reply,
// and the close's result is seen by nobody.
void AfcPipelineFileSystem::closeFileUnanswered(uint64_t handle)
{
    m_pipeline.send(opFileClose, u64(handle), AfcPipeline::headerDataBound);
}

// Refused at once, with nothing sent, as are the writing, removing, creating and renaming calls
// below.
afc_error_t AfcPipelineFileSystem::readDirectory(const QString &, QStringList &names)
{
    names.clear();
    return AFC_E_OP_NOT_SUPPORTED;
}

afc_error_t AfcPipelineFileSystem::writeFile(uint64_t, const char *, uint32_t, uint32_t &bytesWritten)
{
    bytesWritten = 0;
    return AFC_E_OP_NOT_SUPPORTED;
}

afc_error_t AfcPipelineFileSystem::removePath(const QString &)
{
    return AFC_E_OP_NOT_SUPPORTED;
}

afc_error_t AfcPipelineFileSystem::removePathAndContents(const QString &)
{
    return AFC_E_OP_NOT_SUPPORTED;
}

afc_error_t AfcPipelineFileSystem::makeDirectory(const QString &)
{
    return AFC_E_OP_NOT_SUPPORTED;
}

afc_error_t AfcPipelineFileSystem::makeLink(afc_link_type_t, const QString &, const QString &)
{
    return AFC_E_OP_NOT_SUPPORTED;
}

afc_error_t AfcPipelineFileSystem::renamePath(const QString &, const QString &)
{
    return AFC_E_OP_NOT_SUPPORTED;
}

DeviceResult<std::unique_ptr<AfcPipeline>> openAfcPipeline(const DeviceHandle &device, ServiceDescriptor descriptor)
{
    idevice_connection_t connection = nullptr;
    idevice_error_t code = IDEVICE_E_SUCCESS;
    // Names the call under way, so that an error or a timeout tells which of the two it was.
    QString step = QStringLiteral("idevice_connect");
    const bool expired = createServiceClientWatched(descriptor.get(), [&] {
        code = idevice_connect(device.get(), descriptor->port, &connection);
        if (code == IDEVICE_E_SUCCESS && descriptor->ssl_enabled) {
            step = QStringLiteral("idevice_connection_enable_ssl");
            code = idevice_connection_enable_ssl(connection);
        }
    });
    // A timeout counts even if a connection came of it. No stream owns the connection yet, so it
    // is disconnected here.
    if (expired || code != IDEVICE_E_SUCCESS || !connection) {
        if (connection)
            idevice_disconnect(connection);
        if (expired)
            return deviceError(DeviceError::Kind::Timeout, step);
        // Success without a connection is turned into an unknown error, so that the failure does
        // not carry a success code.
        return deviceError(code == IDEVICE_E_SUCCESS ? IDEVICE_E_UNKNOWN_ERROR : code, step);
    }
    // From here the stream owns the connection, and the TLS flag decides how much it asks for in
    // one receive.
    return std::make_unique<AfcPipeline>(std::make_unique<IdeviceStream>(connection, descriptor->ssl_enabled != 0));
}

} // namespace Qivo
