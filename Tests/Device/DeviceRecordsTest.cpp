// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceState.h"
#include "Device/LockdownRecords.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace Qivo;

namespace {

// Pins down how loosely typed lockdown dictionaries become typed device records. The tests build
// variant maps by hand, run them through the conversion functions and compare the resulting
// fields, covering device info, profile, battery, storage and watch count. The common rule is that
// a missing or mistyped value turns into empty text or none instead of a guess, and that none
// stays distinct from false, zero and an empty list. Later tests check the derived figures, such
// as capacity percent and storage breakdown, and the equality of the records themselves.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Fixes the variant's type to a 64-bit integer. A bare literal such as 7 would be stored as an
// int, a different variant type.
QVariant ll(qint64 value)
{
    return QVariant(value);
}

// Built explicitly in UTC, so the expected dates do not depend on the time zone of the machine
// that runs the tests.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int sec = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, sec), QTimeZone::utc());
}

// A root dictionary with well-typed values. It has no MEID, no proximity setting and no language,
// which lets the first test check that absent keys give none next to fields that are filled.
QVariantMap fullRoot()
{
    return {
        { s("DeviceName"), s("Ada's phone") },
        { s("ProductType"), s("iPhone15,2") },
        { s("ModelNumber"), s("MQ0G3") },
        { s("ProductVersion"), s("17.2") },
        { s("BuildVersion"), s("21C62") },
        { s("SerialNumber"), s("F2LXK0ABCD") },
        { s("InternationalMobileEquipmentIdentity"), s("356789012345678") },
        { s("WiFiAddress"), s("aa:bb:cc:dd:ee:ff") },
        { s("RegionInfo"), s("LL/A") },
        { s("DeviceEnclosureColor"), s("1") },
        { s("ActivationState"), s("Activated") },
        { s("UniqueChipID"), ll(0x1A2B3C) },
        { s("ChipID"), ll(0x8120) },
        { s("HardwareModel"), s("D73AP") },
        { s("PasswordProtected"), true },
        { s("Uses24HourClock"), false },
        { s("SIMStatus"), s("kCTSIMSupportSIMStatusReady") },
        { s("PhoneNumber"), s("+1 555 0100") },
        { s("CarrierBundleInfoArray"),
            QVariantList {
                QVariantMap { { s("MCC"), s("310") }, { s("MNC"), s("260") }, { s("CFBundleVersion"), s("55.0") } } } },
    };
}

} // namespace

TEST(DeviceInfoFromLockdown, TakesEveryFieldOfTheRootDictionary)
{
    // Counts calls of the fallback reader passed as the third argument. The reader is meant for a
    // root dictionary without the enclosure colour, so here it must not run at all.
    int enclosureReads = 0;
    const DeviceInfo info = LockdownRecords::deviceInfo(fullRoot(), s("00008120-0001"), [&] {
        ++enclosureReads;
        return std::optional<QString>();
    });
    EXPECT_EQ(enclosureReads, 0) << "the root dictionary already held the enclosure colour";
    EXPECT_EQ(info.udid, s("00008120-0001"));
    EXPECT_EQ(info.name, s("Ada's phone"));
    EXPECT_EQ(info.model, s("iPhone15,2"));
    // Both fields are filled from the one ProductType key.
    EXPECT_EQ(info.productType, info.model);
    EXPECT_EQ(info.buildVersion, s("21C62"));
    EXPECT_EQ(info.imei, s("356789012345678"));
    EXPECT_EQ(info.meid, std::nullopt);
    EXPECT_EQ(info.deviceEnclosureColor, s("1"));
    // The chip ID becomes 16 upper-case hex digits, padded with zeros: 0x1A2B3C has six digits, so
    // ten zeros go in front.
    EXPECT_EQ(info.ecid, s("00000000001A2B3C"));
    EXPECT_EQ(info.chipID, s("0x8120"));
    EXPECT_EQ(info.isPasswordProtected, true);
    EXPECT_EQ(info.useRawDeviceProximityAutoLock, std::nullopt);
    EXPECT_EQ(info.profile.uses24HourClock, false);
    EXPECT_EQ(info.profile.phoneNumber, s("+1 555 0100"));
    EXPECT_EQ(info.profile.carrierMCC, s("310"));
    EXPECT_EQ(info.profile.carrierMNC, s("260"));
    EXPECT_EQ(info.profile.carrierSettingsVersion, s("55.0"));
    EXPECT_EQ(info.profile.language, std::nullopt) << "domain fields are not in the root dictionary";
}

TEST(DeviceInfoFromLockdown, MissingOrMistypedValuesAreEmptyTextOrNone)
{
    // A number is not turned into text, so the name must not become "7", and the text "yes" does
    // not count as true. Required text fields fall back to an empty string, optional ones to none.
    QVariantMap root { { s("DeviceName"), ll(7) }, { s("PasswordProtected"), s("yes") }, { s("PhoneNumber"), s("") },
        { s("CarrierBundleInfoArray"), QVariantList {} } };
    int enclosureReads = 0;
    const DeviceInfo info = LockdownRecords::deviceInfo(root, s("u"), [&] {
        ++enclosureReads;
        return std::optional<QString>(s("2"));
    });
    EXPECT_EQ(info.name, QString());
    EXPECT_EQ(info.model, QString());
    EXPECT_EQ(info.modelNumber, QString());
    EXPECT_EQ(info.iosVersion, QString());
    EXPECT_EQ(info.serialNumber, QString());
    EXPECT_EQ(info.isPasswordProtected, std::nullopt);
    EXPECT_EQ(info.profile.phoneNumber, std::nullopt);
    EXPECT_EQ(info.profile.carrierMCC, std::nullopt);
    EXPECT_EQ(info.profile.carrierMNC, std::nullopt);
    EXPECT_EQ(info.profile.carrierSettingsVersion, std::nullopt);
    // One call, no more: the reader stands for a second read from the phone.
    EXPECT_EQ(enclosureReads, 1);
    EXPECT_EQ(info.deviceEnclosureColor, s("2")) << "the second read fills a missing enclosure colour";

    // A carrier list that is not a list of dictionaries gives no carrier.
    root[s("CarrierBundleInfoArray")] = QVariantList { QVariantMap { { s("MCC"), s("460") } }, s("junk") };
    // The text entry spoils the whole list: the 460 in the dictionary before it is not used
    // either. This call also leaves out the fallback reader, which is optional.
    EXPECT_EQ(LockdownRecords::deviceInfo(root, s("u")).profile.carrierMCC, std::nullopt);
}

TEST(DeviceInfoFromLockdown, FormatsChipIdentifiers)
{
    // One input value with the text expected from each of the two formatters, where none means
    // that the value is refused.
    struct Case
    {
        const char *name;
        QVariant value;
        std::optional<QString> ecid;
        std::optional<QString> chipID;
    };
    // Both formatters write upper-case hex but differ in width. The ECID is padded to 16 digits,
    // while the chip ID has a 0x prefix and at least four digits, so 0xA gives 0x000A and 0x12345
    // keeps its five. The chip ID keeps the low 32 bits: 0xFEDCBA9876543210 becomes 0x76543210. A
    // negative number is read as its unsigned bit pattern, so -1 is all F. A real is accepted if
    // it is whole, as 4096.0 is 0x1000.
    const Case cases[] = {
        { "small number", ll(0xA), s("000000000000000A"), s("0x000A") },
        { "five digits", ll(0x12345), s("0000000000012345"), s("0x12345") },
        { "unsigned above the signed range", QVariant(quint64(0xFEDCBA9876543210ULL)), s("FEDCBA9876543210"),
            s("0x76543210") },
        { "negative signed", ll(-1), s("FFFFFFFFFFFFFFFF"), s("0xFFFFFFFF") },
        { "whole real", QVariant(4096.0), s("0000000000001000"), s("0x1000") },
        { "text taken unchanged", s("abc"), s("abc"), s("abc") },
        { "real with fraction", QVariant(1.5), std::nullopt, std::nullopt },
        { "data", QVariant(QByteArray("\x01", 1)), std::nullopt, std::nullopt },
        { "missing", QVariant(), std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LockdownRecords::ecidText(c.value), c.ecid);
        EXPECT_EQ(LockdownRecords::chipIDText(c.value), c.chipID);
    }
}

TEST(DeviceProfileFromDomains, ReadsBackupSetupAndSyncDomains)
{
    // One profile collects the results of several domains. Each call below fills its own fields
    // and must leave those set by the earlier calls alone, which is why the checks come after all
    // four.
    DeviceProfile profile;
    LockdownRecords::applyInternational(profile, { { s("Language"), s("de") } });
    // Dates in this domain are given as seconds since the start of 2001 in UTC.
    LockdownRecords::applyBackup(profile,
        { { s("CloudBackupEnabled"), true }, { s("WillEncrypt"), false }, { s("LastCloudBackupDate"), ll(725000000) },
            { s("LastiTunesBackupDate"), ll(0) } });
    profile.applySetup({ { s("SSDeviceType"), QVariantMap { { s("hardwareModel"), s("D63AP") } } },
        { s("SetupLastExit"), utc(2024, 5, 1, 12) } });
    // A class counts as synced when its Sources list contains iCloud. Contacts qualifies with
    // Local beside it, Calendars has Local alone, and Bookmarks fails because its Sources is a
    // text and not a list.
    LockdownRecords::applyDataSync(profile,
        { { s("Contacts"), QVariantMap { { s("Sources"), QVariantList { s("iCloud"), s("Local") } } } },
            { s("Calendars"), QVariantMap { { s("Sources"), QVariantList { s("Local") } } } },
            { s("Notes"), QVariantMap { { s("Sources"), QVariantList { s("iCloud") } } } },
            { s("Bookmarks"), QVariantMap { { s("Sources"), s("iCloud") } } } });

    EXPECT_EQ(profile.language, s("de"));
    EXPECT_EQ(profile.cloudBackupEnabled, true);
    EXPECT_EQ(profile.backupEncrypted, false);
    // 725000000 seconds are 8391 whole days and 17600 seconds. Counted from 1 January 2001 that is
    // 23 December 2023, and 17600 seconds are 4:53:20.
    EXPECT_EQ(profile.lastCloudBackup, utc(2023, 12, 23, 4, 53, 20));
    EXPECT_EQ(profile.lastComputerBackup, std::nullopt) << "a count of 0 seconds is no date";
    EXPECT_EQ(profile.migratedFromBoard, s("D63AP"));
    EXPECT_EQ(profile.lastSetup, utc(2024, 5, 1, 12));
    EXPECT_EQ(profile.iCloudSyncedData, (QList<SyncedDataClass> { SyncedDataClass::Contacts, SyncedDataClass::Notes }));

    // An empty board clears the earlier one; a date given as a number is not a date value here.
    profile.applySetup({ { s("SSDeviceType"), QVariantMap { { s("hardwareModel"), s("") } } },
        { s("SetupLastExit"), ll(725000000) } });
    EXPECT_EQ(profile.migratedFromBoard, std::nullopt);
    EXPECT_EQ(profile.lastSetup, std::nullopt);

    // Applying the domain again replaces the earlier list instead of adding to it, so Contacts and
    // Notes must be gone.
    LockdownRecords::applyDataSync(
        profile, { { s("Contacts"), QVariantMap { { s("Sources"), QVariantList { s("Local") } } } } });
    ASSERT_TRUE(profile.iCloudSyncedData.has_value()) << "a readable domain gives a list, even an empty one";
    EXPECT_TRUE(profile.iCloudSyncedData->isEmpty());
    // A profile that has not seen the domain holds none, so "not read" can be told from "nothing
    // synced".
    EXPECT_EQ(DeviceProfile().iCloudSyncedData, std::nullopt);
}

TEST(SyncedDataClass, RawValuesBothWays)
{
    // Going through every class ensures that a newly listed one can be turned into text and back.
    for (SyncedDataClass dataClass : allSyncedDataClasses)
        EXPECT_EQ(syncedDataClassFromRaw(rawValue(dataClass)), dataClass);
    // The order of the list is fixed as well, not just its contents.
    EXPECT_EQ(rawValue(allSyncedDataClasses[1]), s("Calendars"));
    // Matching is case sensitive, and an unknown text gives none.
    EXPECT_EQ(syncedDataClassFromRaw(s("contacts")), std::nullopt);
    EXPECT_EQ(syncedDataClassFromRaw(s("Reminders")), std::nullopt);
}

TEST(BatteryFromLockdown, RequiresTheChargeLevelAndCompletesFromTheReport)
{
    // Without a usable charge level there is no battery record at all, even if other values are
    // good. Text and a real with a fraction are not usable: "80" and 80.5 are both refused.
    EXPECT_EQ(
        LockdownRecords::batteryInfo({ { s("CycleCount"), ll(10) }, { s("BatteryIsCharging"), true } }), std::nullopt);
    EXPECT_EQ(LockdownRecords::batteryInfo({ { s("BatteryCurrentCapacity"), s("80") } }), std::nullopt);
    EXPECT_EQ(LockdownRecords::batteryInfo({ { s("BatteryCurrentCapacity"), QVariant(80.5) } }), std::nullopt);

    std::optional<BatteryInfo> battery = LockdownRecords::batteryInfo({ { s("BatteryCurrentCapacity"), ll(80) },
        { s("BatteryIsCharging"), s("true") }, { s("CycleCount"), ll(312) }, { s("DesignCapacity"), ll(3200) } });
    ASSERT_TRUE(battery.has_value());
    EXPECT_EQ(battery->currentCapacity, 80);
    EXPECT_FALSE(battery->isCharging) << "only a boolean counts";
    EXPECT_FALSE(battery->isFullyCharged);
    // The cycle count and the design capacity came from lockdown, which is enough here to do
    // without the report.
    EXPECT_FALSE(LockdownRecords::needsBatteryReport(*battery)) << "complete and not charging";

    // Charging alone calls for the report, because the charging power is taken from its charger
    // entry. A missing cycle count alone calls for it too, as the next step shows.
    battery->isCharging = true;
    EXPECT_TRUE(LockdownRecords::needsBatteryReport(*battery));
    battery->isCharging = false;
    battery->cycleCount.reset();
    EXPECT_TRUE(LockdownRecords::needsBatteryReport(*battery));

    HardwareReport::Battery report;
    report.cycleCount = 400;
    // Differs from the 3200 already in the record, so an overwrite would show up.
    report.designCapacity = 9999;
    report.fullChargeCapacity = 2900;
    report.maximumCapacityPercent = 91;
    LockdownRecords::completeBattery(*battery, report);
    EXPECT_EQ(battery->cycleCount, 400);
    EXPECT_EQ(battery->designCapacity, 3200) << "a lockdown value is kept";
    EXPECT_EQ(battery->nominalChargeCapacity, 2900);
    EXPECT_EQ(battery->maximumCapacityPercent, 91);
    EXPECT_EQ(battery->chargingMilliwatts, std::nullopt) << "no charger in the report";

    report.charger = HardwareReport::Charger {};
    report.charger->inputMilliwatts = 12000;
    // Completing the same record a second time is allowed: chargingMilliwatts was still none, so
    // it takes the charger's 12000.
    LockdownRecords::completeBattery(*battery, report);
    EXPECT_EQ(battery->chargingMilliwatts, 12000);
}

TEST(BatteryInfo, CapacityPercent)
{
    struct Case
    {
        const char *name;
        qint64 charge;
        qint64 design;
        std::optional<qint64> percent;
    };
    const qint64 huge = std::numeric_limits<qint64>::max();
    // The percent is charge over design, rounded: 2900 of 3000 is 96.7 and gives 97. 4500 of 3000
    // is exactly 150 and is accepted, while 5000 of 3000 rounds to 167 and is refused. 1 of 1000
    // is 0.1, which is refused rather than shown as 0. A charge or design of zero gives none. With
    // the largest 64-bit charge, multiplying by 100 in integers would overflow, so the result must
    // be none and not a wrapped number.
    const Case cases[] = {
        { "97 percent", 2900, 3000, 97 },
        { "no charge", 0, 3000, std::nullopt },
        { "no design", 2900, 0, std::nullopt },
        { "167 is out of range", 5000, 3000, std::nullopt },
        { "150 is allowed", 4500, 3000, 150 },
        { "half rounds away from zero", 1005, 2000, 50 },
        { "below 1 percent", 1, 1000, std::nullopt },
        { "huge ratio does not wrap", huge, 1, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BatteryInfo::capacityPercent(c.charge, c.design), c.percent);
    }
}

// Used space is the total minus what is available. In the third case that is 1000 - (300 + 100) =
// 600, and the system share is the total minus the data capacity, 1000 - 900 = 100; it only
// happens to equal the purgeable figure. A data capacity of zero or equal to the total gives no
// system share. The fallback key TotalDataAvailable is taken without purgeable space, so 400 gives
// 600 used and not 500.
TEST(StorageInfo, FromDiskUsage)
{
    struct Case
    {
        const char *name;
        QVariantMap diskUsage;
        std::optional<qint64> purgeable;
        std::optional<qint64> photos;
        std::optional<StorageInfo> expected;
    };
    // Near this limit, available plus purgeable would wrap to a negative number and make the disk
    // look full. The sum has to stop at the limit, which gives 0 used. Available space is also
    // held between 0 and the total: 5000 of 1000 gives 0 used, and -5 gives 1000.
    const qint64 max = std::numeric_limits<qint64>::max();
    const Case cases[] = {
        { "no total", { { s("AmountDataAvailable"), ll(10) } }, {}, {}, std::nullopt },
        { "no available figure", { { s("TotalDiskCapacity"), ll(100) } }, {}, {}, std::nullopt },
        { "available plus purgeable",
            { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), ll(300) },
                { s("TotalDataCapacity"), ll(900) } },
            100, 5, StorageInfo { 1000, 600, 100, 5 } },
        { "negative purgeable ignored", { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), ll(300) } },
            -50, -1, StorageInfo { 1000, 700, std::nullopt, std::nullopt } },
        { "fallback ignores purgeable", { { s("TotalDiskCapacity"), ll(1000) }, { s("TotalDataAvailable"), ll(400) } },
            100, {}, StorageInfo { 1000, 600, std::nullopt, std::nullopt } },
        { "mistyped amount falls back",
            { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), s("300") },
                { s("TotalDataAvailable"), ll(400) } },
            {}, {}, StorageInfo { 1000, 600, std::nullopt, std::nullopt } },
        { "available above total", { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), ll(5000) } }, {},
            {}, StorageInfo { 1000, 0, std::nullopt, std::nullopt } },
        { "negative available", { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), ll(-5) } }, {}, {},
            StorageInfo { 1000, 1000, std::nullopt, std::nullopt } },
        { "sum saturates instead of wrapping",
            { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), ll(max - 1) } }, max, {},
            StorageInfo { 1000, 0, std::nullopt, std::nullopt } },
        { "data capacity equal to total",
            { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), ll(0) },
                { s("TotalDataCapacity"), ll(1000) } },
            {}, {}, StorageInfo { 1000, 1000, std::nullopt, std::nullopt } },
        { "data capacity zero",
            { { s("TotalDiskCapacity"), ll(1000) }, { s("AmountDataAvailable"), ll(0) },
                { s("TotalDataCapacity"), ll(0) } },
            {}, {}, StorageInfo { 1000, 1000, std::nullopt, std::nullopt } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StorageInfo::fromDiskUsage(c.diskUsage, c.purgeable, c.photos), c.expected);
    }
}

// Splits used space in a fixed order of priority: system first, then apps, then photos, and the
// rest is what remains. The expected values are listed as apps, system, rest, photos.
TEST(StorageInfo, Breakdown)
{
    struct Case
    {
        const char *name;
        StorageInfo storage;
        std::optional<qint64> apps;
        std::optional<qint64> photos;
        StorageBreakdown expected;
    };
    // First case: 100 used minus 30 system leaves 70, apps take 50, and photos get 20 of their 40,
    // so the rest is 0. Without an apps figure, photos keep 40 and the rest is 100 - 30 - 40 = 30.
    // A system share of 500 is cut to the 100 used and leaves nothing for the others. Negative
    // inputs count as 0, while a figure that was not given stays none in the result.
    const Case cases[] = {
        { "photos take what apps leave", { 1000, 100, 30, {} }, 50, 40, { 50, 30, 0, 20 } },
        { "no apps", { 1000, 100, 30, {} }, {}, 40, { std::nullopt, 30, 30, 40 } },
        { "negative used", { 1000, -5, 30, {} }, {}, 40, { std::nullopt, 0, 0, 0 } },
        { "negative used with apps", { 1000, -5, {}, {} }, 10, {}, { 0, 0, 0, std::nullopt } },
        { "system larger than used", { 1000, 100, 500, {} }, 10, 10, { 0, 100, 0, 0 } },
        { "negative arguments", { 1000, 100, {}, {} }, -10, -10, { 0, 0, 100, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.storage.breakdown(c.apps, c.photos), c.expected);
    }
}

TEST(PairedWatchCount, CountsPairedWatches)
{
    EXPECT_EQ(LockdownRecords::pairedWatchCount({ { s("PairedDevicesArray"), QVariantList { s("a"), s("b") } } }), 2);
    EXPECT_EQ(LockdownRecords::pairedWatchCount({ { s("PairedDevicesArray"), QVariantList {} } }), 0);
    // This error is an answer in itself, a known count of 0. Another error, or a reply with
    // neither key, leaves the count unknown.
    EXPECT_EQ(LockdownRecords::pairedWatchCount({ { s("Error"), s("NoPairedWatches") } }), 0);
    EXPECT_EQ(LockdownRecords::pairedWatchCount({ { s("Error"), s("Timeout") } }), std::nullopt);
    EXPECT_EQ(LockdownRecords::pairedWatchCount({}), std::nullopt);
}

TEST(DeviceRecords, CompareMemberwise)
{
    ConnectedDevice a;
    a.info = DeviceInfo::placeholder();
    ConnectedDevice b = a;
    EXPECT_EQ(a, b);
    b.wifiConnectionsEnabled = false;
    EXPECT_NE(a, b) << "none and false differ";
    b = a;
    // The difference sits two records deep, so equality has to reach into the nested profile.
    b.info.profile.pairedWatchCount = 0;
    EXPECT_NE(a, b);

    // States are equal when they hold the same alternative with equal contents, so both a
    // different kind and a different device or step make them differ.
    const DeviceState connected = DeviceStates::Connected { a };
    EXPECT_EQ(connected, DeviceState(DeviceStates::Connected { a }));
    EXPECT_NE(connected, DeviceState(DeviceStates::Connected { b }));
    EXPECT_NE(DeviceState(DeviceStates::Pairing { PairingStep::Trust }),
        DeviceState(DeviceStates::Pairing { PairingStep::Unlock }));
    EXPECT_NE(DeviceState(DeviceStates::Disconnected {}), DeviceState(DeviceStates::Pairing { PairingStep::Trust }));
    // The result is a pointer, null for a state without a device, so callers must test it before
    // use.
    ASSERT_NE(connectedDevice(connected), nullptr);
    EXPECT_EQ(connectedDevice(DeviceStates::Disconnected {}), nullptr);

    const PhoneSummary summary { s("u1"), s("Phone"), std::nullopt, true };
    EXPECT_EQ(summary.id(), s("u1"));
    EXPECT_NE(summary, (PhoneSummary { s("u1"), s("Phone"), std::nullopt, false }));
}

TEST(DeviceInfo, PlaceholderIsTheSamplePhone)
{
    const DeviceInfo &sample = DeviceInfo::placeholder();
    // The same address both times: the sample is one shared object returned by reference. Take a
    // copy to change it, as other tests here do.
    EXPECT_EQ(&sample, &DeviceInfo::placeholder());
    EXPECT_TRUE(sample.udid.isEmpty());
    EXPECT_EQ(sample.name, s("iPhone"));
    EXPECT_EQ(sample.productType, s("iPhone17,1"));
    EXPECT_EQ(sample.model, s("iPhone17,1"));
    EXPECT_EQ(sample.deviceEnclosureColor, s("1"));
    EXPECT_EQ(sample.deviceClass, s("iPhone"));
    // Nothing in the profile is filled in, so a sample phone shows no optional facts there.
    EXPECT_EQ(sample.profile, DeviceProfile());
    EXPECT_EQ(sample.isPasswordProtected, std::nullopt);
}
