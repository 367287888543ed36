// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/MuxWire.h"

#include "Platform/NetworkPhones/NetworkLog.h"
#include "Platform/Plist/PlistCheck.h"

#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Qivo::NetworkPhones::MuxWire {

namespace {

// Fills the whole buffer or fails: recv may return less than asked for, so the loop goes on from
// where the last piece ended. An end of stream counts as failure even after some bytes have
// arrived, while a size of 0 succeeds without touching the socket.
bool readAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// A send may take only part of the data, so the rest is offered again until nothing is left. On
// false, part of the data may already have gone out.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an ordinary error here; without it
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The frame's whole length, its header's fields into `frame`; 0 for a length
// below the header or above maxFrameBytes.
quint32 readHeader(const char *header, Frame *frame)
{
    const quint32 length = qFromLittleEndian<quint32>(header);
    // The length counts the header too, and callers subtract headerBytes from it. A length of 0
    // let through would wrap around in that unsigned subtraction, and an unbounded one would let
    // the peer choose how much memory readFrame allocates.
    if (length < headerBytes || length > maxFrameBytes)
        return 0;
    frame->version = qFromLittleEndian<quint32>(header + 4);
    frame->type = qFromLittleEndian<quint32>(header + 8);
    frame->tag = qFromLittleEndian<quint32>(header + 12);
    return length;
}

} // namespace

// Takes one frame off the stream, header first, since only that tells how long the body is. After
// false the stream may stand in the middle of a frame, so no further frame can be read from it
// reliably.
bool readFrame(int fd, Frame *frame)
{
    char header[headerBytes];
    if (!readAll(fd, header, sizeof header))
        return false;
    const quint32 length = readHeader(header, frame);
    if (length == 0)
        return false;
    frame->body.resize(length - headerBytes);
    return readAll(fd, frame->body.data(), size_t(frame->body.size()));
}

// Looks at the next frame and leaves its bytes in the socket for whoever reads next. It makes do
// with what a single recv returns: a frame announcing 300 bytes of which 200 are there yields
// false, as does one longer than peekFrameBytes. False therefore does not mean the frame is
// malformed, and `frame` may already hold its header fields.
bool peekFrame(int fd, Frame *frame)
{
    char bytes[peekFrameBytes];
    ssize_t n;
    do
        n = ::recv(fd, bytes, sizeof bytes, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    if (n < ssize_t(headerBytes))
        return false;
    const quint32 length = readHeader(bytes, frame);
    if (length == 0 || length > quint32(n))
        return false;
    frame->body = QByteArray(bytes + headerBytes, qsizetype(length - headerBytes));
    return true;
}

bool writeFrame(int fd, const Frame &frame)
{
    QByteArray bytes(headerBytes, Qt::Uninitialized);
    qToLittleEndian(quint32(headerBytes + frame.body.size()), bytes.data());
    qToLittleEndian(frame.version, bytes.data() + 4);
    qToLittleEndian(frame.type, bytes.data() + 8);
    qToLittleEndian(frame.tag, bytes.data() + 12);
    bytes += frame.body;
    return writeAll(fd, bytes.constData(), size_t(bytes.size()));
}

// A null result has several causes, and `refused` tells them apart: it is set only when the byte
// check turned the body down, and stays false for another message type or for a sound list whose
// root is no dictionary.
Plist parseDictionary(const Frame &frame, bool *refused)
{
    if (refused)
        *refused = false;
    if (frame.type != plistMessage)
        return nullptr;
    // The process's one check of a list's bytes (bounds, UTF-8, U+0000),
    // called here rather than left to the gate on libplist's parsers, so a
    // program that does not define those (a fuzz harness) checks the same.
    // A frame the check calls malformed is refused too: the check stops at
    // the first fault it meets (a bad character reference inside a comment,
    // an offset no object names), so it has not bounded the rest, which
    // libplist may still read whole and recurse over.
    qivo_plist_verdict verdict = QIVO_PLIST_MALFORMED;
    Plist node(qivo_plist_parse_checked(frame.body.constData(), uint64_t(frame.body.size()), &verdict));
    if (verdict != QIVO_PLIST_SOUND) {
        qCWarning(lcNetwork) << "multiplexer frame refused:" << qivo_plist_verdict_text(verdict);
        if (refused)
            *refused = true;
    }
    if (!node || plist_get_node_type(node.get()) != PLIST_DICT)
        return nullptr;
    return node;
}

Frame plistFrame(quint32 tag, plist_t dictionary)
{
    // Only the tag and body are set here; version and type keep the defaults of Frame. When the
    // check refuses the dictionary, the frame returned has an empty body.
    char *xml = nullptr;
    uint32_t length = 0;
    // Written only as what the reader at the other end (libusbmuxd, through
    // the same gate) accepts again.
    const qivo_plist_verdict verdict = qivo_plist_to_xml_checked(dictionary, &xml, &length);
    Frame frame;
    frame.tag = tag;
    if (verdict != QIVO_PLIST_SOUND) {
        qCWarning(lcNetwork) << "multiplexer frame not written:" << qivo_plist_verdict_text(verdict);
        return frame;
    }
    // QByteArray copies the text, so libplist's buffer can be released right after.
    frame.body = QByteArray(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return frame;
}

QString stringItem(plist_t dictionary, const char *key)
{
    plist_t item = plist_dict_get_item(dictionary, key);
    // The item still belongs to the dictionary and must not be freed; the string fetched from it
    // below is a copy, which must be.
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return QString();
    char *value = nullptr;
    plist_get_string_val(item, &value);
    const QString text = QString::fromUtf8(value);
    std::free(value);
    return text;
}

// An absent key or another node type gives nullopt, which keeps it distinct from a stored 0.
std::optional<quint64> integerItem(plist_t dictionary, const char *key)
{
    plist_t item = plist_dict_get_item(dictionary, key);
    if (!item || plist_get_node_type(item) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(item, &value);
    return value;
}

Frame resultFrame(quint32 tag, int number)
{
    Plist dictionary(plist_new_dict());
    // The dictionary takes over the nodes set in it, so they are not freed separately.
    plist_dict_set_item(dictionary.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(dictionary.get(), "Number", plist_new_uint(uint64_t(number)));
    return plistFrame(tag, dictionary.get());
}

bool isResultOk(const Frame &frame)
{
    const Plist dictionary = parseDictionary(frame);
    // A missing Number compares as nullopt, which equals no value, so such an answer does not pass
    // for success.
    return dictionary && integerItem(dictionary.get(), "Number") == std::optional<quint64>(resultOk);
}

QByteArray networkAddress(const QHostAddress &address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        QByteArray bytes(16, '\0');
        bytes[0] = 16;
        bytes[1] = 2;
        qToBigEndian(port, bytes.data() + 2);
        qToBigEndian(address.toIPv4Address(), bytes.data() + 4);
        return bytes;
    }
    QByteArray bytes(28, '\0');
    bytes[0] = 28;
    bytes[1] = 30; // AF_INET6 as the BSD family the client checks for
    qToBigEndian(port, bytes.data() + 2);
    const Q_IPV6ADDR ip = address.toIPv6Address();
    std::memcpy(bytes.data() + 8, ip.c, 16);
    // The client copies everything after the family into a Linux
    // sockaddr_in6, whose scope id is in host order.
    bool ok = false;
    // Only a numeric scope is carried over: "3" gives 3, while an interface name such as "eth0"
    // gives 0.
    const quint32 scope = address.scopeId().toUInt(&ok);
    const quint32 scopeId = ok ? scope : 0;
    std::memcpy(bytes.data() + 24, &scopeId, 4);
    return bytes;
}

QString escapedServiceName(const QString &instanceName)
{
    QString escaped;
    for (const QChar c : instanceName) {
        // A bare dot would read as a separator between DNS labels, so an instance named a.b
        // becomes a\.b before the service type is appended.
        if (c == u'.' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return escaped + QStringLiteral("._apple-mobdev2._tcp.local.");
}

// Returns a connected descriptor, which the caller must close, or -1 for an unsupported address, a
// failure or a timeout.
int connectTcp(const QHostAddress &address, quint16 port, int timeoutMs)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR ip = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, ip.c, 16);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    // Non-blocking only while connecting, so that timeoutMs and not the system's own limit bounds
    // the wait; the flag is cleared before returning, because readAll and writeAll take EAGAIN for
    // a failure.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd waiting { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t errorLength = sizeof error;
        // poll also reports a refused connection as ready, so SO_ERROR has to tell success from
        // failure; a timeout makes poll return 0.
        if (::poll(&waiting, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0
            || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Without TCP_NODELAY, small writes could be held back until earlier data is acknowledged.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

} // namespace Qivo::NetworkPhones::MuxWire
