// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/BatteryInfo.h"
#include "Device/DeviceGeometry.h"
#include "Device/DeviceInfo.h"
#include "Device/PhoneValues.h"
#include "Device/StorageInfo.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/LocaleNames.h"
#include "Platform/Text/Localized.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace Qivo {

namespace {

// Turns the loosely typed values a phone reports into typed records and into the texts shown for
// them. Dictionaries go through the PhoneValues helpers, and an entry of the wrong type is treated
// like an absent one. The description methods then read the stored optionals and answer an absent
// one with the missing-value text or with none. Storage takes two steps: fromDiskUsage() builds
// the record, and breakdown() later splits its used bytes into parts.
const QString iCloudSource = QStringLiteral("iCloud");

} // namespace

// These texts serve as dictionary keys, as the accepted input of syncedDataClassFromRaw() and as
// the values QML receives, so changing one changes all three.
QString rawValue(SyncedDataClass dataClass)
{
    switch (dataClass) {
    case SyncedDataClass::Contacts:
        return QStringLiteral("Contacts");
    case SyncedDataClass::Calendars:
        return QStringLiteral("Calendars");
    case SyncedDataClass::Bookmarks:
        return QStringLiteral("Bookmarks");
    case SyncedDataClass::Notes:
        return QStringLiteral("Notes");
    }
    return {};
}

// Compares against rawValue() so the two can't drift apart. The match is case-sensitive: "notes"
// gives none.
std::optional<SyncedDataClass> syncedDataClassFromRaw(const QString &raw)
{
    for (SyncedDataClass dataClass : allSyncedDataClasses) {
        if (rawValue(dataClass) == raw)
            return dataClass;
    }
    return std::nullopt;
}

QList<SyncedDataClass> iCloudSyncedClasses(const QVariantMap &dataSync)
{
    QList<SyncedDataClass> classes;
    for (SyncedDataClass dataClass : allSyncedDataClasses) {
        const std::optional<QVariantMap> entry = PhoneValues::map(dataSync.value(rawValue(dataClass)));
        if (!entry)
            continue;
        const std::optional<QVariantList> sources = PhoneValues::list(entry->value(QStringLiteral("Sources")));
        if (!sources)
            continue;
        // One source that isn't text disqualifies the class, even when "iCloud" is also in the
        // list. An empty list passes here but fails the contains() test.
        const bool allTexts = std::all_of(sources->begin(), sources->end(),
            [](const QVariant &source) { return PhoneValues::text(source).has_value(); });
        if (allTexts && sources->contains(QVariant(iCloudSource)))
            classes.append(dataClass);
    }
    return classes;
}

void DeviceProfile::applySetup(const QVariantMap &setup)
{
    // Reset first, so a board from an earlier call doesn't survive a dictionary without one.
    migratedFromBoard.reset();
    if (const std::optional<QVariantMap> deviceType = PhoneValues::map(setup.value(QStringLiteral("SSDeviceType")))) {
        const std::optional<QString> board = PhoneValues::text(deviceType->value(QStringLiteral("hardwareModel")));
        if (board && !board->isEmpty())
            migratedFromBoard = board;
    }
    lastSetup.reset();
    const QVariant lastExit = setup.value(QStringLiteral("SetupLastExit"));
    // toDateTime() would also parse a string, so the type is checked before converting.
    if (lastExit.typeId() == QMetaType::QDateTime)
        lastSetup = lastExit.toDateTime();
}

QString DeviceProfile::cloudBackupDescription(const QLocale &locale) const
{
    // The order matters: unknown comes before off, and a stored date is shown only while backup is
    // on.
    if (!cloudBackupEnabled)
        return missingValueText();
    if (!*cloudBackupEnabled)
        return localized(u"deviceDetails.disabled");
    if (lastCloudBackup)
        return localized(u"deviceDetails.cloudBackup.last", mediumDateTimeText(*lastCloudBackup, locale));
    return localized(u"deviceDetails.enabled");
}

std::optional<QString> DeviceProfile::restoreDescription() const
{
    // An absent restoreState compares unequal to the text, so it ends here as well.
    if (restoreState != QStringLiteral("RestoredFromDevice") || !migratedFromBoard)
        return std::nullopt;
    const std::optional<QString> productType = DeviceGeometry::productTypeForBoard(*migratedFromBoard);
    if (!productType)
        return std::nullopt;
    // The catalogue is searched directly because forProductType() falls back to another model,
    // whose name would be wrong here.
    const auto &catalog = DeviceGeometry::catalog();
    const auto row = catalog.constFind(*productType);
    if (row == catalog.constEnd())
        return std::nullopt;
    return row->name;
}

QVariant DeviceProfile::iCloudSyncedDataValue() const
{
    // An invalid QVariant says the state is unknown, while an empty list says that no class is
    // synced.
    if (!iCloudSyncedData)
        return {};
    QStringList raw;
    for (SyncedDataClass dataClass : *iCloudSyncedData)
        raw.append(rawValue(dataClass));
    return raw;
}

const DeviceInfo &DeviceInfo::placeholder()
{
    // A function-local static is initialised once, even when several threads arrive together.
    // Optionals not set here stay absent, so their descriptions show the missing-value text.
    static const DeviceInfo sample = [] {
        DeviceInfo info;
        info.name = QStringLiteral("iPhone");
        info.model = QStringLiteral("iPhone17,1");
        info.productType = info.model;
        info.deviceEnclosureColor = QStringLiteral("1");
        info.deviceClass = QStringLiteral("iPhone");
        return info;
    }();
    return sample;
}

QString DeviceInfo::regionDescription(const QString &languageCode) const
{
    if (!regionInfo)
        return missingValueText();
    QString code = *regionInfo;
    // "LL/A" becomes "LL", which maps to "US" and then to that territory's name. "ZA/A" becomes
    // "ZA", since only the part with the slash is removed.
    code.remove(QStringLiteral("/A"));
    // Sales-region codes the phone reports, mapped to the region they are sold in.
    static const QHash<QString, QString> regions = {
        { QStringLiteral("CH"), QStringLiteral("CN") },
        { QStringLiteral("LL"), QStringLiteral("US") },
        { QStringLiteral("ZA"), QStringLiteral("HK") },
        { QStringLiteral("ZP"), QStringLiteral("HK") },
        { QStringLiteral("J"), QStringLiteral("JP") },
        { QStringLiteral("JP"), QStringLiteral("JP") },
        { QStringLiteral("KH"), QStringLiteral("KR") },
        { QStringLiteral("TA"), QStringLiteral("TW") },
        { QStringLiteral("GR"), QStringLiteral("GB") },
        { QStringLiteral("B"), QStringLiteral("GB") },
        { QStringLiteral("AB"), QStringLiteral("SA") },
        { QStringLiteral("FE"), QStringLiteral("EU") },
        { QStringLiteral("TU"), QStringLiteral("EU") },
    };
    const auto region = regions.constFind(code);
    if (region == regions.constEnd())
        return code;
    // Without a territory name the phone's own code is shown, "LL" rather than "US".
    return territoryName(*region, languageCode).value_or(code);
}

QString DeviceInfo::activationDescription() const
{
    if (!activationState)
        return missingValueText();
    if (*activationState == QStringLiteral("Activated"))
        return localized(u"deviceDetails.activated");
    if (*activationState == QStringLiteral("Unactivated"))
        return localized(u"deviceDetails.unactivated");
    // Other states are shown untranslated, just as the phone reported them.
    return *activationState;
}

QString DeviceInfo::carrierCodes() const
{
    if (!profile.carrierMCC || !profile.carrierMNC)
        return missingValueText();
    // The codes are joined as text, so leading zeros count: "460" and "00" find "46000", while
    // "460" and "0" make "4600" and fall through to the plain MCC and MNC text.
    const QString joined = *profile.carrierMCC + *profile.carrierMNC;
    // The table lives for the whole run, so it holds text keys; localized() looks up the wording
    // on each call.
    static const QHash<QString, QStringView> carriers = {
        { QStringLiteral("46000"), textKey(u"carrier.cmcc") },
        { QStringLiteral("46002"), textKey(u"carrier.cmcc") },
        { QStringLiteral("46004"), textKey(u"carrier.cmcc") },
        { QStringLiteral("46007"), textKey(u"carrier.cmcc") },
        { QStringLiteral("46008"), textKey(u"carrier.cmcc") },
        { QStringLiteral("46001"), textKey(u"carrier.cucc") },
        { QStringLiteral("46006"), textKey(u"carrier.cucc") },
        { QStringLiteral("46009"), textKey(u"carrier.cucc") },
        { QStringLiteral("46003"), textKey(u"carrier.ctcc") },
        { QStringLiteral("46005"), textKey(u"carrier.ctcc") },
        { QStringLiteral("46011"), textKey(u"carrier.ctcc") },
        { QStringLiteral("46015"), textKey(u"carrier.cbn") },
    };
    const auto carrier = carriers.constFind(joined);
    if (carrier != carriers.constEnd())
        return localized(*carrier);
    return QStringLiteral("MCC ") + *profile.carrierMCC + QStringLiteral(" \u00B7 MNC ") + *profile.carrierMNC;
}

QString DeviceInfo::simStatusDescription() const
{
    if (!profile.simStatus)
        return missingValueText();
    const QString &status = *profile.simStatus;
    if (status == QStringLiteral("kCTSIMSupportSIMStatusReady"))
        return localized(u"deviceDetails.sim.ready");
    if (status == QStringLiteral("kCTSIMSupportSIMStatusNotInserted"))
        return localized(u"deviceDetails.sim.none");
    if (status == QStringLiteral("kCTSIMSupportSIMStatusPINLocked")
        || status == QStringLiteral("kCTSIMSupportSIMStatusPUKLocked"))
        return localized(u"deviceDetails.sim.locked");
    // An unrecognised status is hidden behind the missing-value text, unlike an unrecognised
    // activation state.
    return missingValueText();
}

std::optional<qint64> BatteryInfo::capacityPercent(qint64 charge, qint64 design)
{
    // Also rules out a division by zero.
    if (charge < 1 || design < 1)
        return std::nullopt;
    // The casts keep the fraction: 2700 of 3000 gives 90.0, where integer division would give 0.
    const double percent = static_cast<double>(charge) / static_cast<double>(design) * 100.0;
    return PhoneValues::roundedInRange(percent, 1, 150);
}

std::optional<StorageInfo> StorageInfo::fromDiskUsage(
    const QVariantMap &diskUsage, std::optional<qint64> purgeableBytes, std::optional<qint64> photoBytes)
{
    const std::optional<qint64> total = PhoneValues::wholeNumber(diskUsage.value(QStringLiteral("TotalDiskCapacity")));
    if (!total)
        return std::nullopt;
    qint64 available = 0;
    // Purgeable bytes are added only to AmountDataAvailable; the TotalDataAvailable fallback is
    // taken as it is.
    if (const auto amount = PhoneValues::wholeNumber(diskUsage.value(QStringLiteral("AmountDataAvailable")))) {
        available = *amount;
        if (purgeableBytes && *purgeableBytes >= 0)
            available = PhoneValues::saturatingAdd(available, *purgeableBytes);
    } else if (const auto totalAvailable
        = PhoneValues::wholeNumber(diskUsage.value(QStringLiteral("TotalDataAvailable")))) {
        available = *totalAvailable;
    } else {
        return std::nullopt;
    }
    // A negative total leaves nothing to clamp into; the record then says
    // nothing is used rather than a negative amount.
    const qint64 totalBytes = *total;
    // The upper bound is raised to at least 0 because std::clamp needs low <= high. With a total
    // of 100, 90 available plus 30 purgeable is cut from 120 to 100, so used becomes 0.
    available = std::clamp<qint64>(available, 0, std::max<qint64>(totalBytes, 0));

    StorageInfo storage;
    storage.totalBytes = totalBytes;
    storage.usedBytes = std::max<qint64>(totalBytes, 0) - available;
    const auto dataCapacity = PhoneValues::wholeNumber(diskUsage.value(QStringLiteral("TotalDataCapacity")));
    // A total of 128 and a data capacity of 110 give 18 for the system. A capacity equal to or
    // above the total leaves the field absent.
    if (dataCapacity && *dataCapacity >= 1 && *dataCapacity < totalBytes)
        storage.systemBytes = totalBytes - *dataCapacity;
    if (photoBytes && *photoBytes >= 0)
        storage.photoBytes = photoBytes;
    return storage;
}

// Parts are cut off in the order system, apps, photos, each limited to what is left, so they add
// up to the used bytes. With 100 used, 20 system, 70 apps and 30 photos, photos shrink to 10 and
// other is 0.
StorageBreakdown StorageInfo::breakdown(std::optional<qint64> appBytes, std::optional<qint64> photoBytesArgument) const
{
    StorageBreakdown parts;
    const qint64 used = std::max<qint64>(usedBytes, 0);
    parts.system = std::clamp<qint64>(systemBytes.value_or(0), 0, used);
    if (appBytes)
        parts.apps = std::clamp<qint64>(*appBytes, 0, used - parts.system);
    const qint64 afterApps = used - parts.system - parts.apps.value_or(0);
    // Only the argument counts: the record's own photoBytes is not consulted, so a caller who
    // wants it has to pass it in.
    if (photoBytesArgument)
        parts.photos = std::clamp<qint64>(*photoBytesArgument, 0, afterApps);
    // Apps or photos of unknown size end up in this remainder.
    parts.other = afterApps - parts.photos.value_or(0);
    return parts;
}

} // namespace Qivo
