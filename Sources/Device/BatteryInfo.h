// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/QmlValue.h"

#include <QObject>

#include <optional>

namespace Qivo {

// The battery of a phone: the lockdown battery values, completed from the
// diagnostics battery report where the phone's lockdown values lack them.
struct BatteryInfo
{
    Q_GADGET
    Q_PROPERTY(qint64 currentCapacity MEMBER currentCapacity)
    Q_PROPERTY(bool isCharging MEMBER isCharging)
    Q_PROPERTY(bool isFullyCharged MEMBER isFullyCharged)
    Q_PROPERTY(QVariant cycleCount READ cycleCountValue)
    Q_PROPERTY(QVariant designCapacity READ designCapacityValue)
    Q_PROPERTY(QVariant nominalChargeCapacity READ nominalChargeCapacityValue)
    Q_PROPERTY(QVariant maximumCapacityPercent READ maximumCapacityPercentValue)
    Q_PROPERTY(QVariant chargingMilliwatts READ chargingMilliwattsValue)
public:
    qint64 currentCapacity = 0; // charge level in percent
    bool isCharging = false;
    bool isFullyCharged = false;
    std::optional<qint64> cycleCount;
    std::optional<qint64> designCapacity; // mAh
    std::optional<qint64> nominalChargeCapacity; // present full-charge capacity, mAh
    std::optional<qint64> maximumCapacityPercent; // health, percent of the design capacity
    std::optional<qint64> chargingMilliwatts; // power flowing into the phone

    bool operator==(const BatteryInfo &) const = default;

    // round(charge / design x 100), half away from zero; none unless both are
    // at least 1 and the result lies in 1...150.
    static std::optional<qint64> capacityPercent(qint64 charge, qint64 design);

    QIVO_OPTIONAL_READ(cycleCount)
    QIVO_OPTIONAL_READ(designCapacity)
    QIVO_OPTIONAL_READ(nominalChargeCapacity)
    QIVO_OPTIONAL_READ(maximumCapacityPercent)
    QIVO_OPTIONAL_READ(chargingMilliwatts)
};

} // namespace Qivo
