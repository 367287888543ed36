// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <variant>

namespace Qivo {

// The phone's hardware facts from its diagnostics relay's IORegistry: battery
// health and charging, the battery authenticity check, part serials, display
// and storage chip. Every fact is optional: a missing entry or key, a wrong
// type or a value out of range leaves that one fact absent.
struct HardwareReport
{
    struct Charger
    {
        std::optional<qint64> watts; // 1...240
        bool isWireless = false;
        std::optional<bool> isCharging;
        std::optional<qint64> inputMilliwatts; // 1...240000
        bool operator==(const Charger &) const = default;
    };

    struct Lifetime
    {
        std::optional<double> highestTemperatureCelsius;
        std::optional<double> lowestTemperatureCelsius;
        std::optional<qint64> averageTemperatureCelsius;
        std::optional<qint64> operatingHours;
        bool operator==(const Lifetime &) const = default;
    };

    struct Battery
    {
        std::optional<QString> serial;
        std::optional<qint64> cycleCount;
        std::optional<qint64> designCapacity;
        std::optional<qint64> fullChargeCapacity;
        std::optional<qint64> maximumCapacityPercent;
        std::optional<double> temperatureCelsius;
        std::optional<qint64> voltageMillivolts;
        std::optional<qint64> currentMilliamps;
        std::optional<Charger> charger;
        std::optional<Lifetime> lifetime;
        std::optional<qint64> portAttachCount;
        bool operator==(const Battery &) const = default;
    };

    struct Display
    {
        std::optional<bool> isOLED;
        std::optional<qint64> pixelWidth;
        std::optional<qint64> pixelHeight;
        std::optional<qint64> refreshHz;
        std::optional<QString> gamut;
        bool operator==(const Display &) const = default;
    };

    struct Component
    {
        enum class KindCase {
            Other,
            RearCamera,
            FrontCamera,
            TelephotoCamera,
            UltraWideCamera,
            FaceIDCamera,
            Display,
            CoverGlass,
            AmbientLightSensor
        };
        struct Kind
        {
            KindCase kind = KindCase::Other;
            QString otherPrefix; // the unrecognised camera prefix of `Other`
            bool operator==(const Kind &) const = default;
        };
        QString id; // the part's key in hardware baselines
        Kind kind;
        QString serial; // normalized, never empty
        bool operator==(const Component &) const = default;
    };

    enum class Check { Passed, Failed, NotChecked };

    std::optional<Battery> battery;
    Check batteryAuthenticity = Check::NotChecked;
    QList<Component> components; // cameras first, then the parts of the "product" entry
    std::optional<Display> display;
    std::optional<QString> storageModel;

    bool operator==(const HardwareReport &) const = default;
};

// One IORegistry entry asked of the diagnostics relay: by entry name or by
// entry class, never both.
struct RegistryEntry
{
    enum class By { Name, Class };
    By by;
    QString value;

    static RegistryEntry name(const QString &name) { return { By::Name, name }; }
    static RegistryEntry entryClass(const QString &name) { return { By::Class, name }; }
    bool operator==(const RegistryEntry &) const = default;
};

// Asks the phone for one entry; none when the query failed or the reply was
// empty. The device session wires it to the diagnostics relay.
using RegistryQuery = std::function<std::optional<QVariantMap>(const RegistryEntry &entry)>;

// The dictionary of a relay reply as the property-list bridge converted it:
// the inner "IORegistry" dictionary when there is one, else the reply itself;
// none for anything but a non-empty dictionary.
std::optional<QVariantMap> registryEntryFromReply(const std::optional<QVariant> &reply);

// The whole report, queried in this order: smart battery (and its pack when
// needed), battery authentication, camera classes newest first, "product",
// framebuffer, NVMe controller. None when not a single query answered: a
// dropped connection is not a phone without parts.
std::optional<HardwareReport> buildHardwareReport(const RegistryQuery &query);
// Only the battery entries; none without a smart-battery entry.
std::optional<HardwareReport::Battery> readBatteryReport(const RegistryQuery &query);

// Pure readers of single entries, public for the hardware check and tests.
namespace HardwareParsing {
HardwareReport::Battery parseBattery(const QVariantMap &smart, const std::optional<QVariantMap> &pack);
HardwareReport::Check readBatteryAuthenticity(const QVariantMap &auth);
QList<HardwareReport::Component> readCameraComponents(const QVariantMap &cameraClass);
QList<HardwareReport::Component> productComponents(const QVariantMap &product);
std::optional<HardwareReport::Display> readDisplay(const QVariantMap &product, const QVariantMap &framebuffer);
std::optional<QString> normalizedSerial(const QVariant &value);
std::optional<QString> storageModel(const QVariantMap &controller);
// The nine camera classes in the order they are tried.
const QStringList &cameraRegistryClasses();
} // namespace HardwareParsing

} // namespace Qivo
