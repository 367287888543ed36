// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/LockdownRecords.h"

#include "Device/PhoneValues.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PropertyListBridge.h"

namespace Qivo::LockdownRecords {

namespace {

QString key(const char *text)
{
    return QString::fromLatin1(text);
}

// For fields that are plain strings: a missing value and an empty one become the same. The
// optional variant below keeps them apart.
QString textOrEmpty(const QVariantMap &map, const char *name)
{
    return PhoneValues::text(map.value(key(name))).value_or(QString());
}

std::optional<QString> text(const QVariantMap &map, const char *name)
{
    return PhoneValues::text(map.value(key(name)));
}

std::optional<bool> flag(const QVariantMap &map, const char *name)
{
    return PhoneValues::flag(map.value(key(name)));
}

// Unsigned values are taken first because those above the signed 64-bit maximum would not fit the
// signed path. A negative number keeps its bit pattern, so -1 becomes FFFFFFFFFFFFFFFF in
// hexadecimal.
std::optional<quint64> whole64Bits(const QVariant &value)
{
    if (value.typeId() == QMetaType::ULongLong)
        return value.toULongLong();
    if (const std::optional<qint64> signedValue = PhoneValues::wholeNumber(value); signedValue)
        return static_cast<quint64>(*signedValue);
    return std::nullopt;
}

std::optional<QString> numberOrText(const QVariant &value, const std::function<QString(quint64)> &format)
{
    if (value.typeId() == QMetaType::Bool)
        return std::nullopt; // a flag is not a chip identifier
    // Text is passed through exactly as reported; only numbers reach `format`.
    if (const std::optional<QString> asText = PhoneValues::text(value))
        return asText;
    if (const std::optional<quint64> number = whole64Bits(value))
        return format(*number);
    return std::nullopt;
}

void applyRootProfile(DeviceProfile &profile, const QVariantMap &root)
{
    profile.uses24HourClock = flag(root, "Uses24HourClock");
    profile.hardwarePlatform = text(root, "HardwarePlatform");
    profile.firmwareVersion = text(root, "FirmwareVersion");
    profile.simStatus = text(root, "SIMStatus");
    profile.phoneNumber = text(root, "PhoneNumber");
    // An empty number is stored as absent, so a present phone number always has content.
    if (profile.phoneNumber && profile.phoneNumber->isEmpty())
        profile.phoneNumber.reset();
    const std::optional<QVariantList> carriers = PhoneValues::list(root.value(key("CarrierBundleInfoArray")));
    // The carrier fields must stay last in this function: these early returns would skip any field
    // assigned after them.
    if (!carriers || carriers->isEmpty())
        return;
    for (const QVariant &carrier : *carriers) {
        if (!PhoneValues::map(carrier))
            return; // not a list of dictionaries
    }
    // Every element had to be a dictionary, yet only the first carrier is used.
    const QVariantMap first = carriers->first().toMap();
    profile.carrierMCC = text(first, "MCC");
    profile.carrierMNC = text(first, "MNC");
    profile.carrierSettingsVersion = text(first, "CFBundleVersion");
}

} // namespace

std::optional<QString> ecidText(const QVariant &value)
{
    // Padded with zeros to 16 uppercase hexadecimal digits: 6699 becomes "0000000000001A2B".
    return numberOrText(
        value, [](quint64 number) { return QStringLiteral("%1").arg(number, 16, 16, QLatin1Char('0')).toUpper(); });
}

std::optional<QString> chipIDText(const QVariant &value)
{
    return numberOrText(value, [](quint64 number) {
        // Only the low 32 bits are kept. Four digits is a minimum, not a limit: 33056 gives
        // "0x8120", and larger values grow longer. The prefix is joined after the upper-casing, so
        // its "x" stays lower case.
        const quint32 low = static_cast<quint32>(number);
        return QStringLiteral("0x") + QStringLiteral("%1").arg(low, 4, 16, QLatin1Char('0')).toUpper();
    });
}

DeviceInfo deviceInfo(const QVariantMap &root, const QString &udid, const StringRead &enclosureColorRead)
{
    DeviceInfo info;
    info.udid = udid;
    info.name = shownDeviceName(textOrEmpty(root, "DeviceName"));
    info.model = textOrEmpty(root, "ProductType");
    info.modelNumber = textOrEmpty(root, "ModelNumber");
    info.productType = info.model;
    info.iosVersion = textOrEmpty(root, "ProductVersion");
    info.buildVersion = text(root, "BuildVersion");
    info.serialNumber = textOrEmpty(root, "SerialNumber");
    info.imei = text(root, "InternationalMobileEquipmentIdentity");
    info.meid = text(root, "MobileEquipmentIdentifier");
    info.wifiAddress = text(root, "WiFiAddress");
    info.bluetoothAddress = text(root, "BluetoothAddress");
    info.regionInfo = text(root, "RegionInfo");
    info.deviceColor = text(root, "DeviceColor");
    info.deviceEnclosureColor = text(root, "DeviceEnclosureColor");
    // The separate read is made only when the root values lack the colour and a reader was
    // supplied, which avoids a needless request.
    if (!info.deviceEnclosureColor && enclosureColorRead)
        info.deviceEnclosureColor = enclosureColorRead();
    info.artworkDeviceColor = text(root, "ArtworkDeviceColor");
    info.artworkDeviceSubColor = text(root, "ArtworkDeviceSubColor");
    info.activationState = text(root, "ActivationState");
    info.ecid = ecidText(root.value(key("UniqueChipID")));
    info.cpuArchitecture = text(root, "CPUArchitecture");
    info.hardwareModel = text(root, "HardwareModel");
    info.chipID = chipIDText(root.value(key("ChipID")));
    info.basebandVersion = text(root, "BasebandVersion");
    info.timeZone = text(root, "TimeZone");
    info.deviceClass = text(root, "DeviceClass");
    info.isPasswordProtected = flag(root, "PasswordProtected");
    info.useRawDeviceProximityAutoLock = flag(root, "UseRawDeviceProximityAutoLock");
    // The profile part comes from the same root values. The other apply functions fill different
    // profile fields from their own dictionaries, so they can run in any order.
    applyRootProfile(info.profile, root);
    return info;
}

void applyInternational(DeviceProfile &profile, const QVariantMap &international)
{
    profile.language = text(international, "Language");
}

// Each field is assigned outright, so a key missing from `backup` clears an earlier value instead
// of keeping it.
void applyBackup(DeviceProfile &profile, const QVariantMap &backup)
{
    profile.cloudBackupEnabled = flag(backup, "CloudBackupEnabled");
    profile.backupEncrypted = flag(backup, "WillEncrypt");
    profile.lastCloudBackup = plistDate(backup.value(key("LastCloudBackupDate")));
    profile.lastComputerBackup = plistDate(backup.value(key("LastiTunesBackupDate")));
}

void applyDataSync(DeviceProfile &profile, const QVariantMap &dataSync)
{
    profile.iCloudSyncedData = iCloudSyncedClasses(dataSync);
}

std::optional<BatteryInfo> batteryInfo(const QVariantMap &domain)
{
    // The charge level is the one required value: without it there is no battery info, whatever
    // else the domain holds.
    const std::optional<qint64> level = PhoneValues::wholeNumber(domain.value(key("BatteryCurrentCapacity")));
    if (!level)
        return std::nullopt;
    BatteryInfo battery;
    battery.currentCapacity = *level;
    // Missing flags read as false, while the counts and capacities below stay empty when unknown.
    battery.isCharging = flag(domain, "BatteryIsCharging").value_or(false);
    battery.isFullyCharged = flag(domain, "FullyCharged").value_or(false);
    battery.cycleCount = PhoneValues::wholeNumber(domain.value(key("CycleCount")));
    battery.designCapacity = PhoneValues::wholeNumber(domain.value(key("DesignCapacity")));
    battery.nominalChargeCapacity = PhoneValues::wholeNumber(domain.value(key("NominalChargeCapacity")));
    return battery;
}

// A charging battery needs the report even when its counts are complete, because completeBattery
// takes the charging power from there. A missing nominal capacity alone does not ask for it.
bool needsBatteryReport(const BatteryInfo &battery)
{
    return !battery.cycleCount || !battery.designCapacity || battery.isCharging;
}

// Values already read from the lockdown domain win for the cycle count and both capacities; the
// report only fills their gaps.
void completeBattery(BatteryInfo &battery, const HardwareReport::Battery &report)
{
    if (!battery.cycleCount)
        battery.cycleCount = report.cycleCount;
    if (!battery.designCapacity)
        battery.designCapacity = report.designCapacity;
    if (!battery.nominalChargeCapacity)
        battery.nominalChargeCapacity = report.fullChargeCapacity;
    // Unlike the fields above, these two are always overwritten, so a report without a percentage
    // or a charger leaves them empty.
    battery.maximumCapacityPercent = report.maximumCapacityPercent;
    battery.chargingMilliwatts = report.charger ? report.charger->inputMilliwatts : std::nullopt;
}

// Separates no watches from an unknown count: a list gives its size, the "NoPairedWatches" error
// gives 0, and any other reply gives none.
std::optional<qint64> pairedWatchCount(const QVariantMap &reply)
{
    if (const std::optional<QVariantList> watches = PhoneValues::list(reply.value(key("PairedDevicesArray"))))
        return watches->size();
    if (text(reply, "Error") == QStringLiteral("NoPairedWatches"))
        return 0;
    return std::nullopt;
}

} // namespace Qivo::LockdownRecords
