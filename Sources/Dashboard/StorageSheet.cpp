// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/StorageSheet.h"

#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/Tile.h"
#include "Device/DeviceAppearance.h"
#include "Device/DeviceText.h"
#include "Platform/Text/Localized.h"

#include <algorithm>

using Qivo::DesignSystem::DesignTokens;

namespace Qivo {

namespace {

using RowState = std::variant<qint64, QString>;

// A string result is a note and a number is bytes, which is how reclaimableSection tells the two
// apart. The wireless check comes first, so the cable note wins even when the catalogue is
// complete.
RowState mediaState(const ReclaimableInputs &in, qint64 bytes)
{
    if (in.isWireless)
        return localized(u"clean.needsCable");
    // Both conditions must hold before a number leaves here; a sum taken while the listing or the
    // albums are still loading would show as final.
    if (in.catalogComplete && !in.albumsLoading)
        return bytes;
    return localized(u"clean.reading");
}

// The checks run from the strongest reason to the weakest: no cable, finished result, nothing to
// count yet, scan under way. With 40 of 200 photos scanned and no finished result, the row carries
// the scanning note with 40 and 200.
RowState duplicatesState(const ReclaimableInputs &in)
{
    if (in.isWireless)
        return localized(u"clean.needsCable");
    if (in.catalogComplete && !in.duplicatesRunning && in.hasScannedDuplicates)
        return in.duplicateBytes;
    // Without a total there is no progress to report, so the plain reading note stands in for "0
    // of 0".
    if (in.duplicateTotal < 1)
        return localized(u"clean.reading");
    return localized(u"clean.duplicates.scanning", in.duplicateScanned, in.duplicateTotal);
}

// Unlike the media rows, this one does not look at isWireless. The count stays unset unless the
// logs are measured, and the switch covers each LogsState, so the initial state of zero bytes is
// replaced on every path.
ReclaimableRow logsRow(const ReclaimableInputs &in)
{
    ReclaimableRow row { QStringLiteral("logs"), localized(u"clean.logs"), std::nullopt, RowState {},
        DesignTokens::storageOther() };
    switch (in.logs) {
    case LogsState::Measured:
        row.count = in.logFileCount;
        row.state = in.logBytes;
        break;
    case LogsState::Unavailable:
        row.state = localized(u"clean.logs.unavailable");
        break;
    case LogsState::Unknown:
    case LogsState::Measuring:
    case LogsState::Clearing:
        row.state = localized(u"clean.reading");
        break;
    }
    return row;
}

// The ids must match those given in reclaimableCandidates. "logs" is left out, so that row can
// stay on a wireless connection.
bool isCableOnly(const QString &id)
{
    return id == QLatin1String("duplicates") || id == QLatin1String("screenshots") || id == QLatin1String("recordings");
}

} // namespace

// The order here is the order on the sheet, since the later steps only drop rows and never sort
// them.
QList<ReclaimableRow> reclaimableCandidates(const ReclaimableInputs &in)
{
    const QColor photos = DesignTokens::storagePhotos();
    return {
        { QStringLiteral("duplicates"), localized(u"clean.duplicates"), in.duplicateCount, duplicatesState(in),
            photos },
        { QStringLiteral("screenshots"), localized(u"clean.screenshots"), in.screenshotCount,
            mediaState(in, in.screenshotBytes), photos },
        { QStringLiteral("recordings"), localized(u"clean.recordings"), in.recordingCount,
            mediaState(in, in.recordingBytes), photos },
        logsRow(in),
    };
}

// Filters the candidates first, then takes total and scale from the rows that remain, so a hidden
// row affects neither the header nor the bar lengths.
ReclaimableSection reclaimableSection(const ReclaimableInputs &in)
{
    ReclaimableSection section;
    // Each row is a copy, because the filter clears its count before appending it.
    for (ReclaimableRow row : reclaimableCandidates(in)) {
        // A row with a note stays but loses its count, which would not be final. A row with bytes
        // is dropped when its count is missing or 0: a finished scan with 0 screenshots
        // disappears, while one still being read remains visible.
        if (std::holds_alternative<QString>(row.state))
            row.count.reset();
        else if (!row.count || *row.count == 0)
            continue;
        // The cable notes are removed here; one shared line in the header detail replaces them.
        if (in.isWireless && isCableOnly(row.id))
            continue;
        section.rows.append(row);
    }
    qint64 largest = 0;
    for (const ReclaimableRow &row : section.rows) {
        // Rows with a note add nothing. If no row has bytes, totalBytes stays unset, which differs
        // from a total of 0 and keeps the figure out of the header.
        if (const auto *bytes = std::get_if<qint64>(&row.state)) {
            section.totalBytes = section.totalBytes.value_or(0) + *bytes;
            largest = std::max(largest, *bytes);
        }
    }
    // The largest row fills its bar: rows of 300 and 100 bytes give a scale of 300 and fractions
    // of 1 and about 0.33. The floor of 1 keeps the later division away from zero.
    section.scale = largest > 1 ? double(largest) : 1.0;
    QStringList detail;
    if (section.totalBytes)
        detail.append(byteText(*section.totalBytes));
    if (in.isWireless)
        detail.append(localized(u"storage.photosNeedCable"));
    section.headerDetail = detail.join(QStringLiteral(" · "));
    return section;
}

// One breakdown feeds both the bar and the legend, so their figures agree. Unknown app or photo
// sizes count as 0 in the bar, but the legend treats them differently: apps show the missing-value
// text, photos lose their entry.
StorageSheetSummary storageSheetSummary(const StorageInfo &storage, const std::optional<QList<AppSize>> &sizedApps)
{
    StorageSheetSummary summary;
    const qint64 freeBytes = storage.totalBytes - storage.usedBytes;
    summary.freeText = Qivo::DesignSystem::formatGigabytes(freeBytes);
    summary.unitText = localized(u"dashboard.gbFreeUnit");
    summary.storageLine = storageLine(storage);
    summary.total = double(storage.totalBytes);
    const StorageBreakdown parts = storage.breakdown(appsBytes(sizedApps), storage.photoBytes);
    const bool sized = parts.apps.has_value();
    // The bar segment and its legend entry share this tint, so they change together once app sizes
    // are known.
    const QColor otherTint = sized ? DesignTokens::storageOther() : DesignTokens::storageRest();
    summary.segments = {
        { QStringLiteral("apps"), parts.apps.value_or(0), DesignTokens::storageApps() },
        { QStringLiteral("photos"), parts.photos.value_or(0), DesignTokens::storagePhotos() },
        { QStringLiteral("other"), parts.other, otherTint },
        { QStringLiteral("system"), parts.system, DesignTokens::storageSystem() },
    };
    summary.legend.append({ localized(u"dashboard.storage.apps"),
        parts.apps ? byteText(*parts.apps) : missingValueText(), DesignTokens::storageApps() });
    if (parts.photos)
        summary.legend.append(
            { localized(u"dashboard.storage.photos"), byteText(*parts.photos), DesignTokens::storagePhotos() });
    // The label depends on photos, the figure and tint on app sizes. With photos known but apps
    // not, the entry reads "other" with the missing-value text.
    summary.legend.append({ parts.photos ? localized(u"dashboard.storage.other") : localized(u"dashboard.storage.rest"),
        sized ? byteText(parts.other) : missingValueText(), otherTint });
    summary.legend.append(
        { localized(u"dashboard.storage.system"), byteText(parts.system), DesignTokens::storageSystem() });
    // Free space has a legend entry but no segment; the bar's total is the whole capacity, so the
    // segments need not fill it.
    summary.legend.append({ localized(u"dashboard.storage.free"), byteText(freeBytes), DesignTokens::storageFree() });
    return summary;
}

StorageSheetApps storageSheetApps(const StorageInfo &storage, const AppsSnapshot &apps, const QString &udid)
{
    StorageSheetApps section;
    const std::optional<QList<AppSize>> sized = apps.sizedApps(udid);
    const StorageBreakdown parts = storage.breakdown(appsBytes(sized), storage.photoBytes);
    // The header takes the breakdown's figure, not a sum of the rows below, which cover eight apps
    // at most.
    if (parts.apps)
        section.headerDetail = byteText(*parts.apps);
    section.rows = appBarRows(largestApps(sized.value_or(QList<AppSize> {}), 8));
    // Failure is tested before emptiness, because a failed load may also leave the list empty and
    // would then read as still loading. The status is set even when there are rows.
    if (apps.failed)
        section.status = localized(u"apps.loadFailed");
    else if (apps.apps.isEmpty())
        section.status = localized(u"dashboard.appsReading");
    else
        section.status = localized(u"apps.sizesReading");
    return section;
}

namespace {

QList<SheetRow> reclaimableSheetRows(const ReclaimableSection &section)
{
    QList<SheetRow> rows;
    for (const ReclaimableRow &row : section.rows) {
        SheetRow sheetRow { row.id, row.title, row.count ? QString::number(*row.count) : QString(), 0, {}, {},
            row.tint };
        if (const auto *bytes = std::get_if<qint64>(&row.state)) {
            // The scale is at least 1, so the division holds; 50 bytes on a scale of 200 give
            // 0.25.
            sheetRow.fraction = std::clamp(double(*bytes) / section.scale, 0.0, 1.0);
            sheetRow.size = byteText(*bytes);
        } else {
            // The variant has only two alternatives, so a row without bytes must hold the note.
            sheetRow.note = std::get<QString>(row.state);
        }
        rows.append(sheetRow);
    }
    return rows;
}

} // namespace

// Fills the sheet in stages and returns early with what is known: defaults only for a null device,
// the subtitle alone for a device without storage facts.
StorageSheetValues storageSheetValues(
    const ConnectedDevice *device, const AppsSnapshot &apps, const ReclaimableInputs &reclaimable)
{
    StorageSheetValues sheet;
    if (!device)
        return sheet;
    const DeviceInfo &info = device->info;
    sheet.subtitle = DeviceAppearance::resolve(info).modelName + QStringLiteral(" · ") + info.name;
    if (!device->storage)
        return sheet;
    sheet.hasFacts = true;
    const StorageInfo &storage = *device->storage;
    const StorageSheetSummary summary = storageSheetSummary(storage, apps.sizedApps(info.udid));
    sheet.freeText = summary.freeText;
    sheet.unitText = summary.unitText;
    sheet.storageLine = summary.storageLine;
    sheet.segments = summary.segments;
    sheet.total = summary.total;
    sheet.legend = summary.legend;

    const StorageSheetApps appSection = storageSheetApps(storage, apps, info.udid);
    for (const AppBarRow &row : appSection.rows)
        sheet.appRows.append(
            { row.id, row.name, QString(), row.fraction, row.sizeText, QString(), DesignTokens::storageApps() });
    sheet.appsDetail = appSection.headerDetail;
    sheet.appsStatus = appSection.status;

    // The caller's isWireless is overwritten from the device, so rows and notes follow the actual
    // connection whatever was passed in.
    ReclaimableInputs inputs = reclaimable;
    inputs.isWireless = device->isWireless;
    const ReclaimableSection section = reclaimableSection(inputs);
    sheet.reclaimableDetail = section.headerDetail;
    sheet.reclaimableRows = reclaimableSheetRows(section);
    return sheet;
}

} // namespace Qivo

#include "moc_StorageSheet.cpp"
