#include "Channel.h"

#include "Plist.h"

#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace VirtualPhone {

Channel::~Channel()
{
    ::close(m_fd);
}

void Channel::shutdown()
{
    if (!m_closed.exchange(true))
        ::shutdown(m_fd, SHUT_RDWR);
}

bool Channel::readExact(void *buffer, qsizetype size)
{
    char *at = static_cast<char *>(buffer);
    while (size > 0) {
        if (m_closed.load())
            return false;
        const ssize_t n = ::recv(m_fd, at, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= n;
    }
    return true;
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
    qsizetype allowed = bytes.size();
    bool drop = false;
    if (m_budget) {
        const qint64 left = std::max<qint64>(0, *m_budget - m_written);
        if (left < allowed) {
            allowed = left;
            drop = true;
        }
    }
    const char *at = bytes.constData();
    qsizetype remaining = allowed;
    while (remaining > 0) {
        if (m_closed.load())
            return false;
        const ssize_t n = ::send(m_fd, at, static_cast<size_t>(remaining), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        remaining -= n;
        m_written += n;
    }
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
    if (length == 0 || length > MaxMessage)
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
    const QByteArray body = binary ? node.toBinary() : node.toXml();
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), frame.data());
    return write(frame + body);
}

} // namespace VirtualPhone
