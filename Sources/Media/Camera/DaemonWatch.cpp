// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/DaemonWatch.h"

#include "DeviceServices/MuxDaemonAddress.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Qivo::Camera {

namespace {

// usbmuxd's plist protocol: a 16-byte little-endian header (total length,
// version 1, message type 8, tag) before an XML plist.
QByteArray listenFrame()
{
    const QByteArray body = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                              "<plist version=\"1.0\"><dict>"
                                              "<key>ClientVersionString</key><string>qivo</string>"
                                              "<key>MessageType</key><string>Listen</string>"
                                              "<key>ProgName</key><string>qivo</string>"
                                              "</dict></plist>\n");
    QByteArray frame(16, Qt::Uninitialized);
    qToLittleEndian(quint32(16 + body.size()), frame.data());
    qToLittleEndian(quint32(1), frame.data() + 4);
    qToLittleEndian(quint32(8), frame.data() + 8);
    qToLittleEndian(quint32(1), frame.data() + 12);
    return frame + body;
}

} // namespace

DaemonWatch::~DaemonWatch()
{
    close();
}

std::optional<QByteArray> DaemonWatch::daemonSocketPath()
{
    return muxDaemonSocketPath();
}

bool DaemonWatch::daemonWent()
{
    if (m_fd >= 0 && drain())
        return false;
    const bool went = m_fd >= 0;
    close();
    open();
    return went;
}

void DaemonWatch::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void DaemonWatch::open()
{
    const std::optional<QByteArray> path = daemonSocketPath();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (!path || size_t(path->size()) >= sizeof address.sun_path)
        return;
    std::copy(path->cbegin(), path->cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const QByteArray frame = listenFrame();
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size()) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

bool DaemonWatch::drain()
{
    // The daemon's answer and its events say nothing the listing does not:
    // they are read only so that they never fill the socket, which would
    // hold up the daemon's writes to its other clients.
    char scratch[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

} // namespace Qivo::Camera
