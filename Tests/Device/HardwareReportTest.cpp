// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/HardwareReport.h"

#include "DeviceServices/PropertyListBridge.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo;
using namespace Qivo::HardwareParsing;
using Kind = HardwareReport::Component::KindCase;

namespace {

// Checks how a phone's registry answers become a hardware report, from the order of the queries
// down to the limits of single values. buildHardwareReport() and readBatteryReport() take a query
// function that answers a registry entry with a map or with nothing; the tests supply one that
// reads a property-list fixture, or short lambdas, and some also log what was asked. The parsing
// functions behind them are called directly with handmade maps, often in tables where each row
// shows one rule. A value that is missing, of the wrong type or out of range is expected to come
// out as absent, not as zero.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Fixes the type to a 64-bit integer; a plain literal would make the variant hold an int.
QVariant ll(qint64 value)
{
    return QVariant(value);
}

// The text serves both as log entry and as key into the fixture, so the fixture's top-level keys
// must start with "class:" or "name:".
QString queryKey(const RegistryEntry &entry)
{
    return (entry.by == RegistryEntry::By::Class ? s("class:") : s("name:")) + entry.value;
}

// A phone's relay answers, read from a property-list fixture through the
// same bridge the device session uses; every query is recorded in order.
struct FixturePhone
{
    // Whatever does not convert to a map leaves the replies empty, so a test should check them
    // before it relies on them.
    explicit FixturePhone(const QString &fixture)
    {
        const QByteArray xml = QivoTest::fixtureBytes(fixture);
        plist_t node = nullptr;
        plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &node);
        // Frees the parsed tree when the constructor ends, after it has been converted.
        std::unique_ptr<void, void (*)(plist_t)> owned(node, plist_free);
        replies = plistToFoundation(node).value_or(QVariant()).toMap();
    }

    // The function returned refers to this object, which has to outlive it.
    RegistryQuery query()
    {
        return [this](const RegistryEntry &entry) -> std::optional<QVariantMap> {
            // Logged before the lookup, so that entries the phone does not answer show up as well.
            asked.append(queryKey(entry));
            const auto reply = replies.constFind(queryKey(entry));
            if (reply == replies.constEnd())
                return std::nullopt;
            // Takes the same step from reply to entry that the last test checks, so an empty entry
            // counts as no answer here too.
            return registryEntryFromReply(*reply);
        };
    }

    QVariantMap replies;
    QStringList asked;
};

// The text in "other" goes with Kind::Other, which carries the name of a camera that has no kind
// of its own.
HardwareReport::Component component(const char *id, Kind kind, const char *serial, const char *other = "")
{
    return { s(id), { kind, s(other) }, s(serial) };
}

} // namespace

TEST(HardwareReport, ReadsEveryPartOfAPhoneInQueryOrder)
{
    FixturePhone phone(s("Device/hardware-replies.plist"));
    // An unreadable fixture would otherwise look like a phone that answers nothing.
    ASSERT_FALSE(phone.replies.isEmpty());
    const std::optional<HardwareReport> report = buildHardwareReport(phone.query());
    ASSERT_TRUE(report.has_value());

    // The camera classes are asked from the highest number down, and the search ends at H16 here.
    // With no answer at all, nine of them are tried, as the next test counts.
    EXPECT_EQ(phone.asked,
        (QStringList { s("class:AppleSmartBattery"), s("name:AppleSmartBatteryPack"), s("class:AppleBatteryAuth"),
            s("class:AppleH17CamIn"), s("class:AppleH16CamIn"), s("name:product"), s("class:IOMobileFramebuffer"),
            s("class:IONVMeController") }));

    HardwareReport::Battery battery;
    // The battery's serial keeps its outer spaces, whereas the serials of the components go
    // through normalizedSerial(), which strips them.
    battery.serial = s(" F8Y1234 ");
    battery.cycleCount = 412;
    battery.designCapacity = 3000;
    battery.fullChargeCapacity = 2500;
    battery.maximumCapacityPercent = 83;
    battery.temperatureCelsius = -10.0;
    battery.voltageMillivolts = 4012;
    battery.currentMilliamps = -500;
    battery.charger = HardwareReport::Charger { 20, false, false, 15400 };
    // In order: highest, lowest and average temperature, then operating time, which is absent
    // here. The other three stand although one is missing.
    battery.lifetime = HardwareReport::Lifetime { 45.2, -5.0, 24, std::nullopt };
    battery.portAttachCount = 1234;
    EXPECT_EQ(report->battery, battery);
    EXPECT_EQ(report->batteryAuthenticity, HardwareReport::Check::Passed);

    // The cameras come first, in text order of their keys, followed by the display and the light
    // sensor. A camera without a known kind keeps its name, here "Lidar".
    EXPECT_EQ(report->components,
        (QList<HardwareReport::Component> {
            component("camera.Back", Kind::RearCamera, "B4CK"),
            component("camera.BackTele", Kind::TelephotoCamera, "DN8123456ABCD-EF"),
            component("camera.Front", Kind::FrontCamera, "F0N2"),
            component("camera.Lidar", Kind::Other, "L1D", "Lidar"),
            component("display.panel", Kind::Display, "P3"),
            component("sensor.ambientLight", Kind::AmbientLightSensor, "ALS-77"),
        }));
    EXPECT_EQ(report->display, (HardwareReport::Display { true, 1179, 2556, 120, s("P3") }));
    EXPECT_EQ(report->storageModel, s("APPLE SSD AP0256Z"));
}

TEST(HardwareReport, NoAnsweredQueryIsNoReport)
{
    int asked = 0;
    const RegistryQuery silent = [&asked](const RegistryEntry &) -> std::optional<QVariantMap> {
        ++asked;
        return std::nullopt;
    };
    EXPECT_EQ(buildHardwareReport(silent), std::nullopt);
    // One query for the battery, one for its authenticity, nine for camera classes and three for
    // product, framebuffer and storage. The battery pack is not asked for when the battery itself
    // gives no answer.
    EXPECT_EQ(asked, 1 + 1 + 9 + 3) << "every query is still tried once";
    // A query that holds no function at all is accepted and gives no report.
    EXPECT_EQ(buildHardwareReport(RegistryQuery {}), std::nullopt);

    const RegistryQuery empties = [](const RegistryEntry &) { return std::optional<QVariantMap>(QVariantMap {}); };
    EXPECT_EQ(buildHardwareReport(empties), std::nullopt) << "an empty reply is not an answer";

    // One answer is enough for a report of a phone that lacks the rest.
    const RegistryQuery storageOnly = [](const RegistryEntry &entry) -> std::optional<QVariantMap> {
        // Compares the way of lookup as well as the name, so an entry asked for by name would not
        // match.
        if (entry == RegistryEntry::entryClass(s("IONVMeController")))
            return QVariantMap { { s("Model Number"), s("X") } };
        return std::nullopt;
    };
    const auto report = buildHardwareReport(storageOnly);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->battery, std::nullopt);
    // Authenticity is not optional like the other parts; without an answer it has this value of
    // its own.
    EXPECT_EQ(report->batteryAuthenticity, HardwareReport::Check::NotChecked);
    EXPECT_TRUE(report->components.isEmpty());
    EXPECT_EQ(report->display, std::nullopt);
    EXPECT_EQ(report->storageModel, s("X"));
}

TEST(HardwareReport, BatteryReportReadsOnlyTheBatteryEntries)
{
    QStringList asked;
    // Holds just a temperature and one lifetime value, the two things the pack would otherwise be
    // asked for.
    const QVariantMap smart { { s("Temperature"), ll(2500) },
        { s("BatteryData"),
            QVariantMap { { s("LifetimeData"), QVariantMap { { s("AverageTemperature"), ll(30) } } } } } };
    const RegistryQuery query = [&](const RegistryEntry &entry) -> std::optional<QVariantMap> {
        asked.append(queryKey(entry));
        if (entry == RegistryEntry::entryClass(s("AppleSmartBattery")))
            return smart;
        return std::nullopt;
    };
    const auto battery = readBatteryReport(query);
    ASSERT_TRUE(battery.has_value());
    EXPECT_EQ(asked, QStringList { s("class:AppleSmartBattery") }) << "temperature and lifetime known: no pack query";
    // The phone gives hundredths of a degree: 2500 is 25.0.
    EXPECT_EQ(battery->temperatureCelsius, 25.0);
    // The average is in whole degrees, so 30 stays 30. The highest and lowest values are in
    // tenths, as the "lifetime ranges" row further down shows.
    EXPECT_EQ(battery->lifetime, (HardwareReport::Lifetime { std::nullopt, std::nullopt, 30, std::nullopt }));

    // The log is shared by both queries, so it has to be emptied before the second one.
    asked.clear();
    EXPECT_EQ(readBatteryReport([&](const RegistryEntry &entry) {
        asked.append(queryKey(entry));
        return std::optional<QVariantMap>();
    }),
        std::nullopt);
    EXPECT_EQ(asked, QStringList { s("class:AppleSmartBattery") }) << "no smart battery: nothing more is asked";
}

TEST(HardwareReport, BatteryValues)
{
    // One row calls parseBattery() once: "smart" is the battery's own entry, "packData" the inner
    // data of the pack, and "check" looks only at the fields the row is about.
    struct Case
    {
        const char *name;
        QVariantMap smart;
        QVariantMap packData;
        std::function<void(const HardwareReport::Battery &)> check;
    };
    // Negative currents can arrive as unsigned 64-bit numbers whose bits have to be read as
    // signed. All ones is then -1, and the 0xFFFFFFFFFFFFFC18 of the amperage row, 1000 below 2 to
    // the power of 64, is -1000.
    const QVariant max64 = QVariant(quint64(0xFFFFFFFFFFFFFFFFULL));
    // Limits belong to the valid range: 8000 gives 80.0 degrees and 8001 gives nothing. The rows
    // also fix which source wins when several are present, such as the phone's own percentage over
    // a derived one.
    const Case cases[] = {
        { "80 degrees", { { s("Temperature"), ll(8000) } }, {},
            [](const auto &b) { EXPECT_EQ(b.temperatureCelsius, 80.0); } },
        { "above 80 degrees", { { s("Temperature"), ll(8001) } }, {},
            [](const auto &b) { EXPECT_EQ(b.temperatureCelsius, std::nullopt); } },
        { "minus 20 degrees", { { s("Temperature"), ll(-2000) } }, {},
            [](const auto &b) { EXPECT_EQ(b.temperatureCelsius, -20.0); } },
        { "pack temperature", {}, { { s("Temperature"), ll(3100) } },
            [](const auto &b) { EXPECT_EQ(b.temperatureCelsius, 31.0); } },
        { "percent derived from nominal and design",
            { { s("NominalChargeCapacity"), ll(2500) },
                { s("BatteryData"), QVariantMap { { s("DesignCapacity"), ll(3000) } } } },
            {},
            [](const auto &b) {
                // 2500 of 3000 is 83.3 percent, given as 83. The two numbers come from different
                // dictionaries, so each value is looked up in both.
                EXPECT_EQ(b.maximumCapacityPercent, 83);
                EXPECT_EQ(b.fullChargeCapacity, 2500);
            } },
        { "full charge capacity derives no percent",
            { { s("FullChargeCapacity"), ll(2500) }, { s("DesignCapacity"), ll(3000) } }, {},
            [](const auto &b) {
                // The capacities are the same as in the row before, but only the nominal one may
                // be used for a percentage; this one just fills the capacity.
                EXPECT_EQ(b.maximumCapacityPercent, std::nullopt);
                EXPECT_EQ(b.fullChargeCapacity, 2500);
            } },
        { "raw capacity last", { { s("AppleRawMaxCapacity"), ll(2400) } }, {},
            [](const auto &b) { EXPECT_EQ(b.fullChargeCapacity, 2400); } },
        { "phone's own percent wins",
            { { s("NominalChargeCapacity"), ll(2500) }, { s("DesignCapacity"), ll(3000) },
                { s("BatteryData"), QVariantMap { { s("MaximumCapacityPercent"), ll(88) } } } },
            {}, [](const auto &b) { EXPECT_EQ(b.maximumCapacityPercent, 88); } },
        { "non-integer falls through to the other dictionary",
            { { s("DesignCapacity"), ll(3100) },
                { s("BatteryData"), QVariantMap { { s("DesignCapacity"), s("3000") } } } },
            {}, [](const auto &b) { EXPECT_EQ(b.designCapacity, 3100); } },
        { "charger with zero watts",
            { { s("ExternalConnected"), true },
                { s("AdapterDetails"), QVariantMap { { s("Watts"), ll(0) }, { s("IsWireless"), true } } } },
            {},
            [](const auto &b) {
                // The assertion returns from this lambda only, which keeps the next lines from
                // reading an absent charger.
                ASSERT_TRUE(b.charger.has_value());
                // Zero watts means that the power is unknown. The charger is still there, because
                // the connected flag alone decides that.
                EXPECT_EQ(b.charger->watts, std::nullopt);
                EXPECT_TRUE(b.charger->isWireless);
                // The map has no charging flag, so the answer is unknown and not false.
                EXPECT_EQ(b.charger->isCharging, std::nullopt);
            } },
        { "no charger while disconnected",
            { { s("ExternalConnected"), false }, { s("AdapterDetails"), QVariantMap { { s("Watts"), ll(20) } } } }, {},
            [](const auto &b) { EXPECT_EQ(b.charger, std::nullopt); } },
        { "connected flag must be a boolean", { { s("ExternalConnected"), ll(1) } }, {},
            [](const auto &b) { EXPECT_EQ(b.charger, std::nullopt); } },
        { "bare charger", { { s("ExternalConnected"), true } }, {},
            [](const auto &b) { EXPECT_EQ(b.charger, (HardwareReport::Charger {})); } },
        { "input power range",
            { { s("ExternalConnected"), true },
                { s("PowerTelemetryData"), QVariantMap { { s("SystemPowerIn"), ll(240001) } } } },
            {}, [](const auto &b) { EXPECT_EQ(b.charger->inputMilliwatts, std::nullopt); } },
        { "voltage falls back to raw, then range", { { s("AppleRawBatteryVoltage"), ll(2400) } }, {},
            [](const auto &b) { EXPECT_EQ(b.voltageMillivolts, std::nullopt); } },
        { "amperage fallback keeps its sign", { { s("Amperage"), QVariant(quint64(0xFFFFFFFFFFFFFC18ULL)) } }, {},
            [](const auto &b) { EXPECT_EQ(b.currentMilliamps, -1000); } },
        { "current beyond 10 A", { { s("InstantAmperage"), ll(-10001) } }, {},
            [](const auto &b) { EXPECT_EQ(b.currentMilliamps, std::nullopt); } },
        { "all ones is -1, not a huge number", { { s("InstantAmperage"), max64 } }, {},
            [](const auto &b) { EXPECT_EQ(b.currentMilliamps, -1); } },
        { "empty serial", { { s("Serial"), s("") } }, {}, [](const auto &b) { EXPECT_EQ(b.serial, std::nullopt); } },
        { "port list of one non-dictionary",
            { { s("PortControllerInfo"),
                QVariantList { QVariantMap { { s("PortControllerAttachCount"), ll(3) } }, ll(1) } } },
            {}, [](const auto &b) { EXPECT_EQ(b.portAttachCount, std::nullopt); } },
        { "attach count range",
            { { s("PortControllerInfo"),
                QVariantList { QVariantMap { { s("PortControllerAttachCount"), ll(1000001) } } } } },
            {}, [](const auto &b) { EXPECT_EQ(b.portAttachCount, std::nullopt); } },
        { "lifetime of nothing valid is absent",
            { { s("BatteryData"),
                QVariantMap { { s("LifetimeData"), QVariantMap { { s("TotalOperatingTime"), ll(0) } } } } } },
            {}, [](const auto &b) { EXPECT_EQ(b.lifetime, std::nullopt); } },
        { "lifetime ranges",
            { { s("BatteryData"),
                QVariantMap { { s("LifetimeData"),
                    QVariantMap { { s("MaximumTemperature"), ll(901) }, { s("MinimumTemperature"), ll(-400) },
                        { s("AverageTemperature"), ll(-21) }, { s("TotalOperatingTime"), ll(199999) } } } } } },
            {},
            [](const auto &b) {
                // 901 tenths is 90.1 degrees and too high, -400 is accepted as -40.0, an average
                // of -21 is too low, and 199999 still fits. Each value is dropped on its own,
                // without taking the others along.
                EXPECT_EQ(b.lifetime, (HardwareReport::Lifetime { std::nullopt, -40.0, std::nullopt, 199999 }));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty packData stands for a phone with no pack answer at all. Otherwise the values
        // are wrapped in "BatteryData", where the parser looks for them.
        const std::optional<QVariantMap> pack
            = c.packData.isEmpty() ? std::nullopt : std::optional(QVariantMap { { s("BatteryData"), c.packData } });
        c.check(parseBattery(c.smart, pack));
    }
}

TEST(HardwareReport, BatteryAuthenticity)
{
    using Check = HardwareReport::Check;
    struct Case
    {
        const char *name;
        QVariantMap auth;
        Check expected;
    };
    // An error other than zero, even a negative one, outweighs a passed check, and so does a check
    // that is switched off. After that, a key qualifies when it has "pass" together with "trust"
    // or "auth", but neither "count" nor "bypass"; 1 means passed, 0 failed, and other values are
    // skipped. With aAuthPass at 0 and bAuthPass at 1, the first in text order decides: failed.
    const Case cases[] = {
        { "communication error wins", { { s("CommunicationError"), ll(1) }, { s("TrustPassed"), ll(1) } },
            Check::Failed },
        { "co-processor error", { { s("CoProcError"), ll(-3) } }, Check::Failed },
        { "check switched off", { { s("TrustedBatteryEnabled"), ll(0) }, { s("TrustPassed"), ll(1) } },
            Check::NotChecked },
        { "pass and trust", { { s("TrustedBatteryEnabled"), ll(1) }, { s("BatteryTrustPass"), ll(1) } },
            Check::Passed },
        { "pass, trust and count does not qualify", { { s("TrustPassCount"), ll(1) } }, Check::NotChecked },
        { "pass and auth holding 0", { { s("AuthPassed"), ll(0) } }, Check::Failed },
        { "other values are passed over", { { s("AuthPassed"), ll(7) }, { s("TrustPassed"), ll(1) } }, Check::Passed },
        { "first qualifying key in text order decides", { { s("bAuthPass"), ll(1) }, { s("aAuthPass"), ll(0) } },
            Check::Failed },
        { "bypass is excluded", { { s("AuthPassBypass"), ll(1) } }, Check::NotChecked },
        { "nothing deciding", { { s("Other"), ll(1) } }, Check::NotChecked },
        { "a text error is passed over", { { s("CommunicationError"), s("x") }, { s("AuthPassed"), ll(1) } },
            Check::Passed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readBatteryAuthenticity(c.auth), c.expected);
    }
}

TEST(HardwareReport, SerialsAndCameraKeys)
{
    struct Case
    {
        const char *name;
        QVariant value;
        std::optional<QString> expected;
    };
    // The byte arrays are given with their length, since the NULs at the end belong to the data.
    // Spaces, NULs and hyphens are stripped at both ends only, so "-AB-12-" becomes "AB-12". A
    // byte outside ASCII rejects the whole serial; it is not just left out.
    const Case cases[] = {
        { "data with trailing NULs", QVariant(QByteArray("C7X123\0\0", 8)), s("C7X123") },
        { "only spaces and NULs", QVariant(QByteArray("  \0\0", 4)), std::nullopt },
        { "hyphen inside stays", s("-AB-12-"), s("AB-12") },
        { "non-ASCII data", QVariant(QByteArray("\xC3\xA9X", 3)), std::nullopt },
        { "a number is no serial", ll(42), std::nullopt },
        { "missing", QVariant(), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizedSerial(c.value), c.expected);
    }

    // The id is formed from what stands before "CameraModuleSerialNumString" in the key. For the
    // first key nothing is left, which gives the bare id "camera." and an empty name.
    const auto cameras = readCameraComponents(
        { { s("CameraModuleSerialNumString"), s("S1") }, { s("FrontIRCameraModuleSerialNumString"), s("S2") },
            { s("BackSuperWideCameraModuleSerialNumString"), s("S3") } });
    // The order follows the keys and not the ids: "Back...", "Camera...", "Front...". Sorted by
    // id, the bare "camera." would come first.
    EXPECT_EQ(cameras,
        (QList<HardwareReport::Component> {
            component("camera.BackSuperWide", Kind::UltraWideCamera, "S3"),
            component("camera.", Kind::Other, "S1", ""),
            component("camera.FrontIR", Kind::FaceIDCamera, "S2"),
        }));
    EXPECT_EQ(productComponents({ { s("coverglass-serial-number"), s("CG1") } }),
        QList<HardwareReport::Component> { component("display.coverGlass", Kind::CoverGlass, "CG1") });
}

TEST(HardwareReport, CamerasOfTwoClassesAreNeverMixed)
{
    // Two camera classes would answer here, each with a different camera. H14 is asked before H13
    // and ends the search, so the front camera of H13 must not appear in the report.
    const RegistryQuery query = [](const RegistryEntry &entry) -> std::optional<QVariantMap> {
        if (entry.value == s("AppleH14CamIn"))
            return QVariantMap { { s("BackCameraModuleSerialNumString"), s("H14") } };
        if (entry.value == s("AppleH13CamIn"))
            return QVariantMap { { s("FrontCameraModuleSerialNumString"), s("H13") } };
        return std::nullopt;
    };
    const auto report = buildHardwareReport(query);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(
        report->components, QList<HardwareReport::Component> { component("camera.Back", Kind::RearCamera, "H14") });
}

TEST(HardwareReport, Display)
{
    // Builds one timing element. Without a rate the key is left out entirely, which is not the
    // same as a rate of zero.
    const auto timing = [](qint64 h, qint64 v, std::optional<qint64> syncRate) {
        QVariantMap vertical { { s("Active"), ll(v) } };
        if (syncRate)
            vertical.insert(s("SyncRate"), ll(*syncRate));
        return QVariant(QVariantMap { { s("HorizontalAttributes"), QVariantMap { { s("Active"), ll(h) } } },
            { s("VerticalAttributes"), vertical } });
    };
    const auto framebuffer = [](QVariantList elements) { return QVariantMap { { s("TimingElements"), elements } }; };
    struct Case
    {
        const char *name;
        QVariantMap product;
        QVariantMap framebuffer;
        // The fields in order: OLED, shorter side, longer side, refresh rate, gamut.
        std::optional<HardwareReport::Display> expected;
    };
    using D = HardwareReport::Display;
    // The rate has 16 fraction bits, so 120 Hz is 120 * 65536, and 59 * 65536 + 32768 is 59.5,
    // rounded to 60. Rates count from 24 Hz up, and sizes of 0 are ignored. The shorter side is
    // given first, so 2556 by 1179 comes out as 1179 by 2556, and the first element with a size
    // wins over later ones. The largest 64-bit number has to end as no rate, not as an overflowed
    // one.
    const Case cases[] = {
        { "nothing known", { { s("other"), ll(1) } }, {}, std::nullopt },
        { "120 Hz", {}, framebuffer({ timing(1179, 2556, 120 * 65536) }), D { {}, 1179, 2556, 120, {} } },
        { "24 Hz counts", {}, framebuffer({ timing(0, 0, 24 * 65536) }), D { {}, {}, {}, 24, {} } },
        { "23 Hz does not", {}, framebuffer({ timing(0, 0, 23 * 65536) }), std::nullopt },
        { "half a hertz rounds up", {}, framebuffer({ timing(0, 0, 59 * 65536 + 32768) }), D { {}, {}, {}, 60, {} } },
        { "a huge rate is dropped", {}, framebuffer({ timing(0, 0, std::numeric_limits<qint64>::max()) }),
            std::nullopt },
        { "first dimensions stay", {}, framebuffer({ timing(2556, 1179, {}), timing(10, 20, {}) }),
            D { {}, 1179, 2556, {}, {} } },
        { "an element that is not a dictionary voids the list", {}, framebuffer({ timing(1179, 2556, {}), ll(3) }),
            std::nullopt },
        { "OLED off", { { s("oled-display"), QVariant(QByteArray("\0\0\0\0", 4)) } }, {}, D { false, {}, {}, {}, {} } },
        { "OLED as a number", { { s("oled-display"), ll(1) } }, {}, D { true, {}, {}, {}, {} } },
        { "gamut", { { s("artwork-display-gamut"), QVariant(QByteArray("P3\0", 3)) } }, {},
            D { {}, {}, {}, {}, s("P3") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole optional also proves that the fields a row does not mention stay
        // absent, and that a display without any known field is no display.
        EXPECT_EQ(readDisplay(c.product, c.framebuffer), c.expected);
    }
}

TEST(HardwareReport, StorageModelAndReplies)
{
    // Spaces and tabs are trimmed at both ends.
    EXPECT_EQ(storageModel({ { s("Model Number"), s("  AP0512 \t") } }), s("AP0512"));
    // Trimming stops at the line break, so the two spaces in front of it stay as well.
    EXPECT_EQ(storageModel({ { s("Model Number"), s("AP0512  \n") } }), s("AP0512  \n"))
        << "line breaks are not trimmed";
    // A name of spaces only is no name, so nothing is reported instead of an empty text.
    EXPECT_EQ(storageModel({ { s("Model Number"), s("   ") } }), std::nullopt);
    EXPECT_EQ(storageModel({ { s("Model Number"), ll(5) } }), std::nullopt);

    const QVariantMap inner { { s("a"), ll(1) } };
    // The entry may come wrapped in "IORegistry" next to a status; then only the inner map is
    // returned.
    EXPECT_EQ(
        registryEntryFromReply(QVariant(QVariantMap { { s("IORegistry"), inner }, { s("Status"), s("Success") } })),
        inner);
    // A reply without that wrapper is taken as the entry itself.
    EXPECT_EQ(registryEntryFromReply(QVariant(inner)), inner);
    // An empty entry inside the wrapper gives nothing; the outer map is not used in its place.
    EXPECT_EQ(registryEntryFromReply(QVariant(QVariantMap { { s("IORegistry"), QVariantMap {} } })), std::nullopt);
    // A reply that is not a dictionary, or no reply at all, counts as unanswered.
    EXPECT_EQ(registryEntryFromReply(QVariant(QVariantList {})), std::nullopt);
    EXPECT_EQ(registryEntryFromReply(std::nullopt), std::nullopt);
}
