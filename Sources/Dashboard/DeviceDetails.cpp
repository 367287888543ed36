// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DeviceDetails.h"

#include "Dashboard/DashboardRules.h"
#include "DesignSystem/DesignTokens.h"
#include "Device/DeviceAppearance.h"
#include "Device/DeviceText.h"
#include "Device/ModelNames.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Text/LocaleNames.h"
#include "Platform/Text/Localized.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Qivo {

namespace {

// Turns one DetailsInputs value into titled sections of label and value rows, and those into plain
// text, PNG bytes and a saved file. One builder per section fills its rows, using the text
// functions further down. Whatever is unknown becomes missingValueText(), and a row holding that
// text counts as hidden. Builders keep hidden rows in the list; visibleRows filters them out when
// the rows are shown or exported. Labels and most fixed texts come from the string catalog, while
// dates, lists and language names are formatted for the interface language.
QString orMissing(const QString &text)
{
    return text.isEmpty() ? missingValueText() : text;
}

// No value and an empty string give the same result, so either one hides the row.
QString orMissing(const std::optional<QString> &text)
{
    return text ? orMissing(*text) : missingValueText();
}

// Zero is a real value here and shows as "0"; only an absent number is missing. With the suffix u"
// mAh", 3200 becomes "3200 mAh".
template <typename Number> QString numberWith(const std::optional<Number> &value, QStringView suffix = {})
{
    return value ? QString::number(*value) + suffix.toString() : missingValueText();
}

// Asked of the shared catalog at each call and not kept here, so rows built after a change of
// language use the new one.
QString interfaceLanguage()
{
    return StringCatalog::shared().interfaceLanguage();
}

QString dateText(const std::optional<QDateTime> &date, bool withTime)
{
    return detailsDateText(date, interfaceLanguage(), withTime);
}

// Values that can be empty go through orMissing. The others come from functions that return the
// missing text themselves, so wrapping them again would change nothing.
QList<DetailRow> identityRows(const DetailsInputs &in)
{
    const DeviceInfo &info = in.device.info;
    const DeviceProfile &profile = info.profile;
    return {
        { localized(u"deviceDetails.deviceName"), orMissing(info.name) },
        { localized(u"deviceDetails.deviceModel"), orMissing(detailsModelName(info)) },
        { localized(u"deviceDetails.productType"), orMissing(info.productType) },
        { localized(u"deviceDetails.modelNumber"), orMissing(info.modelNumber) },
        { localized(u"deviceDetails.iosVersion"), systemVersionText(info) },
        { localized(u"deviceDetails.softwareUpdate"), softwareUpdateText(in.releases, info) },
        { localized(u"deviceDetails.capacity"), capacityText(in.device.storage) },
        { localized(u"deviceDetails.color"), orMissing(DeviceAppearance::localizedColorName(info)) },
        { localized(u"deviceDetails.region"),
            orMissing(info.regionDescription(StringCatalog::shared().interfaceLanguage())) },
        { localized(u"deviceDetails.activation"), orMissing(info.activationDescription()) },
        { localized(u"deviceDetails.findMy"), switchText(profile.findMyEnabled) },
        { localized(u"deviceDetails.setUp"), setUpText(profile) },
        { localized(u"deviceDetails.lastSetup"), dateText(profile.lastSetup, false) },
        { localized(u"deviceDetails.watch"), watchText(profile) },
        { localized(u"deviceDetails.language"), languageText(profile) },
        { localized(u"deviceDetails.timeZone"), orMissing(info.timeZone) },
    };
}

QList<DetailRow> batteryStorageRows(const DetailsInputs &in)
{
    const auto &battery = in.device.battery;
    const auto &storage = in.device.storage;
    // Turns an absent size into the missing text. The sizes below are wrapped in std::optional so
    // that both branches of each conditional have a common type.
    auto bytes = [&](std::optional<qint64> value) { return value ? byteText(*value) : missingValueText(); };
    return {
        { localized(u"deviceDetails.battery"),
            battery ? QString::number(battery->currentCapacity) + QLatin1Char('%') : missingValueText() },
        { localized(u"deviceDetails.charging"), chargingText(battery) },
        { localized(u"deviceDetails.batteryHealth"), batteryHealthText(battery) },
        { localized(u"deviceDetails.cycleCount"), numberWith(battery ? battery->cycleCount : std::nullopt) },
        { localized(u"deviceDetails.designCapacity"),
            numberWith(battery ? battery->designCapacity : std::nullopt, u" mAh") },
        { localized(u"deviceDetails.nominalCapacity"),
            numberWith(battery ? battery->nominalChargeCapacity : std::nullopt, u" mAh") },
        { localized(u"deviceDetails.storageUsed"), bytes(storage ? std::optional(storage->usedBytes) : std::nullopt) },
        { localized(u"deviceDetails.storageFree"),
            bytes(storage ? std::optional(storage->totalBytes - storage->usedBytes) : std::nullopt) },
        { localized(u"deviceDetails.storageSystem"), bytes(storage ? storage->systemBytes : std::nullopt) },
        { localized(u"deviceDetails.apps"), appsText(in.apps, in.device.info.udid) },
    };
}

// While the list of backups is not there yet, the first row says that it is being read and stays
// visible, whereas the row for kept copies is hidden. An empty list is different: it is a known
// answer, and macBackupText then says there is none.
QList<DetailRow> backupRows(const DetailsInputs &in)
{
    const DeviceInfo &info = in.device.info;
    return {
        { localized(u"deviceDetails.macBackup"),
            in.backups ? macBackupText(*in.backups, info.udid) : localized(u"deviceDetails.backupsReading") },
        { localized(u"deviceDetails.computerBackup"), dateText(info.profile.lastComputerBackup, true) },
        { localized(u"deviceDetails.keptCopies"),
            in.backups ? keptCopiesText(*in.backups, info.udid) : missingValueText() },
        { localized(u"deviceDetails.backupEncryption"), switchText(info.profile.backupEncrypted) },
        { localized(u"deviceDetails.cloudBackup"),
            orMissing(info.profile.cloudBackupDescription(QLocale(interfaceLanguage()))) },
        { localized(u"deviceDetails.iCloudSync"), iCloudSyncText(info.profile) },
    };
}

// The connection row has a value in either case, so this section has at least one visible row.
// IMEI and MEID are literals and read the same in every interface language.
QList<DetailRow> networkRows(const DetailsInputs &in)
{
    const DeviceInfo &info = in.device.info;
    return {
        { localized(u"deviceDetails.connection"),
            in.device.isWireless ? localized(u"deviceDetails.connection.wifi")
                                 : localized(u"deviceDetails.connection.usb") },
        { localized(u"deviceDetails.wifiSync"), switchText(in.device.wifiConnectionsEnabled) },
        { localized(u"deviceDetails.carrier"), orMissing(info.carrierCodes()) },
        { localized(u"deviceDetails.carrierSettings"), orMissing(info.profile.carrierSettingsVersion) },
        { localized(u"deviceDetails.phoneNumber"), orMissing(info.profile.phoneNumber) },
        { QStringLiteral("IMEI"), orMissing(info.imei) },
        { QStringLiteral("MEID"), orMissing(info.meid) },
        { localized(u"deviceDetails.wifiAddress"), orMissing(info.wifiAddress) },
        { localized(u"deviceDetails.bluetooth"), orMissing(info.bluetoothAddress) },
        { localized(u"deviceDetails.baseband"), orMissing(info.basebandVersion) },
        { localized(u"deviceDetails.sim"), orMissing(info.simStatusDescription()) },
    };
}

QList<DetailRow> hardwareRows(const DetailsInputs &in)
{
    const DeviceInfo &info = in.device.info;
    // Three states: unknown keeps the missing text and hides the row, while true and false each
    // get a visible text.
    QString password = missingValueText();
    if (info.isPasswordProtected)
        password = *info.isPasswordProtected ? localized(u"deviceDetails.protected")
                                             : localized(u"deviceDetails.notProtected");
    return {
        { localized(u"deviceDetails.hardware"), orMissing(info.hardwareModel) },
        { localized(u"deviceDetails.architecture"), orMissing(info.cpuArchitecture) },
        { localized(u"deviceDetails.processor"), orMissing(chipName(info)) },
        { localized(u"deviceDetails.chip"), orMissing(info.chipID) },
        { localized(u"deviceDetails.bootLoader"), orMissing(info.profile.firmwareVersion) },
        { localized(u"deviceDetails.password"), password },
        { localized(u"deviceDetails.proximityLock"), switchText(info.useRawDeviceProximityAutoLock) },
    };
}

QList<DetailRow> rawIdentifierRows(const DetailsInputs &in)
{
    const DeviceInfo &info = in.device.info;
    return {
        { localized(u"deviceDetails.serialNumber"), orMissing(info.serialNumber) },
        { QStringLiteral("ECID"), orMissing(info.ecid) },
        { QStringLiteral("UDID"), orMissing(info.udid) },
    };
}

} // namespace

// Visibility is decided by comparing the text, not by a flag. A function that wants its row hidden
// must return exactly missingValueText(); an empty string would leave a visible row with nothing
// in it.
bool DetailRow::isVisible() const
{
    return value != missingValueText();
}

// Keeps the order of rows and returns copies, so the stored list still holds the hidden rows that
// labelColumnWidth measures.
QList<DetailRow> DetailSection::visibleRows() const
{
    QList<DetailRow> visible;
    std::copy_if(
        rows.cbegin(), rows.cend(), std::back_inserter(visible), [](const DetailRow &row) { return row.isVisible(); });
    return visible;
}

// Backs the QML property "rows". QML therefore sees the filtered list under the name that in C++
// means the full one.
QVariantList DetailSection::visibleRowValues() const
{
    return variantList(visibleRows());
}

// Passes the sections on as they are. Sections without a visible row must already have been left
// out when the struct was filled.
QVariantList DeviceDetailsValues::sectionValues() const
{
    return variantList(sections);
}

// The order here is the order in the text and in the image. A section is returned even if all its
// rows are hidden; detailsPlainText and the image layout skip such a section themselves.
QList<DetailSection> detailSections(const DetailsInputs &inputs)
{
    return {
        { localized(u"deviceDetails.section.identity"), identityRows(inputs) },
        { localized(u"deviceDetails.section.batteryStorage"), batteryStorageRows(inputs) },
        { localized(u"deviceDetails.section.backup"), backupRows(inputs) },
        { localized(u"deviceDetails.section.network"), networkRows(inputs) },
        { localized(u"deviceDetails.section.hardware"), hardwareRows(inputs) },
        { localized(u"deviceDetails.section.rawIdentifiers"), rawIdentifierRows(inputs) },
    };
}

// The name comes from the resolved appearance, so the row, the subtitle and the image heading
// agree.
QString detailsModelName(const DeviceInfo &info)
{
    return DeviceAppearance::resolve(info).modelName;
}

QString detailsSubtitle(const DeviceInfo &info)
{
    return detailsModelName(info) + QStringLiteral(" · ") + info.name;
}

// Off and unknown are kept apart: false shows the disabled text, while no value hides the row.
QString switchText(const std::optional<bool> &flag)
{
    if (!flag)
        return missingValueText();
    return *flag ? localized(u"deviceDetails.enabled") : localized(u"deviceDetails.disabled");
}

// Version "17.5" with build "21F79" gives "17.5 (21F79)". Without a build the version stands
// alone, and a build without a version counts as missing.
QString systemVersionText(const DeviceInfo &info)
{
    if (info.iosVersion.isEmpty())
        return missingValueText();
    if (info.buildVersion && !info.buildVersion->isEmpty())
        return info.iosVersion + QStringLiteral(" (") + *info.buildVersion + QLatin1Char(')');
    return info.iosVersion;
}

QString joinedList(const QStringList &items)
{
    return QLocale(interfaceLanguage()).createSeparatedList(items);
}

// The parameter hides the file's own interfaceLanguage() function, so the locale depends on the
// argument alone. The local dateText helper is the variant that fills in the current language.
QString detailsDateText(const std::optional<QDateTime> &date, const QString &interfaceLanguage, bool withTime)
{
    if (!date || !date->isValid())
        return missingValueText();
    const QLocale locale(interfaceLanguage);
    return withTime ? mediumDateTimeText(*date, locale) : mediumDateText(*date, locale);
}

QString softwareUpdateText(const QList<SoftwareRelease> &releases, const DeviceInfo &info)
{
    // This check has to come first. Without any releases there is nothing to compare with, and the
    // next check would report the device as up to date.
    if (releases.isEmpty())
        return missingValueText();
    const QStringList versions = SoftwareUpdateCatalog::availableVersions(releases, info.productType, info.iosVersion);
    if (versions.isEmpty())
        return localized(u"deviceDetails.upToDate");
    // Two versions, "17.5" and "17.6", become "iOS 17.5" and "iOS 17.6" before they are joined, so
    // each item carries the prefix.
    QStringList named;
    for (const QString &version : versions)
        named.append(QStringLiteral("iOS ") + version);
    return joinedList(named);
}

// The tests run from loose to exact: any state containing "iCloud" wins, then any containing
// "iTunes", then one exact value. A state that matches none of them hides the row, so no guess is
// shown.
QString setUpText(const DeviceProfile &profile)
{
    if (!profile.restoreState)
        return missingValueText();
    const QString &state = *profile.restoreState;
    if (state.contains(QLatin1String("iCloud")))
        return localized(u"deviceDetails.setUp.iCloud");
    if (state.contains(QLatin1String("iTunes")))
        return localized(u"deviceDetails.setUp.computer");
    if (state == QLatin1String("RestoredFromDevice")) {
        // The source model is named if the profile can describe it; otherwise a general text for a
        // transfer from another device is used.
        if (const std::optional<QString> source = profile.restoreDescription())
            return localized(u"deviceDetails.setUp.fromModel", *source);
        return localized(u"deviceDetails.setUp.device");
    }
    return missingValueText();
}

QString watchText(const DeviceProfile &profile)
{
    if (!profile.pairedWatchCount)
        return missingValueText();
    // Zero is an answer and is shown as such. One has its own wording without a number, and any
    // other count is inserted into the text.
    const qint64 count = *profile.pairedWatchCount;
    if (count == 0)
        return localized(u"deviceDetails.watch.none");
    if (count == 1)
        return localized(u"deviceDetails.watch.paired");
    return localized(u"deviceDetails.watch.pairedCount", count);
}

QString chargingText(const std::optional<BatteryInfo> &battery)
{
    if (!battery)
        return missingValueText();
    // Tested before isCharging, so a battery that is full and still reported as charging shows as
    // full.
    if (battery->isFullyCharged)
        return localized(u"dashboard.batteryStatus.full");
    return battery->isCharging ? localized(u"dashboard.charging") : localized(u"dashboard.batteryStatus.onBattery");
}

QString batteryHealthText(const std::optional<BatteryInfo> &battery)
{
    if (!battery)
        return missingValueText();
    // The percentage can be absent even when the battery is known, and the row is then hidden.
    const std::optional<qint64> health = batteryHealthPercent(*battery);
    return health ? QString::number(*health) + QLatin1Char('%') : missingValueText();
}

// Without a list for this device the row is hidden; an empty list still shows a count of 0. Until
// the sizes are loaded only the count is given, so that no incomplete total appears.
QString appsText(const AppsSnapshot &apps, const QString &udid)
{
    const std::optional<QList<AppSize>> list = apps.listFor(udid);
    if (!list)
        return missingValueText();
    if (!apps.sizesLoaded)
        return localized(u"apps.summaryCount", list->size());
    return localized(u"deviceDetails.appsValue", list->size(), byteText(apps.totalBytes()));
}

QString macBackupText(const QList<StoredBackup> &backups, const QString &udid)
{
    // Takes the first entry with this UDID, which is the newest only because the list is sorted
    // newest first. With entries for devices B, A, A and a UDID of A, the second entry is used. A
    // list in another order would give a wrong date without any error.
    const auto newest
        = std::find_if(backups.cbegin(), backups.cend(), [&](const StoredBackup &b) { return b.udid == udid; });
    if (newest == backups.cend())
        return localized(u"deviceDetails.none");
    const QString date = dateText(newest->date, true);
    // An unmeasured backup shows its date alone; the size joins it once it is known.
    return newest->sizeBytes ? date + QStringLiteral(" · ") + byteText(*newest->sizeBytes) : date;
}

QString keptCopiesText(const QList<StoredBackup> &backups, const QString &udid)
{
    // The live backup's folder is named by the UDID itself, so entries with id equal to udid are
    // left out. For UDID U and the folders U, U-1 and U-2 the result is 2. Zero copies hide the
    // row.
    const auto count = std::count_if(
        backups.cbegin(), backups.cend(), [&](const StoredBackup &b) { return b.udid == udid && b.id != udid; });
    return count == 0 ? missingValueText() : localized(u"deviceDetails.keptCopiesValue", qint64(count));
}

QString iCloudSyncText(const DeviceProfile &profile)
{
    if (!profile.iCloudSyncedData)
        return missingValueText();
    // An empty list means that the classes are known and none is synced, so the row says disabled.
    // No list at all means unknown and hides the row.
    if (profile.iCloudSyncedData->isEmpty())
        return localized(u"deviceDetails.disabled");
    QStringList names;
    for (SyncedDataClass dataClass : *profile.iCloudSyncedData) {
        // Names follow the order of the profile's list. There is no default branch, so a class
        // without a case here adds no name to the text.
        switch (dataClass) {
        case SyncedDataClass::Contacts:
            names.append(localized(u"deviceDetails.sync.Contacts"));
            break;
        case SyncedDataClass::Calendars:
            names.append(localized(u"deviceDetails.sync.Calendars"));
            break;
        case SyncedDataClass::Bookmarks:
            names.append(localized(u"deviceDetails.sync.Bookmarks"));
            break;
        case SyncedDataClass::Notes:
            names.append(localized(u"deviceDetails.sync.Notes"));
            break;
        }
    }
    return joinedList(names);
}

QString languageText(const DeviceProfile &profile)
{
    if (!profile.language || profile.language->isEmpty())
        return missingValueText();
    return languageName(*profile.language, interfaceLanguage());
}

// Measures hidden rows too, so the column keeps its width when a value arrives or disappears. A
// widest label of 96.3 gives 97 + 1 = 98, and one of 200 is held at 180, where drawWrapped breaks
// it over several lines in the image. The font must stay the one drawRow uses for labels.
double labelColumnWidth(const QList<DetailSection> &sections)
{
    const QFontMetricsF metrics(Qivo::DesignSystem::DesignTokens::bodyMediumFont());
    double widest = 0;
    bool any = false;
    for (const DetailSection &section : sections)
        for (const DetailRow &row : section.rows) {
            widest = std::max(widest, metrics.horizontalAdvance(row.label));
            any = true;
        }
    if (!any)
        return 1;
    return std::min(std::ceil(widest) + 1, 180.0);
}

// The subtitle comes first; each section then adds an empty line, its title and its rows. Sections
// with no visible row add nothing, not even the empty line. Lines are joined by a line feed, with
// none after the last.
QString detailsPlainText(const DeviceInfo &info, const QList<DetailSection> &sections)
{
    QStringList lines { detailsSubtitle(info) };
    for (const DetailSection &section : sections) {
        const QList<DetailRow> visible = section.visibleRows();
        if (visible.isEmpty())
            continue;
        lines.append(QString());
        lines.append(section.title);
        for (const DetailRow &row : visible)
            lines.append(row.label + QStringLiteral(": ") + row.value);
    }
    return lines.join(QLatin1Char('\n'));
}

QString detailsImageFileName(const DeviceInfo &info)
{
    return localized(u"deviceDetails.imageFileName", info.name) + QStringLiteral(".png");
}

QByteArray detailsPng(const QImage &image)
{
    // An empty array is the sign of failure in this function, for a null image as well as for a
    // failed encoding.
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may already have written part of the data into the buffer, so an empty array
    // is returned in place of those bytes.
    if (!image.save(&buffer, "PNG"))
        return {};
    return data;
}

// The result is the reverse of a success flag: a value means failure. The message names the file
// without its folder, followed by the reason from the writer.
std::optional<QString> writeDetailsImage(const QByteArray &png, const QString &path)
{
    QString reason;
    if (!writeFileAtomically(path, png, &reason))
        return localized(u"deviceDetails.saveFailed", QFileInfo(path).fileName(), reason);
    return std::nullopt;
}

} // namespace Qivo

#include "moc_DeviceDetails.cpp"
