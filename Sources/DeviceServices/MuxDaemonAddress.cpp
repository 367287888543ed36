// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/MuxDaemonAddress.h"

namespace Qivo {

// Reads the environment anew on each call and does not check that the path exists.
std::optional<QByteArray> muxDaemonSocketPath()
{
    static constexpr char systemSocket[] = "/var/run/usbmuxd";
    const QByteArray address = qgetenv("USBMUXD_SOCKET_ADDRESS");
    if (address.startsWith("UNIX:"))
        return address.size() > 5 ? address.mid(5) : QByteArray(systemSocket);
    // The last colon keeps IPv6 hosts whole: "[::1]:27015" gives 27015, but ":27015", with no
    // host, falls through to the system socket.
    const qsizetype colon = address.lastIndexOf(':');
    bool isNumber = false;
    const int port = colon > 0 ? address.mid(colon + 1).toInt(&isNumber) : 0;
    if (isNumber && port > 0 && port < 65536)
        return std::nullopt;
    return QByteArray(systemSocket);
}

} // namespace Qivo
