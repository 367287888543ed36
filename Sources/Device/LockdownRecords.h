// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/BatteryInfo.h"
#include "Device/DeviceInfo.h"
#include "Device/HardwareReport.h"

#include <QVariantMap>

#include <functional>
#include <optional>

// Builders of the device records from lockdown replies, in the form the
// property-list bridge gives them. A value of the wrong kind counts as
// missing; none of them fails.
namespace Qivo::LockdownRecords {

// Reads one lockdown value ("DeviceEnclosureColor" with no domain) when the
// root dictionary lacks it; gives the value only when it is a string node.
using StringRead = std::function<std::optional<QString>()>;

// Every DeviceInfo field and the root-dictionary profile fields from the
// lockdown root dictionary; `udid` is the one the read was asked for. Other
// profile fields stay none.
DeviceInfo deviceInfo(const QVariantMap &root, const QString &udid, const StringRead &enclosureColorRead = {});

// The profile fields of each lockdown domain. A domain that could not be
// read is simply not applied, so its fields stay none.
void applyInternational(DeviceProfile &profile, const QVariantMap &international);
void applyBackup(DeviceProfile &profile, const QVariantMap &backup);
void applyDataSync(DeviceProfile &profile, const QVariantMap &dataSync);

// From the "com.apple.mobile.battery" dictionary; none without a whole-number
// "BatteryCurrentCapacity".
std::optional<BatteryInfo> batteryInfo(const QVariantMap &batteryDomain);
// Whether the diagnostics battery report is worth reading for this battery.
bool needsBatteryReport(const BatteryInfo &battery);
// Fills what the lockdown values lacked from the battery report.
void completeBattery(BatteryInfo &battery, const HardwareReport::Battery &report);

// The paired-watch count of a companion registry reply: the size of
// "PairedDevicesArray", 0 for the error "NoPairedWatches", else none.
std::optional<qint64> pairedWatchCount(const QVariantMap &reply);

// "UniqueChipID" as 16 upper-case hexadecimal digits, a text as it stands.
std::optional<QString> ecidText(const QVariant &value);
// "ChipID" as "0x" and at least four upper-case hexadecimal digits of its low
// 32 bits, a text as it stands.
std::optional<QString> chipIDText(const QVariant &value);

} // namespace Qivo::LockdownRecords
