// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A hardware report with every fact the hardware check shows: a battery
// with its charger and lifetime data, a rear camera and a part of a kind the
// check does not know, an OLED display and a storage chip.
#include "Device/HardwareReport.h"

namespace QivoTest {

inline Qivo::HardwareReport fullReport()
{
    using Qivo::HardwareReport;
    HardwareReport report;
    report.batteryAuthenticity = HardwareReport::Check::Passed;
    HardwareReport::Battery battery;
    battery.serial = QStringLiteral("F8Y1234");
    battery.cycleCount = 412;
    battery.designCapacity = 3349;
    battery.fullChargeCapacity = 2990;
    battery.maximumCapacityPercent = 89;
    battery.temperatureCelsius = 29.96;
    battery.voltageMillivolts = 3871;
    battery.currentMilliamps = -250;
    battery.charger = HardwareReport::Charger { 20, false, std::nullopt, 9500 };
    battery.lifetime = HardwareReport::Lifetime { 41.25, -3.0, 31, 11000 };
    battery.portAttachCount = 1200;
    report.battery = battery;
    HardwareReport::Component camera;
    camera.id = QStringLiteral("camera.Back");
    camera.kind.kind = HardwareReport::Component::KindCase::RearCamera;
    camera.serial = QStringLiteral("DNL000");
    HardwareReport::Component other;
    other.id = QStringLiteral("camera.Periscope");
    other.kind.kind = HardwareReport::Component::KindCase::Other;
    other.kind.otherPrefix = QStringLiteral("Periscope");
    other.serial = QStringLiteral("PX1");
    report.components = { camera, other };
    report.display = HardwareReport::Display { true, 1179, 2556, 120, QStringLiteral("P3") };
    report.storageModel = QStringLiteral("APPLE SSD AP0256Z");
    return report;
}

} // namespace QivoTest
