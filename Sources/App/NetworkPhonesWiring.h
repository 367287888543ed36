// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>

namespace Qivo {

class DeviceCoordinatorPort;

namespace NetworkPhones {
class Service;
}

// Tells the network-phone layer the Wi-Fi address of every phone read over
// the cable, so its announcements on the network are listed from then on.
// A phone read over the network teaches nothing: only a phone paired and read
// over the cable on this computer is ever listed over the network.
QMetaObject::Connection rememberCablePhones(DeviceCoordinatorPort *port, NetworkPhones::Service *service);

} // namespace Qivo
