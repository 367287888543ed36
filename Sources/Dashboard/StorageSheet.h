// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the storage sheet shows: the summary bar and legend, the largest apps
// and what the Clean page can reclaim. Inputs are plain values the owning
// models hand over; nothing is cached between drawings.

#include "Dashboard/AppSizes.h"
#include "Dashboard/DashboardRules.h"
#include "Device/DeviceState.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace Qivo {

// The phone's crash logs as the cleaning model knows them.
enum class LogsState { Unknown, Measuring, Clearing, Measured, Unavailable };

struct ReclaimableInputs
{
    bool isWireless = false;
    bool catalogComplete = false; // the phone's camera catalogue is fully listed
    bool albumsLoading = false;
    bool duplicatesRunning = false;
    bool hasScannedDuplicates = false;
    int duplicateScanned = 0;
    int duplicateTotal = 0;
    qint64 duplicateCount = 0; // photos the duplicate groups mark for removal
    qint64 duplicateBytes = 0;
    qint64 screenshotCount = 0;
    qint64 screenshotBytes = 0;
    qint64 recordingCount = 0;
    qint64 recordingBytes = 0;
    LogsState logs = LogsState::Unknown;
    qint64 logFileCount = 0;
    qint64 logBytes = 0;
};

struct ReclaimableRow
{
    QString id; // "duplicates", "screenshots", "recordings" or "logs"
    QString title;
    std::optional<qint64> count;
    std::variant<qint64, QString> state; // bytes, or a note shown instead of the bar
    QColor tint;
    bool operator==(const ReclaimableRow &) const = default;
};

struct ReclaimableSection
{
    QList<ReclaimableRow> rows; // after the filter
    std::optional<qint64> totalBytes;
    double scale = 1;
    QString headerDetail; // bytes and note joined by " · "; may be empty
    bool operator==(const ReclaimableSection &) const = default;
};

// Every candidate row with its state, before the filter.
QList<ReclaimableRow> reclaimableCandidates(const ReclaimableInputs &inputs);
ReclaimableSection reclaimableSection(const ReclaimableInputs &inputs);

struct StorageSheetSummary
{
    QString freeText;
    QString unitText;
    QString storageLine;
    QList<StorageSegment> segments;
    double total = 0;
    QList<LegendEntry> legend;
    bool operator==(const StorageSheetSummary &) const = default;
};
StorageSheetSummary storageSheetSummary(const StorageInfo &storage, const std::optional<QList<AppSize>> &sizedApps);

struct StorageSheetApps
{
    QString headerDetail; // the breakdown's apps bytes, or empty
    QList<AppBarRow> rows; // at most eight
    QString status; // shown when there are no rows
    bool operator==(const StorageSheetApps &) const = default;
};
StorageSheetApps storageSheetApps(const StorageInfo &storage, const AppsSnapshot &apps, const QString &udid);

// One row of a sheet list: a bar with its size, or a note in its place.
struct SheetRow
{
    Q_GADGET
    QML_VALUE_TYPE(sheetRow)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString count MEMBER count)
    Q_PROPERTY(double fraction MEMBER fraction)
    Q_PROPERTY(QString size MEMBER size)
    Q_PROPERTY(QString note MEMBER note)
    Q_PROPERTY(QColor tint MEMBER tint)
public:
    QString id;
    QString title;
    QString count; // empty: no count shown
    double fraction = 0; // of the section's scale, 0...1
    QString size;
    QString note; // shown instead of the bar and size when not empty
    QColor tint;
    bool operator==(const SheetRow &) const = default;
};

// Everything the storage sheet draws.
struct StorageSheetValues
{
    Q_GADGET
    QML_VALUE_TYPE(storageSheetValues)
    Q_PROPERTY(bool hasFacts MEMBER hasFacts)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QString freeText MEMBER freeText)
    Q_PROPERTY(QString unitText MEMBER unitText)
    Q_PROPERTY(QString storageLine MEMBER storageLine)
    Q_PROPERTY(QVariantList segments READ segmentValues)
    Q_PROPERTY(double total MEMBER total)
    Q_PROPERTY(QVariantList legend READ legendValues)
    Q_PROPERTY(QString appsDetail MEMBER appsDetail)
    Q_PROPERTY(QVariantList appRows READ appRowValues)
    Q_PROPERTY(QString appsStatus MEMBER appsStatus)
    Q_PROPERTY(QString reclaimableDetail MEMBER reclaimableDetail)
    Q_PROPERTY(QVariantList reclaimableRows READ reclaimableRowValues)
public:
    bool hasFacts = false; // the rest is empty without storage facts
    QString subtitle; // "model · name"; empty without a phone
    QString freeText;
    QString unitText;
    QString storageLine;
    QList<StorageSegment> segments;
    double total = 0;
    QList<LegendEntry> legend;
    QString appsDetail;
    QList<SheetRow> appRows;
    QString appsStatus; // shown when there are no app rows
    QString reclaimableDetail;
    QList<SheetRow> reclaimableRows;

    QVariantList segmentValues() const { return variantList(segments); }
    QVariantList legendValues() const { return variantList(legend); }
    QVariantList appRowValues() const { return variantList(appRows); }
    QVariantList reclaimableRowValues() const { return variantList(reclaimableRows); }
    bool operator==(const StorageSheetValues &) const = default;
};

// The sheet for the connected phone (none: the sheet may still be drawn for a
// moment after its phone left); the reclaimable rows follow how it is connected.
StorageSheetValues storageSheetValues(
    const ConnectedDevice *device, const AppsSnapshot &apps, const ReclaimableInputs &reclaimable);

} // namespace Qivo
