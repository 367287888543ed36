// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/NetworkPhonesWiring.h"

#include "App/DeviceCoordinatorPort.h"
#include "Platform/NetworkPhones/NetworkPhones.h"

#include <QPointer>

namespace Qivo {

// Reports a cabled phone's UDID and Wi-Fi address to the service on the coordinator's state
// changes. The current state is not read when connecting, and the connection ends with either
// object.
QMetaObject::Connection rememberCablePhones(DeviceCoordinatorPort *port, NetworkPhones::Service *service)
{
    if (!port || !service)
        return {};
    const QPointer<DeviceCoordinatorPort> source(port);
    return QObject::connect(port, &DeviceCoordinatorPort::stateChanged, service, [source, service] {
        if (!source)
            return;
        const DeviceState state = source->state();
        const ConnectedDevice *device = connectedDevice(state);
        // Also guards the dereference below, as the address is optional.
        if (!device || device->isWireless || !device->info.wifiAddress)
            return;
        service->rememberPhone(device->info.udid, *device->info.wifiAddress);
    });
}

} // namespace Qivo
