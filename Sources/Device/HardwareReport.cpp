// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/HardwareReport.h"

#include "Device/BatteryInfo.h"
#include "Device/PhoneValues.h"
#include "DeviceServices/PropertyListBridge.h"

#include <algorithm>
#include <cmath>

namespace Qivo {

namespace {

using Battery = HardwareReport::Battery;
using Component = HardwareReport::Component;
using KindCase = HardwareReport::Component::KindCase;
using PhoneValues::registryInteger;

// Latin-1 maps each byte to exactly one character, which is exact for the ASCII key names passed
// in here.
QString key(const char *text)
{
    return QString::fromLatin1(text);
}

// Both bounds are inclusive, and a value outside them is dropped rather than clamped: with 1 to
// 240, 240 stays and 0 becomes none.
std::optional<qint64> inRange(std::optional<qint64> value, qint64 low, qint64 high)
{
    if (value && *value >= low && *value <= high)
        return value;
    return std::nullopt;
}

// The bounds apply after the division, so they are in the scaled unit. With divisor 100 and limits
// -20 to 80, a raw 2930 gives 29.3, while a raw 8001 gives 80.01 and is dropped.
std::optional<double> scaledInRange(std::optional<qint64> value, double divisor, double low, double high)
{
    if (!value)
        return std::nullopt;
    const double scaled = static_cast<double>(*value) / divisor;
    if (scaled < low || scaled > high)
        return std::nullopt;
    return scaled;
}

// A missing or wrongly typed nested dictionary reads like one without keys, so callers can look up
// inner keys without checking each level first.
QVariantMap mapOrEmpty(const QVariant &value)
{
    return PhoneValues::map(value).value_or(QVariantMap {});
}

// `DataFirst` prefers the nested "BatteryData" dictionary, `SmartFirst` the smart battery entry
// that contains it.
enum class Order { DataFirst, SmartFirst };

// A battery value from the battery data and the smart entry, in the given
// order; a present value that is not an integer falls through to the other.
struct BatteryValues
{
    // Both maps are held by reference and must outlive this struct; parseBattery keeps them alive
    // for its whole run.
    const QVariantMap &smart;
    const QVariantMap &data;

    // Only presence as an integer decides between the two sources. Range checks come later in the
    // caller, so an out-of-range value in the first source does not lead to the second being
    // tried.
    std::optional<qint64> integer(const QString &name, Order order) const
    {
        const QVariantMap &first = order == Order::DataFirst ? data : smart;
        const QVariantMap &second = order == Order::DataFirst ? smart : data;
        if (auto value = registryInteger(first.value(name)))
            return value;
        return registryInteger(second.value(name));
    }
};

// The two extremes arrive in tenths of a degree, so a raw 352 becomes 35.2. The average is used
// undivided, as whole degrees.
std::optional<HardwareReport::Lifetime> parseLifetime(const QVariantMap &lifetime)
{
    HardwareReport::Lifetime parsed;
    parsed.highestTemperatureCelsius
        = scaledInRange(registryInteger(lifetime.value(key("MaximumTemperature"))), 10.0, -20, 90);
    parsed.lowestTemperatureCelsius
        = scaledInRange(registryInteger(lifetime.value(key("MinimumTemperature"))), 10.0, -40, 60);
    parsed.averageTemperatureCelsius = inRange(registryInteger(lifetime.value(key("AverageTemperature"))), -20, 60);
    parsed.operatingHours = inRange(registryInteger(lifetime.value(key("TotalOperatingTime"))), 1, 199999);
    // If no value survived its range check, the result equals a default Lifetime and is reported
    // as none, so a present lifetime holds at least one fact.
    if (parsed == HardwareReport::Lifetime {})
        return std::nullopt;
    return parsed;
}

std::optional<HardwareReport::Charger> parseCharger(const QVariantMap &smart)
{
    // The comparison is with an optional, so a missing flag counts like false: without a confirmed
    // external connection there is no charger at all.
    if (PhoneValues::flag(smart.value(key("ExternalConnected"))) != true)
        return std::nullopt;
    HardwareReport::Charger charger;
    // Missing adapter details leave `watts` empty but do not remove the charger, because the
    // connection itself is already known.
    const QVariantMap adapter = mapOrEmpty(smart.value(key("AdapterDetails")));
    charger.watts = inRange(registryInteger(adapter.value(key("Watts"))), 1, 240);
    // An absent wireless flag reads as wired, whereas `isCharging` below stays empty when the
    // phone does not say.
    charger.isWireless = PhoneValues::flag(adapter.value(key("IsWireless"))).value_or(false);
    const QVariantMap telemetry = mapOrEmpty(smart.value(key("PowerTelemetryData")));
    charger.inputMilliwatts = inRange(registryInteger(telemetry.value(key("SystemPowerIn"))), 1, 240000);
    charger.isCharging = PhoneValues::flag(smart.value(key("IsCharging")));
    return charger;
}

std::optional<qint64> portAttachCount(const QVariantMap &smart)
{
    const std::optional<QVariantList> ports = PhoneValues::list(smart.value(key("PortControllerInfo")));
    if (!ports || ports->isEmpty())
        return std::nullopt;
    // A single element that is not a dictionary rejects the whole list, even when the first port
    // looks usable.
    const bool allDictionaries = std::all_of(
        ports->begin(), ports->end(), [](const QVariant &port) { return PhoneValues::map(port).has_value(); });
    if (!allDictionaries)
        return std::nullopt;
    // Only the first port's counter is reported; further ports matter solely for the type check
    // above. A count of 0 is a valid fact here, unlike 0 watts for a charger.
    const QVariantMap first = ports->first().toMap();
    return inRange(registryInteger(first.value(key("PortControllerAttachCount"))), 0, 1000000);
}

Component::Kind cameraKind(const QString &prefix)
{
    // The whole prefix must match, so "BackTele" is not mistaken for "Back".
    static const QHash<QString, KindCase> kinds {
        { key("Back"), KindCase::RearCamera },
        { key("Front"), KindCase::FrontCamera },
        { key("BackTele"), KindCase::TelephotoCamera },
        { key("BackSuperWide"), KindCase::UltraWideCamera },
        { key("FrontIR"), KindCase::FaceIDCamera },
    };
    const auto kind = kinds.constFind(prefix);
    // An unknown prefix is kept in the kind, so a camera without an entry in the table is still
    // listed and can be told from other unknown ones.
    if (kind == kinds.constEnd())
        return { KindCase::Other, prefix };
    return { *kind, {} };
}

// A raw 7864320 is 120 Hz. A plain 60 that was not in fixed point would come out near 0.0009 and
// fall below the lower limit of 24.
std::optional<qint64> refreshCandidate(const QVariant &fixedPoint)
{
    const std::optional<qint64> value = registryInteger(fixedPoint);
    if (!value)
        return std::nullopt;
    // 16.16 fixed point; std::round rounds halves away from zero.
    return PhoneValues::roundedInRange(static_cast<double>(*value) / 65536.0, 24, 240);
}

// Counts the queries that answered, so that a report built from nothing but
// failures can be told from a phone that simply lacks parts.
struct CountingQuery
{
    // The query is held by reference, so the caller's function must outlive this object. The
    // object is itself passed on by reference, so one count runs through all the helpers that use
    // it.
    const RegistryQuery &query;
    int answered = 0;

    std::optional<QVariantMap> operator()(const RegistryEntry &entry)
    {
        // Calling an empty std::function throws, so an unset query is treated as one that never
        // answers.
        std::optional<QVariantMap> reply = query ? query(entry) : std::nullopt;
        // An empty dictionary carries no facts, so it becomes none before counting and does not
        // make a failed connection look like an answer.
        if (reply && reply->isEmpty())
            reply.reset();
        if (reply)
            ++answered;
        return reply;
    }
};

template <typename Query> std::optional<Battery> readBattery(Query &query)
{
    const std::optional<QVariantMap> smart = query(RegistryEntry::entryClass(key("AppleSmartBattery")));
    if (!smart)
        return std::nullopt;
    const QVariantMap data = mapOrEmpty(smart->value(key("BatteryData")));
    // This tests whether the key is present, not whether its value is usable: a "Temperature" of
    // the wrong type still counts as known.
    const bool temperatureKnown = smart->contains(key("Temperature")) || data.contains(key("Temperature"));
    std::optional<QVariantMap> pack;
    // The pack costs another query, so it is asked only when the smart battery entry lacks the
    // temperature or the lifetime data, the two things parseBattery takes from it.
    if (!temperatureKnown || !data.contains(key("LifetimeData")))
        pack = query(RegistryEntry::name(key("AppleSmartBatteryPack")));
    return HardwareParsing::parseBattery(*smart, pack);
}

} // namespace

std::optional<QVariantMap> registryEntryFromReply(const std::optional<QVariant> &reply)
{
    if (!reply)
        return std::nullopt;
    std::optional<QVariantMap> outer = PhoneValues::map(*reply);
    if (!outer)
        return std::nullopt;
    // The lookup returns a copy, so overwriting `outer` does not disturb the inner dictionary. An
    // empty inner dictionary also replaces the outer one and then yields none below; there is no
    // return to the outer keys.
    if (std::optional<QVariantMap> inner = PhoneValues::map(outer->value(key("IORegistry"))))
        outer = std::move(inner);
    if (outer->isEmpty())
        return std::nullopt;
    return outer;
}

namespace HardwareParsing {

// The list is built on first use and then shared, so the returned reference stays valid after the
// call.
const QStringList &cameraRegistryClasses()
{
    static const QStringList classes { key("AppleH17CamIn"), key("AppleH16CamIn"), key("AppleH15CamIn"),
        key("AppleH14CamIn"), key("AppleH13CamIn"), key("AppleH12CamIn"), key("AppleH11CamIn"), key("AppleH10CamIn"),
        key("AppleH9CamIn") };
    return classes;
}

// Works on dictionaries already fetched and asks the phone nothing. Values come from the smart
// battery entry and its nested "BatteryData"; the pack's "BatteryData" serves only as a fallback
// for temperature and lifetime.
Battery parseBattery(const QVariantMap &smart, const std::optional<QVariantMap> &packEntry)
{
    const QVariantMap data = mapOrEmpty(smart.value(key("BatteryData")));
    const QVariantMap pack = packEntry ? mapOrEmpty(packEntry->value(key("BatteryData"))) : QVariantMap {};
    const BatteryValues values { smart, data };

    Battery battery;
    battery.designCapacity = values.integer(key("DesignCapacity"), Order::DataFirst);
    // Kept apart from `fullChargeCapacity` because the percentage below may be computed from this
    // value only, not from the two fallback capacities.
    const std::optional<qint64> nominal = values.integer(key("NominalChargeCapacity"), Order::SmartFirst);
    battery.fullChargeCapacity = nominal;
    if (!battery.fullChargeCapacity)
        battery.fullChargeCapacity = values.integer(key("FullChargeCapacity"), Order::DataFirst);
    if (!battery.fullChargeCapacity)
        battery.fullChargeCapacity = values.integer(key("AppleRawMaxCapacity"), Order::SmartFirst);

    // The percentage reported by the phone wins. It is calculated only when that is missing and
    // both the nominal and the design capacity are known.
    battery.maximumCapacityPercent = values.integer(key("MaximumCapacityPercent"), Order::DataFirst);
    if (!battery.maximumCapacityPercent && nominal && battery.designCapacity)
        battery.maximumCapacityPercent = BatteryInfo::capacityPercent(*nominal, *battery.designCapacity);

    // The raw value is in hundredths of a degree: 2930 becomes 29.3.
    std::optional<qint64> temperature = values.integer(key("Temperature"), Order::SmartFirst);
    if (!temperature)
        temperature = registryInteger(pack.value(key("Temperature")));
    battery.temperatureCelsius = scaledInRange(temperature, 100.0, -20, 80);

    std::optional<qint64> voltage = values.integer(key("Voltage"), Order::SmartFirst);
    if (!voltage)
        voltage = values.integer(key("AppleRawBatteryVoltage"), Order::SmartFirst);
    // The range is checked after a key has been chosen. A "Voltage" of 0 therefore leaves the fact
    // absent even when "AppleRawBatteryVoltage" holds 3900.
    battery.voltageMillivolts = inRange(voltage, 2500, 5000);

    std::optional<qint64> current = values.integer(key("InstantAmperage"), Order::SmartFirst);
    if (!current)
        current = values.integer(key("Amperage"), Order::SmartFirst);
    // The sign is kept and the limits are symmetric, so current in either direction passes.
    battery.currentMilliamps = inRange(current, -10000, 10000);

    battery.charger = parseCharger(smart);
    // An empty serial stays absent, because a battery with a serial is recorded as a part in the
    // hardware baseline.
    if (std::optional<QString> serial = PhoneValues::text(smart.value(key("Serial"))); serial && !serial->isEmpty())
        battery.serial = serial;
    battery.cycleCount = values.integer(key("CycleCount"), Order::SmartFirst);

    std::optional<QVariantMap> lifetime = PhoneValues::map(data.value(key("LifetimeData")));
    // The pack steps in only when the key is missing from the data. A "LifetimeData" that is
    // present but not a dictionary gives no lifetime.
    if (!data.contains(key("LifetimeData")))
        lifetime = PhoneValues::map(pack.value(key("LifetimeData")));
    if (lifetime)
        battery.lifetime = parseLifetime(*lifetime);

    battery.portAttachCount = portAttachCount(smart);
    return battery;
}

HardwareReport::Check readBatteryAuthenticity(const QVariantMap &auth)
{
    // Error codes are tested first, so a nonzero one means Failed even if the check is disabled or
    // another key reports a pass.
    for (const char *error : { "CommunicationError", "CoProcError" }) {
        const std::optional<qint64> code = registryInteger(auth.value(key(error)));
        if (code && *code != 0)
            return HardwareReport::Check::Failed;
    }
    // An absent key does not equal 0, so only an explicit 0 ends the search here.
    if (registryInteger(auth.value(key("TrustedBatteryEnabled"))) == 0)
        return HardwareReport::Check::NotChecked;

    // QVariantMap iterates its keys in ascending order.
    for (auto it = auth.constBegin(); it != auth.constEnd(); ++it) {
        const QString lower = it.key().toLower();
        const auto has = [&lower](const char *word) { return lower.contains(QLatin1String(word)); };
        // A name must speak of passing and of trust or authentication. The excluded words keep out
        // counters, retries and times: "AuthPassed" qualifies, "AuthPassCount" does not. "bypass"
        // needs its own test because it contains "pass".
        const bool qualifies = has("pass") && (has("trust") || has("auth")) && !has("count") && !has("retry")
            && !has("fail") && !has("time") && !has("bypass");
        if (!qualifies)
            continue;
        // The first qualifying key holding 0 or 1 decides. Any other value is skipped and the
        // search goes on, so "AuthPass" = 2 followed by "TrustPass" = 1 gives Passed.
        const std::optional<qint64> value = registryInteger(it.value());
        if (value == 1)
            return HardwareReport::Check::Passed;
        if (value == 0)
            return HardwareReport::Check::Failed;
    }
    return HardwareReport::Check::NotChecked;
}

// Accepts text or raw bytes; other types give none. With two trailing NUL bytes, "AB-12" comes out
// as "AB-12", and a value of punctuation alone gives none.
std::optional<QString> normalizedSerial(const QVariant &value)
{
    QString text;
    if (value.typeId() == QMetaType::QString) {
        text = value.toString();
    } else if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        // The cast matters where char is signed: bytes above 0x7F would be negative there and pass
        // the test. Such bytes are not ASCII, so the value is rejected as a whole.
        if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
            return std::nullopt;
        text = QString::fromLatin1(bytes);
    } else {
        return std::nullopt;
    }
    // Only the ends are trimmed: registry data often carries trailing NUL
    // bytes, while a hyphen inside a serial belongs to it.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !text.at(begin).isLetterOrNumber() && !text.at(begin).isMark())
        ++begin;
    // Comparing with `begin` stops this loop at once when the first loop has already consumed the
    // whole text.
    while (end > begin && !text.at(end - 1).isLetterOrNumber() && !text.at(end - 1).isMark())
        --end;
    if (begin == end)
        return std::nullopt;
    return text.mid(begin, end - begin);
}

QList<Component> readCameraComponents(const QVariantMap &cameraClass)
{
    static const QString suffix = key("CameraModuleSerialNumString");
    QList<Component> cameras;
    for (auto it = cameraClass.constBegin(); it != cameraClass.constEnd(); ++it) {
        if (!it.key().endsWith(suffix))
            continue;
        const std::optional<QString> serial = normalizedSerial(it.value());
        if (!serial)
            continue;
        // "BackTeleCameraModuleSerialNumString" leaves the prefix "BackTele", which gives the id
        // "camera.BackTele" and the telephoto kind. The id is a key in stored baselines, so
        // changing its form would make known cameras look like new parts.
        const QString prefix = it.key().chopped(suffix.size());
        cameras.append({ key("camera.") + prefix, cameraKind(prefix), *serial });
    }
    return cameras;
}

QList<Component> productComponents(const QVariantMap &product)
{
    struct Row
    {
        const char *registryKey;
        const char *id;
        KindCase kind;
    };
    // The ids are keys in stored baselines. A renamed id would count as a new part, and its serial
    // would no longer be compared with the one first seen. The row order is the order in the
    // report.
    static const Row rows[] = {
        { "raw-panel-serial-number", "display.panel", KindCase::Display },
        { "coverglass-serial-number", "display.coverGlass", KindCase::CoverGlass },
        { "ambient-light-sensor-serial-num", "sensor.ambientLight", KindCase::AmbientLightSensor },
    };
    QList<Component> parts;
    for (const Row &row : rows) {
        if (std::optional<QString> serial = normalizedSerial(product.value(key(row.registryKey))))
            parts.append({ key(row.id), { row.kind, {} }, *serial });
    }
    return parts;
}

std::optional<HardwareReport::Display> readDisplay(const QVariantMap &product, const QVariantMap &framebuffer)
{
    HardwareReport::Display display;
    // Any nonzero value means OLED. When the value cannot be read, `isOLED` stays empty rather
    // than false.
    if (const std::optional<quint64> oled = littleEndianInteger(product.value(key("oled-display"))))
        display.isOLED = *oled != 0;
    // The serial cleanup is reused to cut trailing NUL bytes, so "P3" followed by a NUL becomes
    // "P3".
    display.gamut = normalizedSerial(product.value(key("artwork-display-gamut")));

    QVariantList timings;
    if (std::optional<QVariantList> list = PhoneValues::list(framebuffer.value(key("TimingElements")))) {
        // One malformed element discards all timings, but the facts from the product entry remain.
        const bool allDictionaries = std::all_of(
            list->begin(), list->end(), [](const QVariant &e) { return PhoneValues::map(e).has_value(); });
        if (allDictionaries)
            timings = *list;
    }
    for (const QVariant &element : timings) {
        const QVariantMap timing = element.toMap();
        const QVariantMap horizontal = mapOrEmpty(timing.value(key("HorizontalAttributes")));
        const QVariantMap vertical = mapOrEmpty(timing.value(key("VerticalAttributes")));
        // The first timing with two usable sizes sets the resolution; later timings can only raise
        // the refresh rate.
        if (!display.pixelWidth) {
            const std::optional<qint64> h = registryInteger(horizontal.value(key("Active")));
            const std::optional<qint64> v = registryInteger(vertical.value(key("Active")));
            if (h && v && *h >= 1 && *v >= 1) {
                // The shorter side becomes the width whatever the orientation of the timing: 2556
                // by 1179 is stored as 1179 wide and 2556 high.
                display.pixelWidth = std::min(*h, *v);
                display.pixelHeight = std::max(*h, *v);
            }
        }
        for (const QVariant &candidate :
            { vertical.value(key("SyncRate")), timing.value(key("MaximumVariableRefreshRate")) }) {
            // The highest plausible rate over all timings wins, so 60 and 120 give 120.
            if (const std::optional<qint64> hz = refreshCandidate(candidate))
                display.refreshHz = std::max(display.refreshHz.value_or(0), *hz);
        }
    }
    // The height needs no test of its own because it is set together with the width.
    if (!display.isOLED && !display.pixelWidth && !display.refreshHz && !display.gamut)
        return std::nullopt;
    return display;
}

std::optional<QString> storageModel(const QVariantMap &controller)
{
    std::optional<QString> model = PhoneValues::text(controller.value(key("Model Number")));
    if (!model)
        return std::nullopt;
    // Spaces and tabs only: a line break is part of what the phone reported.
    qsizetype begin = 0;
    qsizetype end = model->size();
    const auto blank = [](QChar c) {
        // The category test also covers spaces outside ASCII, such as the no-break space.
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    };
    while (begin < end && blank(model->at(begin)))
        ++begin;
    while (end > begin && blank(model->at(end - 1)))
        --end;
    if (begin == end)
        return std::nullopt;
    return model->mid(begin, end - begin);
}

} // namespace HardwareParsing

std::optional<HardwareReport::Battery> readBatteryReport(const RegistryQuery &query)
{
    // The wrapper is used here for turning empty replies into none; its count is not read.
    CountingQuery counting { query };
    return readBattery(counting);
}

std::optional<HardwareReport> buildHardwareReport(const RegistryQuery &query)
{
    using namespace HardwareParsing;
    // One counter serves every query of the report, including those made inside readBattery, so
    // the test at the end sees them all.
    CountingQuery ask { query };
    HardwareReport report;
    report.battery = readBattery(ask);

    const std::optional<QVariantMap> auth = ask(RegistryEntry::entryClass(key("AppleBatteryAuth")));
    report.batteryAuthenticity = auth ? readBatteryAuthenticity(*auth) : HardwareReport::Check::NotChecked;

    for (const QString &cameraClass : cameraRegistryClasses()) {
        const std::optional<QVariantMap> entry = ask(RegistryEntry::entryClass(cameraClass));
        if (!entry)
            continue;
        // Assigning loses nothing, since the loop continues only while the list is empty. A class
        // that answers without a usable serial does not end the search.
        report.components = readCameraComponents(*entry);
        if (!report.components.isEmpty())
            break;
    }

    const std::optional<QVariantMap> product = ask(RegistryEntry::name(key("product")));
    // Appended after the camera search, because the assignment in that loop would overwrite parts
    // added earlier.
    if (product)
        report.components.append(productComponents(*product));
    const std::optional<QVariantMap> framebuffer = ask(RegistryEntry::entryClass(key("IOMobileFramebuffer")));
    if (const std::optional<QVariantMap> controller = ask(RegistryEntry::entryClass(key("IONVMeController"))))
        report.storageModel = storageModel(*controller);
    // Either entry may be missing: the display is built from whatever the other provides, and is
    // none if neither yields a fact.
    report.display = readDisplay(product.value_or(QVariantMap {}), framebuffer.value_or(QVariantMap {}));

    // One answer is enough for a report, even if no fact could be read from it.
    if (ask.answered == 0)
        return std::nullopt;
    return report;
}

} // namespace Qivo
