// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceState.h"

#include <QString>

namespace QivoTest {

// A phone record as the coordinator would hand it over.
inline Qivo::ConnectedDevice phone(const QString &productType, const QString &name = QStringLiteral("Office"))
{
    // The udid is the same on each call, so two records from this helper carry one identity unless
    // the caller changes it. Tests read it back from the record rather than repeat the string.
    Qivo::ConnectedDevice device;
    device.info.udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
    device.info.name = name;
    device.info.productType = productType;
    device.info.iosVersion = QStringLiteral("17.5");
    device.info.deviceEnclosureColor = QStringLiteral("#3b3b3d");
    Qivo::BatteryInfo battery;
    battery.currentCapacity = 76;
    battery.cycleCount = 212;
    battery.maximumCapacityPercent = 91;
    device.battery = battery;
    Qivo::StorageInfo storage;
    // The two named parts, 12.6 and 48.2 billion bytes, leave 110.6 billion of the used bytes
    // unnamed.
    storage.totalBytes = 256000000000;
    storage.usedBytes = 171400000000;
    storage.systemBytes = 12600000000;
    storage.photoBytes = 48200000000;
    device.storage = storage;
    return device;
}

} // namespace QivoTest
