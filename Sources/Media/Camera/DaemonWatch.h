// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <optional>

namespace Qivo::Camera {

// Tells when the usbmuxd that listed the phones has gone, even when a new
// one came up meanwhile and lists them again under the same handles (a
// restarted usbmuxd numbers its phones from 1 again): the browser's listing
// alone cannot tell the two daemons apart, and the old one's connections may
// stay open and unanswered for long. The watch holds a Listen connection,
// which a daemon (or the application's own front relaying it) ends when it
// goes; its events are drained unread. Not thread-safe: the listing thread's.
class DaemonWatch
{
public:
    DaemonWatch() = default;
    ~DaemonWatch();
    DaemonWatch(const DaemonWatch &) = delete;
    DaemonWatch &operator=(const DaemonWatch &) = delete;

    // True once when the daemon the watch was connected to has gone since
    // the last call; the watch is then made again on the daemon answering
    // now. The first watch, or one that could not be made, tells nothing.
    bool daemonWent();
    // Drops the watch (nobody browses): the next call starts afresh.
    void close();

    // The UNIX socket the device library connects to, as it reads
    // USBMUXD_SOCKET_ADDRESS; none for a TCP address, which is not watched.
    static std::optional<QByteArray> daemonSocketPath();

private:
    void open();
    // False when the daemon ended the connection.
    bool drain();

    int m_fd = -1;
};

} // namespace Qivo::Camera
