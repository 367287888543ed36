// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace Qivo::Platform {

// One USB device as the kernel lists it under bus/usb/devices. Root hubs and
// interfaces are not devices here.
struct UsbDevice
{
    QString name; // kernel name: "3-1.4" is bus 3, root port 1, then hub port 4
    int bus = 0;
    QList<int> portChain; // {1, 4}: ports from the root hub down to the device
    QString serial; // iSerialNumber as text, empty when the device has none
    QString speed; // the link speed in Mb/s as the kernel writes it: "1.5", "480", "5000"
    QString usbVersion; // bcdUSB, e.g. "2.00", "3.20"
    quint16 vendorId = 0;
    quint16 productId = 0;
    std::optional<int> maxPowerMilliamps; // what the active configuration asks of the bus

    bool operator==(const UsbDevice &) const = default;
};

// The port of a root hub that a device hangs on, through any hubs between.
struct UsbPort
{
    QString name; // "usb3-port1"
    QString connectType; // "hotplug", "hardwired", "not used", "unknown"; empty when not told
    std::optional<QString> panel; // side of the housing from the firmware ("left", "back", "top", ...)
    std::optional<int> overcurrentCount;
    QString typecPortName; // "port0" when the firmware links the port to a type-C connector

    bool operator==(const UsbPort &) const = default;
};

// What a type-C port's cable plug answered to Discover Identity.
struct TypecCable
{
    QString type; // "active" or "passive", as the kernel classified it
    QString plugType; // "type-c", "type-a", ... or "unknown"
    // The identity words in answer order: ID header, cert stat, product, then
    // the product-type VDOs. Stops at the first word the kernel does not give.
    QList<quint32> identity;

    bool operator==(const TypecCable &) const = default;
};

struct TypecPort
{
    QString name; // "port0"
    std::optional<QString> panel; // as UsbPort::panel, from the connector's own firmware node
    QList<quint16> alternateModeSvids; // the alternate modes the port itself can enter
    std::optional<TypecCable> cable; // present while a cable with an electronic marker is attached

    bool operator==(const TypecPort &) const = default;
};

// Reads the USB facts of the computer from a sysfs tree: "/sys" on a running
// system, a fixture folder in tests. Stateless and blocking (file reads);
// safe from any thread. Nothing here fails loudly: a file the kernel does not
// provide leaves its fact empty or none.
class UsbRegistry
{
public:
    explicit UsbRegistry(QString sysfsRoot = QStringLiteral("/sys"));

    // Every USB device, in kernel-name order.
    QList<UsbDevice> devices() const;

    // The first device whose serial number is exactly `serial`; none for an
    // empty serial or when no device has it.
    std::optional<UsbDevice> findBySerial(const QString &serial) const;

    // The root-hub port the device is plugged into; none when the kernel
    // shows no port for it.
    std::optional<UsbPort> rootPort(const UsbDevice &device) const;

    // The type-C port of that name ("port0"); none when there is no such port.
    std::optional<TypecPort> typecPort(const QString &name) const;

private:
    std::optional<UsbDevice> readDevice(const QString &name) const;
    QString typecPortOf(const QString &portDir, const QString &portName) const;

    QString m_root;
};

} // namespace Qivo::Platform
