// SPDX-License-Identifier: GPL-3.0-or-later
#include "Channel.h"

#include "Plist.h"

#include <QtEndian>

#include <openssl/ssl.h>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VirtualPhone {

namespace {

constexpr qsizetype pacedSliceBytes = 64 * 1024;

} // namespace

Channel::~Channel()
{
    if (m_tls)
        SSL_free(m_tls);
    if (m_fd >= 0)
        ::close(m_fd);
}

void Channel::close()
{
    m_closed.store(true);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool Channel::startTls(SSL_CTX *context)
{
    if (!context || m_tls)
        return false;
    m_tls = SSL_new(context);
    m_negotiatedTls = 0;
    const bool accepted = m_tls && SSL_set_fd(m_tls, m_fd) == 1 && SSL_accept(m_tls) == 1;
    m_offeredTls = m_tls ? SSL_client_version(m_tls) : 0;
    if (!accepted) {
        if (m_tls)
            dropTls();
        return false;
    }
    m_negotiatedTls = SSL_version(m_tls);
    return true;
}

void Channel::endTlsWithHost()
{
    m_tlsEnding = m_tls != nullptr;
}

void Channel::dropTls()
{
    SSL_free(m_tls);
    m_tls = nullptr;
    m_tlsEnding = false;
}

qsizetype Channel::receive(char *at, qsizetype size)
{
    if (m_tls && m_tlsEnding && SSL_pending(m_tls) == 0) {
        // A TLS record starts with its type (20 to 23) and major version 3;
        // a plain message with the zero byte of its length. A host that
        // drops TLS without a close_notify talks plain text from here on.
        unsigned char head[2];
        if (::recv(m_fd, head, sizeof(head), MSG_PEEK | MSG_WAITALL) == qsizetype(sizeof(head))
            && !(head[0] >= 0x14 && head[0] <= 0x17 && head[1] == 0x03))
            dropTls();
    }
    if (m_tls) {
        const int n = SSL_read(m_tls, at, int(std::min<qsizetype>(size, 1 << 30)));
        if (n > 0)
            return n;
        if (SSL_get_error(m_tls, n) == SSL_ERROR_ZERO_RETURN && m_tlsEnding) {
            // No close_notify back: the host does not read one and would
            // take it for the start of the next plain-text reply.
            dropTls();
            return receive(at, size);
        }
        return n == 0 ? 0 : -1;
    }
    for (;;) {
        const ssize_t n = ::recv(m_fd, at, size_t(size), 0);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

qsizetype Channel::send(const char *at, qsizetype size)
{
    if (m_tls) {
        const int n = SSL_write(m_tls, at, int(std::min<qsizetype>(size, 1 << 30)));
        return n > 0 ? n : -1;
    }
    for (;;) {
        const ssize_t n = ::send(m_fd, at, size_t(size), MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void Channel::shutdown()
{
    if (!m_silenced.load() && !m_closed.exchange(true))
        ::shutdown(m_fd, SHUT_RDWR);
}

void Channel::silence()
{
    m_silenced.store(true);
}

void Channel::endSilence()
{
    if (!m_closed.exchange(true))
        ::shutdown(m_fd, SHUT_RDWR);
}

bool Channel::readExact(void *buffer, qsizetype size)
{
    char *at = static_cast<char *>(buffer);
    while (size > 0) {
        if (isClosed())
            return false;
        qsizetype wanted = size;
        if (m_receiveBudget) {
            const qint64 left = *m_receiveBudget - m_receivedBytes;
            if (left <= 0) {
                shutdown();
                return false;
            }
            wanted = qsizetype(std::min<qint64>(wanted, left));
        }
        const qsizetype n = receive(at, wanted);
        // Bytes that reach a silenced connection are dropped unread: its
        // phone never hears them.
        if (n <= 0 || m_silenced.load())
            return false;
        m_receivedBytes += n;
        if (m_link) {
            m_link->hostSent(n);
            m_heardSinceReply = true;
            m_heardAt = arrivalOf(m_receivedBytes);
            noteWaiting();
        }
        at += n;
        size -= n;
    }
    return true;
}

void Channel::noteWaiting()
{
    if (m_tls || !m_link || m_link->link().isOff())
        return;
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return;
    const qint64 by = m_receivedBytes + waiting;
    if (m_waitingBy.empty() || m_waitingBy.back().first < by)
        m_waitingBy.emplace_back(by, m_link->now());
}

std::chrono::steady_clock::time_point Channel::arrivalOf(qint64 end)
{
    const auto now = m_link->now();
    // The first mark that covers `end` is the earliest time it was in.
    std::optional<std::chrono::steady_clock::time_point> seen;
    for (const auto &[by, at] : m_waitingBy)
        if (by >= end) {
            seen = at;
            break;
        }
    while (!m_waitingBy.empty() && m_waitingBy.front().first <= end)
        m_waitingBy.pop_front();
    return seen ? std::min(*seen, now) : now;
}

std::optional<QByteArray> Channel::read(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    if (!readExact(bytes.data(), size))
        return std::nullopt;
    return bytes;
}

bool Channel::write(const QByteArray &bytes)
{
    return write(bytes.size(), [&bytes](qsizetype offset, qsizetype) { return bytes.constData() + offset; });
}

bool Channel::write(qsizetype size, const std::function<const char *(qsizetype offset, qsizetype length)> &slice)
{
    qsizetype allowed = size;
    bool drop = false;
    if (m_budget) {
        const qint64 left = std::max<qint64>(0, *m_budget - m_written);
        if (left < allowed) {
            allowed = left;
            drop = true;
        }
    }
    // On a paced link a long reply goes out slice by slice, each once the
    // link would have carried it, as a cable delivers it: the host takes in
    // the first bytes while the rest are still on the wire, and the last
    // arrives when the link's time for the whole has passed.
    const bool paced = m_link && !m_link->link().isOff();
    qsizetype remaining = allowed;
    bool first = true;
    do {
        const qsizetype length = paced ? std::min(remaining, pacedSliceBytes) : remaining;
        const char *at = length > 0 ? slice(allowed - remaining, length) : nullptr;
        if (length > 0 && !at) {
            shutdown();
            return false;
        }
        if (m_link) {
            if (first)
                noteWaiting();
            // A message the phone sends while the host has said nothing since
            // its last bytes is the next of a stream (the files of a backup).
            m_link->phoneSends(
                length, first && m_heardSinceReply, m_heardAt, !first, first && !m_heardSinceReply, &m_served);
            m_heardSinceReply = false;
        }
        first = false;
        for (qsizetype left = length; left > 0;) {
            if (isClosed())
                return false;
            const qsizetype n = send(at, left);
            if (n <= 0)
                return false;
            at += n;
            left -= n;
            m_written += n;
        }
        remaining -= length;
    } while (remaining > 0);
    if (drop) {
        shutdown();
        return false;
    }
    return true;
}

std::optional<QVariant> Channel::readPlist()
{
    quint32 length = 0;
    if (!readExact(&length, 4))
        return std::nullopt;
    length = qFromBigEndian(length);
    if (length == 0 || length > maxMessage)
        return std::nullopt;
    const auto body = read(length);
    if (!body)
        return std::nullopt;
    const Plist node = Plist::parse(*body);
    if (!node)
        return std::nullopt;
    return node.toVariant();
}

bool Channel::writePlist(const QVariant &value, bool binary)
{
    const Plist node = Plist::fromVariant(value);
    return writeFramed(binary ? node.toBinary() : node.toXml());
}

bool Channel::writeFramed(const QByteArray &body)
{
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), frame.data());
    return write(frame + body);
}

} // namespace VirtualPhone
