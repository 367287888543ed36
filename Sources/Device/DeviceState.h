// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/BatteryInfo.h"
#include "Device/DeviceInfo.h"
#include "Device/StorageInfo.h"
#include "DeviceServices/DeviceError.h"

#include <QObject>

#include <variant>

namespace Qivo {

namespace DeviceEnums {
Q_NAMESPACE
// Why a listed phone cannot be read yet.
enum class PairingStep {
    Unlock, // locked with a passcode: it must be unlocked before the computer can pair
    Trust, // has not (yet) trusted this computer, or the pairing record is missing or refused
    Denied, // the user refused to trust this computer
};
Q_ENUM_NS(PairingStep)
} // namespace DeviceEnums
using DeviceEnums::PairingStep;

// One phone the computer sees; identified by its UDID.
struct PhoneSummary
{
    Q_GADGET
    Q_PROPERTY(QString udid MEMBER udid)
    Q_PROPERTY(QVariant name READ nameValue)
    Q_PROPERTY(QVariant productType READ productTypeValue)
    Q_PROPERTY(bool isWireless MEMBER isWireless)
public:
    QString udid;
    std::optional<QString> name;
    std::optional<QString> productType;
    bool isWireless = false; // listed only over the network

    const QString &id() const { return udid; }
    bool operator==(const PhoneSummary &) const = default;

    QIVO_OPTIONAL_READ(name)
    QIVO_OPTIONAL_READ(productType)
};

// The snapshot of one readable phone.
struct ConnectedDevice
{
    Q_GADGET
    Q_PROPERTY(Qivo::DeviceInfo info MEMBER info)
    Q_PROPERTY(QVariant battery READ batteryValue)
    Q_PROPERTY(QVariant storage READ storageValue)
    Q_PROPERTY(bool isWireless MEMBER isWireless)
    Q_PROPERTY(QVariant wifiConnectionsEnabled READ wifiConnectionsEnabledValue)
public:
    DeviceInfo info;
    std::optional<BatteryInfo> battery;
    std::optional<StorageInfo> storage;
    bool isWireless = false;
    std::optional<bool> wifiConnectionsEnabled;

    bool operator==(const ConnectedDevice &) const = default;

    QIVO_OPTIONAL_READ(battery)
    QIVO_OPTIONAL_READ(storage)
    QIVO_OPTIONAL_READ(wifiConnectionsEnabled)
};

// The outcome of one connected-device read.
namespace DeviceReads {
struct Device
{
    ConnectedDevice device;
};
struct Pairing
{
    PairingStep step;
};
// Listed but not readable now; the next round asks again.
struct Unreadable
{
    DeviceError error;
};
} // namespace DeviceReads
using DeviceRead = std::variant<DeviceReads::Device, DeviceReads::Pairing, DeviceReads::Unreadable>;

// The device coordinator's observable state: same case and equal payload
// compare equal, so an unchanged phone notifies nobody.
namespace DeviceStates {
struct Pairing
{
    PairingStep step;
    bool operator==(const Pairing &) const = default;
};
struct Connected
{
    ConnectedDevice device;
    bool operator==(const Connected &) const = default;
};
struct Disconnected
{
    bool operator==(const Disconnected &) const = default;
};
} // namespace DeviceStates
using DeviceState = std::variant<DeviceStates::Pairing, DeviceStates::Connected, DeviceStates::Disconnected>;

// The connected phone of a state, or null.
inline const ConnectedDevice *connectedDevice(const DeviceState &state)
{
    const auto *connected = std::get_if<DeviceStates::Connected>(&state);
    return connected ? &connected->device : nullptr;
}

} // namespace Qivo
