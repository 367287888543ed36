// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <optional>

namespace Qivo {

// The UNIX socket path of the phone daemon that the device library connects
// to, from USBMUXD_SOCKET_ADDRESS as the library reads it: "UNIX:<path>" is
// that path, an address that ends in a port is TCP (none), and anything else
// leaves the system socket.
std::optional<QByteArray> muxDaemonSocketPath();

} // namespace Qivo
