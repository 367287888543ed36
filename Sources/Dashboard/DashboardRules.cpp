// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardRules.h"

#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/Symbols.h"
#include "DesignSystem/Tile.h"
#include "Device/DeviceAppearance.h"
#include "Device/DeviceErrorText.h"
#include "Device/DeviceText.h"
#include "Platform/Text/Localized.h"

#include <QHash>

#include <algorithm>
#include <cmath>

using Qivo::DesignSystem::DesignTokens;

namespace Qivo {

namespace {
// Decimal gigabytes, not 1024-based. The whole-number divisions by it drop the remainder, so
// 127,999,999,999 bytes reads as 127.
constexpr qint64 gigabyte = 1000000000;
constexpr qint64 tightFreeBytes = 20 * gigabyte;

// QString::number ignores the user's locale: plain digits with no group separators, so 1200 gives
// "1200".
QString decimal(qint64 value)
{
    return QString::number(value);
}
} // namespace

// Works on a copy, so the caller's order is untouched. The stable sort keeps apps of equal size in
// their incoming order, which stops ties from swapping places between two calls with the same
// list.
QList<AppSize> largestApps(const QList<AppSize> &apps, qsizetype limit)
{
    QList<AppSize> sorted = apps;
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const AppSize &a, const AppSize &b) { return a.total() > b.total(); });
    // resize also grows a list, so without this test a phone with two apps and a limit of three
    // would gain an empty third entry.
    if (sorted.size() > limit)
        sorted.resize(limit);
    return sorted;
}

// ---- page layout ---------------------------------------------------------

QSizeF outlineSize(const DeviceGeometry &g)
{
    // The bezels add to the screen on both sides: a 390 wide screen with bezels of 10 and 12 has
    // an outline 412 wide.
    return { g.screenSize.width() + g.bezel.leading + g.bezel.trailing,
        g.screenSize.height() + g.bezel.top + g.bezel.bottom };
}

double mockupHeight(double availableHeight, double panelHeight)
{
    // A panel height of 0 means the view has not reported one yet, and 440 stands in for it. With
    // 600 available that gives min(512, 440) = 440; with 500 available it gives 412, so the
    // offered space wins.
    return std::min(availableHeight - 88, panelHeight > 0 ? panelHeight : 440.0);
}

// The catalog's width cancels out, leaving height * fitted width / catalog height: the catalog
// outline sets the scale and the fitted one the width. For height 400, a catalog outline of 80 x
// 160 and a fitted width of 84, that is 400 * 0.5 * 1.05 = 210.
double mockupWidth(double height, const DeviceGeometry &catalog, const DeviceGeometry &fitted)
{
    const QSizeF a = outlineSize(catalog);
    const QSizeF g = outlineSize(fitted);
    // Both catalog sides are divisors below. The fitted outline is not tested because it appears
    // only above the line.
    if (a.width() <= 0 || a.height() <= 0)
        return 0;
    return height * (a.width() / a.height()) * (g.width() / a.width());
}

bool panelHeightMoved(double kept, double reported)
{
    // Differences of up to half a unit count as no move: from 440, a report of 440.5 is ignored
    // and 440.6 is not.
    return std::abs(reported - kept) > 0.5;
}

// ---- device header -------------------------------------------------------

QString capacityText(const std::optional<StorageInfo> &storage)
{
    // Unknown storage shows the missing-value text, so it can't be mistaken for a capacity of 0
    // GB.
    if (!storage)
        return missingValueText();
    return decimal(storage->totalBytes / gigabyte) + QStringLiteral(" GB");
}

bool hasUpdateNotice(
    const QList<SoftwareRelease> &releases, const QString &productType, const QString &installedVersion)
{
    // The version comparison is left wholly to the catalog; the notice follows from its list
    // having at least one entry.
    return !SoftwareUpdateCatalog::availableVersions(releases, productType, installedVersion).isEmpty();
}

ConnectionRow connectionRow(bool isWireless, const std::optional<CableLink> &cableLink)
{
    // Wi-Fi is tested first, so cable facts still held for a wireless phone don't change the row.
    // The flag is true only in the branch that has cable facts; a cabled phone without them gets
    // the plain USB text.
    if (isWireless)
        return { localized(u"deviceDetails.connection.wifi"), false };
    if (cableLink)
        return { cableRowValue(cableLink->speed), true };
    return { localized(u"deviceDetails.connection.usb"), false };
}

// ---- battery -------------------------------------------------------------

std::optional<qint64> batteryHealthPercent(const BatteryInfo &battery)
{
    // The percentage the phone reports wins. The computed one is a fallback and needs both
    // capacities, since one alone gives no ratio.
    if (battery.maximumCapacityPercent)
        return battery.maximumCapacityPercent;
    if (battery.nominalChargeCapacity && battery.designCapacity)
        return BatteryInfo::capacityPercent(*battery.nominalChargeCapacity, *battery.designCapacity);
    return std::nullopt;
}

std::optional<QString> batteryStatus(const BatteryInfo &battery)
{
    // Full is tested before charging, so a phone that is full and still flagged as charging reads
    // as full. A phone that is neither full nor charging has no status at all.
    if (battery.isFullyCharged)
        return localized(u"dashboard.batteryStatus.full");
    if (!battery.isCharging)
        return std::nullopt;
    if (battery.chargingMilliwatts)
        return localized(
            u"dashboard.chargingWatts", Qivo::DesignSystem::formatThousandths(*battery.chargingMilliwatts));
    return localized(u"dashboard.charging");
}

QString batteryHealthLine(const BatteryInfo &battery)
{
    const std::optional<qint64> health = batteryHealthPercent(battery);
    // With no health figure the line tells the power state instead, so the footer is never left
    // blank. Once health is known, the state is left to the tile's aside.
    if (!health)
        return battery.isCharging ? localized(u"dashboard.charging") : localized(u"dashboard.batteryStatus.onBattery");
    const QString percent = decimal(*health) + QLatin1Char('%');
    if (battery.cycleCount)
        return localized(u"dashboard.batteryLine", percent, decimal(*battery.cycleCount));
    return localized(u"dashboard.healthLine", percent);
}

MetricTileValues batteryTile(const std::optional<BatteryInfo> &battery)
{
    MetricTileValues tile;
    tile.title = localized(u"dashboard.battery");
    // The early return leaves the unit, aside and progress at their defaults, so no percent sign
    // follows the missing-value text.
    if (!battery) {
        tile.icon = QStringLiteral("qivo.battery");
        tile.value = missingValueText();
        tile.tint = DesignTokens::positive();
        tile.footer = localized(u"dashboard.batteryUnavailable");
        return tile;
    }
    const qint64 level = battery->currentCapacity;
    // The level is 64-bit and the symbol function is given an int. Clamping before the cast keeps
    // an absurd value from wrapping into a plausible one, while -1 and values over 100 still
    // arrive as out of range.
    tile.icon = Qivo::DesignSystem::batterySymbolName(
        int(std::clamp<qint64>(level, -1, 1000)), battery->isCharging, battery->isFullyCharged);
    tile.aside = batteryStatus(*battery);
    tile.value = decimal(level);
    tile.unit = QStringLiteral("%");
    // Only the bar is clamped; the number above shows the level as read. A level of 105 gives the
    // text 105 and a full bar of 1.0.
    tile.progress = double(std::clamp<qint64>(level, 0, 100)) / 100.0;
    // Exactly 20 already warns and 21 does not. A charging phone keeps the normal tint at any
    // level.
    tile.tint = level <= 20 && !battery->isCharging ? DesignTokens::caution() : DesignTokens::sage();
    tile.footer = batteryHealthLine(*battery);
    return tile;
}

// ---- cable ---------------------------------------------------------------

QString linkSpeedText(CableLink::Speed speed)
{
    switch (speed) {
    case CableLink::Speed::Low:
        return QStringLiteral("1.5 Mb/s");
    case CableLink::Speed::Full:
        return QStringLiteral("12 Mb/s");
    case CableLink::Speed::High:
        return QStringLiteral("480 Mb/s");
    case CableLink::Speed::Super5:
        return QStringLiteral("5 Gb/s");
    case CableLink::Speed::Super10:
        return QStringLiteral("10 Gb/s");
    case CableLink::Speed::Super20:
        return QStringLiteral("20 Gb/s");
    }
    // Reached only for a value outside the listed speeds. The switch has no default, so compilers
    // can warn when a new speed is added without a text.
    return missingValueText();
}

QString cableRowValue(CableLink::Speed speed)
{
    // The comparison relies on the enumerators being declared from slowest to fastest. A new speed
    // must be inserted in its place, or this row and the advice notes go wrong.
    return speed >= CableLink::Speed::Super5 ? QStringLiteral("USB 3") : QStringLiteral("USB 2.0");
}

namespace {

// The texts of the port sides, by the location the cable facts give.
QString portLocationText(const QString &key)
{
    // Built once, on the first call. The lookup keys use hyphens while the text keys use camel
    // case, so one can't be passed on as the other. The values are views and own no text, so what
    // textKey returns must outlive the table.
    static const QHash<QString, QStringView> keys {
        { QStringLiteral("cable.port.left"), textKey(u"cable.port.left") },
        { QStringLiteral("cable.port.left-front"), textKey(u"cable.port.leftFront") },
        { QStringLiteral("cable.port.left-back"), textKey(u"cable.port.leftBack") },
        { QStringLiteral("cable.port.right"), textKey(u"cable.port.right") },
        { QStringLiteral("cable.port.right-front"), textKey(u"cable.port.rightFront") },
        { QStringLiteral("cable.port.right-back"), textKey(u"cable.port.rightBack") },
        { QStringLiteral("cable.port.front"), textKey(u"cable.port.front") },
        { QStringLiteral("cable.port.back"), textKey(u"cable.port.back") },
    };
    const auto found = keys.constFind(key);
    // An unknown location gives an empty text, not the raw key.
    return found == keys.constEnd() ? QString() : localized(*found);
}

bool isLightningPhone(const std::optional<std::pair<int, int>> &numbers)
{
    // The pair holds the two numbers of a product type such as iPhone15,3. The limit lies inside
    // major number 15: 15,3 is still Lightning and 15,4 is not. A type with no readable numbers
    // counts as not Lightning.
    return numbers && (numbers->first < 15 || (numbers->first == 15 && numbers->second <= 3));
}

bool hasFastPort(const QString &productType)
{
    // Matches whole product types, since the numbers alone don't tell the fast models apart. A
    // type with a major number from 16 to 18 that is not listed here is treated by adviceNote as a
    // USB 2 phone.
    static const QStringList fast { QStringLiteral("iPhone16,1"), QStringLiteral("iPhone16,2"),
        QStringLiteral("iPhone17,1"), QStringLiteral("iPhone17,2"), QStringLiteral("iPhone18,1"),
        QStringLiteral("iPhone18,2") };
    return fast.contains(productType);
}

void addMarkerRows(const CableLink::Marker &marker, QList<CableDialogRow> &rows)
{
    const quint32 vdo = marker.cableVDO;
    rows.append({ localized(u"cable.cableSpeed"), marker.speedLabel() });
    // The two ratings are two-bit fields of the cable's VDO; any code other than the one tested
    // falls back to the lower rating. For 0x640 the fields are 2 and 3, giving 5 A and 48 V, shown
    // as 240W; for 0 they give 3 A and 20 V, shown as 60W.
    const int amps = ((vdo >> 5) & 0x3) == 0x2 ? 5 : 3;
    const int volts = ((vdo >> 9) & 0x3) == 0x3 ? 48 : 20;
    rows.append({ localized(u"cable.power"),
        decimal(volts * amps) + QStringLiteral("W · ") + decimal(amps) + QLatin1Char('A') });
    // Length is derived from the latency field for passive cables only. Codes 1 to 7 serve
    // directly as the length limit, so 0x4000 shifted by 13 reads "within 2", and 8 means longer
    // than that range. Code 0 and codes 9 to 15 add no row.
    if (!marker.isActive) {
        const int latency = int((vdo >> 13) & 0xF);
        if (latency >= 1 && latency <= 7)
            rows.append({ localized(u"cable.length"), localized(u"cable.length.within", latency) });
        else if (latency == 8)
            rows.append({ localized(u"cable.length"), localized(u"cable.length.over") });
    }
    // Without a known name the ID is shown as four hex digits, so 0xab becomes 0x00AB. toUpper
    // applies to the digits alone, which keeps the x of the prefix small.
    rows.append({ localized(u"cable.vendor"),
        marker.vendorName
            ? *marker.vendorName
            : QStringLiteral("0x") + QStringLiteral("%1").arg(marker.vendorID, 4, 16, QLatin1Char('0')).toUpper() });
    if (marker.cableName)
        rows.append({ localized(u"cable.model"), *marker.cableName });
}

// The advice note, or none; `target` is set when the upgrade check ran.
std::optional<QString> adviceNote(const CableLink &link, const QString &productType, bool &upgradeAdded)
{
    upgradeAdded = false;
    const auto numbers = DeviceGeometry::productTypeNumbers(productType);
    // Any of the three low VDO bits being set holds the note back; a cable with no marker still
    // gets it. The flag is raised only when a note is really returned, because cableDialogContent
    // uses it to drop the unread-chip note.
    auto upgrade = [&](const QString &target) -> std::optional<QString> {
        if (link.marker && (link.marker->cableVDO & 0x7) != 0)
            return std::nullopt;
        upgradeAdded = true;
        return localized(u"cable.upgrade", target);
    };
    // Lightning comes first because the later tests look at the major number or the speed alone
    // and would give such a phone USB-C advice.
    if (isLightningPhone(numbers))
        return localized(u"cable.lightning");
    if (hasFastPort(productType)) {
        // A fast phone linked at 5 Gb/s is still told to upgrade; only 10 Gb/s and above counts as
        // fastest.
        if (link.speed >= CableLink::Speed::Super10)
            return localized(u"cable.fastest");
        return upgrade(QStringLiteral("10 Gb/s"));
    }
    // Unreadable types and major numbers from 19 up get no advice, as nothing here tells what
    // their port can do. What remains below are USB-C phones missing from the fast list.
    if (!numbers || numbers->first >= 19)
        return std::nullopt;
    if (link.speed >= CableLink::Speed::High)
        return localized(u"cable.usb2Phone");
    return upgrade(QStringLiteral("480 Mb/s"));
}

} // namespace

CableDialogContent cableDialogContent(const CableLink &link, const QString &productType)
{
    CableDialogContent content;
    if (link.port) {
        // The port row needs a location, but the liquid and overcurrent notes further down don't,
        // so they appear even when this row is left out.
        if (const std::optional<QString> key = link.port->locationKey()) {
            const QString kind
                = link.port->isThunderbolt ? localized(u"cable.port.thunderbolt") : QStringLiteral("USB-C");
            content.rows.append({ localized(u"cable.port"), portLocationText(*key) + QStringLiteral(" · ") + kind });
        }
    }
    content.rows.append({ localized(u"cable.speed"), linkSpeedText(link.speed) });
    if (link.marker)
        addMarkerRows(*link.marker, content.rows);

    if (link.port && link.port->liquid)
        content.notes.append(localized(u"cable.port.liquid"));
    if (link.port && link.port->overcurrents >= 1)
        content.notes.append(localized(u"cable.port.overcurrent", link.port->overcurrents));
    bool upgradeAdded = false;
    if (const std::optional<QString> advice = adviceNote(link, productType, upgradeAdded))
        content.notes.append(*advice);
    const bool lightning = isLightningPhone(DeviceGeometry::productTypeNumbers(productType));
    // This note is for a cable whose port facts were read but whose marker was not. It gives way
    // to an upgrade note and is skipped for Lightning phones. A USB 2 phone at 480 Mb/s with no
    // marker gets both the usb2Phone advice and this note.
    if (!link.marker && link.port && !upgradeAdded && !lightning)
        content.notes.append(localized(u"cable.chip.unread"));
    return content;
}

// ---- storage -------------------------------------------------------------

QString byteText(qint64 bytes)
{
    return Qivo::DesignSystem::sizeText(bytes);
}

bool isSpaceTight(const std::optional<StorageInfo> &storage)
{
    if (!storage)
        return false;
    // Either test is enough. Of 128 GB, 105 used is 82.03% and tight, while 104 used is 81.25%
    // with 24 GB free and not. The test for at least one byte guards the division.
    if (storage->totalBytes >= 1 && double(storage->usedBytes) / double(storage->totalBytes) >= 0.82)
        return true;
    // Catches small phones well under 82%: 45 of 64 GB is about 70% used, but only 19 GB are free.
    // Exactly 20 GB free is not tight.
    return storage->totalBytes - storage->usedBytes < tightFreeBytes;
}

std::optional<qint64> appsBytes(const std::optional<QList<AppSize>> &sizedApps)
{
    // An empty list is treated like a missing one, so the panels show the sizes as unknown and not
    // as zero bytes.
    if (!sizedApps || sizedApps->isEmpty())
        return std::nullopt;
    qint64 sum = 0;
    for (const AppSize &app : *sizedApps)
        sum += app.total();
    return sum;
}

QString storageLine(const StorageInfo &storage)
{
    return localized(u"dashboard.storageLine", Qivo::DesignSystem::formatGigabytes(storage.usedBytes),
        decimal(storage.totalBytes / gigabyte));
}

namespace {

// Dereferences the storage facts without a test, so call it only once they are known to exist, as
// storagePanel does.
void addStorageLegend(const StorageBreakdown &parts, const StorageInputs &inputs, StoragePanelValues &panel)
{
    const bool appsSized = parts.apps.has_value();
    // The photos row also shows while its figure may still come: on a cable, until the reading has
    // given up. Over Wi-Fi it shows only if a figure is already there.
    const bool photosShown = parts.photos.has_value() || (!inputs.isWireless && !inputs.photoUsageGaveUp);
    const QString missing = missingValueText();
    panel.legend.append({ localized(u"dashboard.storage.apps"), parts.apps ? byteText(*parts.apps) : missing,
        DesignTokens::storageApps() });
    if (photosShown) {
        panel.legend.append({ localized(u"dashboard.storage.photos"), parts.photos ? byteText(*parts.photos) : missing,
            DesignTokens::storagePhotos() });
        // The remainder is meaningful only once both apps and photos are known; until then it
        // would include whichever is missing. The row therefore shows the missing-value text and
        // the neutral colour.
        const bool known = appsSized && parts.photos.has_value();
        panel.legend.append({ localized(u"dashboard.storage.other"), known ? byteText(parts.other) : missing,
            known ? DesignTokens::storageOther() : DesignTokens::storageRest() });
    } else {
        // With no photos row, the remainder goes under a different label and needs only the app
        // sizes.
        panel.legend.append({ localized(u"dashboard.storage.rest"), appsSized ? byteText(parts.other) : missing,
            appsSized ? DesignTokens::storageOther() : DesignTokens::storageRest() });
    }
    if (parts.system >= 1)
        panel.legend.append(
            { localized(u"dashboard.storage.system"), byteText(parts.system), DesignTokens::storageSystem() });
    const StorageInfo &storage = *inputs.storage;
    panel.legend.append({ localized(u"dashboard.storage.free"), byteText(storage.totalBytes - storage.usedBytes),
        DesignTokens::storageFree() });
}

} // namespace

StoragePanelValues storagePanel(const StorageInputs &inputs)
{
    StoragePanelValues panel;
    panel.isSpaceTight = isSpaceTight(inputs.storage);
    // Set before the storage test, so the link can appear without storage facts. It is never
    // offered together with the tight-space state, and nothing measured counts as zero bytes.
    panel.showsCleanLink = !panel.isSpaceTight && inputs.reclaimableBytes.value_or(0) >= 1;
    if (!inputs.storage) {
        panel.freeText = missingValueText();
        panel.storageLine = localized(u"dashboard.storageUnavailable");
        return panel;
    }
    const StorageInfo &storage = *inputs.storage;
    panel.hasFacts = true;
    panel.freeText = Qivo::DesignSystem::formatGigabytes(storage.totalBytes - storage.usedBytes);
    panel.unitText = localized(u"dashboard.gbFreeUnit");
    panel.storageLine = storageLine(storage);
    panel.total = double(storage.totalBytes);
    const StorageBreakdown parts = storage.breakdown(appsBytes(inputs.sizedApps), storage.photoBytes);
    // The four segments are present in a fixed order, with unknown sizes as 0, where the legend
    // shows a missing-value text instead. Free space has no segment; it is what remains up to the
    // total.
    panel.segments = {
        { QStringLiteral("apps"), parts.apps.value_or(0), DesignTokens::storageApps() },
        { QStringLiteral("photos"), parts.photos.value_or(0), DesignTokens::storagePhotos() },
        { QStringLiteral("rest"), parts.other,
            parts.apps ? DesignTokens::storageOther() : DesignTokens::storageRest() },
        { QStringLiteral("system"), parts.system, DesignTokens::storageSystem() },
    };
    addStorageLegend(parts, inputs, panel);
    return panel;
}

// ---- apps ----------------------------------------------------------------

std::optional<int> appsSharePercent(
    const std::optional<StorageInfo> &storage, const std::optional<QList<AppSize>> &sizedApps)
{
    const std::optional<qint64> sum = appsBytes(sizedApps);
    // Needs a positive used size for the division. Unsized apps give no share rather than 0%.
    if (!storage || storage->usedBytes < 1 || !sum || *sum < 1)
        return std::nullopt;
    // App sizes can add up to more than the used bytes reported, so the sum is capped and the
    // share never passes 100.
    const double share = double(std::min(storage->usedBytes, *sum)) / double(storage->usedBytes) * 100.0;
    // Rounds halves up: 1 GB of 8 GB used is 12.5 and gives 13. A share under half a percent gives
    // 0, which still counts as a known share.
    return int(std::floor(share + 0.5));
}

QList<AppBarRow> appBarRows(const QList<AppSize> &topApps)
{
    // Bars are relative to the first app, so the list must come largest first, as largestApps
    // returns it. Totals of 4, 2 and 1 GB give 1.0, 0.5 and 0.25. The minimum of 1 avoids dividing
    // by zero when the first app has no size.
    const double scale = topApps.isEmpty() ? 1.0 : double(std::max<qint64>(topApps.first().total(), 1));
    QList<AppBarRow> rows;
    for (const AppSize &app : topApps) {
        const double fraction = std::clamp(double(app.total()) / scale, 0.0, 1.0);
        rows.append({ app.id, app.name, app.total(), fraction, byteText(app.total()) });
    }
    return rows;
}

AppsPanelValues appsPanel(const AppsSnapshot &apps, const QString &udid, const std::optional<StorageInfo> &storage)
{
    AppsPanelValues panel;
    const std::optional<QList<AppSize>> list = apps.listFor(udid);
    const std::optional<QList<AppSize>> sized = apps.sizedApps(udid);
    // The count needs just the app list, so it can appear while the sizes, and with them the share
    // and the bars, are still unknown.
    panel.count = list ? decimal(list->size()) : missingValueText();
    panel.sharePercent = appsSharePercent(storage, sized);
    if (panel.sharePercent)
        panel.shareText = localized(u"dashboard.appsShare", *panel.sharePercent);
    panel.rows = appBarRows(largestApps(sized.value_or(QList<AppSize> {}), 3));
    // A failure outranks the other two texts, even when a list is held. The status is filled in
    // whether or not there are rows.
    if (apps.failed)
        panel.status = localized(u"apps.loadFailed");
    else if (list)
        panel.status = localized(u"apps.sizesReading");
    else
        panel.status = localized(u"dashboard.appsReading");
    return panel;
}

// ---- switcher ------------------------------------------------------------

QList<SwitcherRow> switcherRows(
    const QList<PhoneSummary> &phones, const std::optional<QString> &currentUDID, bool isBusy)
{
    QHash<QString, int> nameCounts; // a missing name counts under the null text
    for (const PhoneSummary &phone : phones)
        ++nameCounts[phone.name.value_or(QString())];
    QList<SwitcherRow> rows;
    for (const PhoneSummary &phone : phones) {
        SwitcherRow row;
        row.udid = phone.udid;
        row.title = phone.name ? *phone.name : localized(u"device.switch.unnamed");
        // The model is added only to tell phones of the same name apart: two phones called
        // "iPhone" both get it, a single one does not. A product type the catalog lacks is shown
        // as it is.
        if (nameCounts.value(phone.name.value_or(QString())) >= 2 && phone.productType) {
            const auto &catalog = DeviceGeometry::catalog();
            const auto found = catalog.constFind(*phone.productType);
            row.trailing = found == catalog.constEnd() ? *phone.productType : found->name;
        }
        // With no current phone the comparison is false for every row, so nothing is checked and a
        // busy application disables the whole list. Otherwise the checked row stays enabled.
        row.isChecked = currentUDID == phone.udid;
        row.isDisabled = isBusy && !row.isChecked;
        rows.append(row);
    }
    return rows;
}

std::optional<QString> switcherCurrentUDID(const std::optional<PhoneSummary> &switchingTo, const DeviceState &state)
{
    // The phone being switched to wins over the one still connected, so the check mark moves as
    // soon as the switch starts.
    if (switchingTo)
        return switchingTo->udid;
    if (const ConnectedDevice *device = connectedDevice(state))
        return device->info.udid;
    return std::nullopt;
}

// ---- no-phone view -------------------------------------------------------

QString offlineTitle(const DeviceState &state, const std::optional<PhoneSummary> &connectingPhone, bool serviceRunning)
{
    // The order is the priority: a missing service hides everything else, and a pairing step
    // outranks the phone being connected, because the user has to act on it.
    if (!serviceRunning)
        return localized(u"offline.service.title");
    if (const auto *pairing = std::get_if<DeviceStates::Pairing>(&state)) {
        // Each listed step returns. A step without a case would fall through to the connecting and
        // default titles.
        switch (pairing->step) {
        case PairingStep::Unlock:
            return localized(u"offline.unlock.title");
        case PairingStep::Trust:
            return localized(u"offline.trust.title");
        case PairingStep::Denied:
            return localized(u"offline.denied.title");
        }
    }
    if (connectingPhone) {
        const QString name = connectingPhone->name ? *connectingPhone->name : localized(u"device.switch.unnamed");
        return localized(u"offline.connecting", name);
    }
    return localized(u"offline.connect");
}

QString offlineDetail(bool serviceRunning)
{
    return serviceRunning ? QString() : localized(u"offline.service.detail");
}

bool offlineTitleShimmers(
    const DeviceState &state, const std::optional<PhoneSummary> &connectingPhone, bool serviceRunning)
{
    // Must follow the order of tests in offlineTitle, so that the shimmer goes with the connecting
    // title and not with one that asks the user to do something.
    return serviceRunning && !std::holds_alternative<DeviceStates::Pairing>(state) && connectingPhone.has_value();
}

std::optional<OfflineUnopened> offlineUnopened(const DeviceState &state, const std::optional<PhoneSummary> &unopened,
    const DeviceError &error, const QList<PhoneSummary> &phones, bool serviceRunning)
{
    // The failure is held back while the service is down or a pairing runs, leaving the view to
    // those titles.
    if (!unopened || !serviceRunning || std::holds_alternative<DeviceStates::Pairing>(state))
        return std::nullopt;
    const auto nameOf
        = [](const PhoneSummary &phone) { return phone.name.value_or(localized(u"device.switch.unnamed")); };
    OfflineUnopened shown;
    shown.title
        = localized(unopened->isWireless ? u"offline.unopened.network" : u"offline.unopened", nameOf(*unopened));
    shown.detail = userText(error);
    // Two passes, cabled phones first, so a phone on Wi-Fi is offered only when no other is on a
    // cable. Comparing the udid keeps the failed phone from being offered under its other
    // connection.
    for (const bool wireless : { false, true }) {
        const auto other = std::find_if(phones.cbegin(), phones.cend(),
            [&](const PhoneSummary &phone) { return phone.udid != unopened->udid && phone.isWireless == wireless; });
        // Once a cabled phone is chosen, the second pass must not replace it with a wireless one.
        if (other != phones.cend() && !shown.wayBack) {
            shown.wayBack = *other;
            shown.wayBackTitle = localized(u"offline.useOther", nameOf(*other));
        }
    }
    return shown;
}

QSizeF offlinePhoneSize(const DeviceInfo &info)
{
    const QSizeF outline = outlineSize(DeviceAppearance::resolve(info).geometry);
    if (outline.width() <= 0)
        return { 80, 0 };
    // The width is fixed at 80 and the height keeps the outline's proportions: 400 x 800 becomes
    // 80 x 160. An outline without width returns earlier, before it could be a divisor.
    return { 80, 80 * outline.height() / outline.width() };
}

} // namespace Qivo

#include "moc_DashboardRules.cpp"
