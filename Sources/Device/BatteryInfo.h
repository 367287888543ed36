#pragma once

#include <QtGlobal>

#include <optional>

namespace Qivo {

// The battery of a phone: the lockdown battery values, completed from the
// diagnostics battery report where the phone's lockdown values lack them.
struct BatteryInfo
{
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
};

} // namespace Qivo
