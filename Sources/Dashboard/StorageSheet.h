#pragma once

// What the storage sheet shows: the summary bar and legend, the largest apps
// and what the Clean page can reclaim. Inputs are plain values the owning
// models hand over; nothing is cached between drawings.

#include "Dashboard/AppSizes.h"
#include "Dashboard/DashboardRules.h"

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

} // namespace Qivo
