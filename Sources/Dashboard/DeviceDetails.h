#pragma once

// The rows of the device details sheet, their values and the two exports
// (plain text and a PNG image). Values are computed afresh from the inputs
// each time; "--" stands for a missing value and hides its row.

#include "Dashboard/AppSizes.h"
#include "Device/DeviceState.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace Qivo {

// One stored backup on this computer, as far as the details read it.
struct StoredBackup
{
    QString id; // the folder name; the phone's own live folder is named by its UDID
    QString udid;
    QDateTime date;
    qint64 sizeBytes = 0;
    bool operator==(const StoredBackup &) const = default;
};

struct DetailsInputs
{
    ConnectedDevice device;
    QList<SoftwareRelease> releases;
    AppsSnapshot apps;
    QList<StoredBackup> backups; // newest first
};

struct DetailRow
{
    QString label;
    QString value;
    bool isVisible() const;
    bool operator==(const DetailRow &) const = default;
};

struct DetailSection
{
    QString title;
    QList<DetailRow> rows; // hidden rows included
    QList<DetailRow> visibleRows() const;
    bool operator==(const DetailSection &) const = default;
};

// The six sections in their fixed order.
QList<DetailSection> detailSections(const DetailsInputs &inputs);
QString detailsModelName(const DeviceInfo &info);
// "model · name", the sheet's subtitle and the first line of the text.
QString detailsSubtitle(const DeviceInfo &info);

// The single values that need more than one field.
QString switchText(const std::optional<bool> &flag);
QString systemVersionText(const DeviceInfo &info);
QString softwareUpdateText(const QList<SoftwareRelease> &releases, const DeviceInfo &info);
QString setUpText(const DeviceProfile &profile);
QString watchText(const DeviceProfile &profile);
QString chargingText(const std::optional<BatteryInfo> &battery);
QString batteryHealthText(const std::optional<BatteryInfo> &battery);
QString appsText(const AppsSnapshot &apps, const QString &udid);
QString macBackupText(const QList<StoredBackup> &backups, const QString &udid);
QString keptCopiesText(const QList<StoredBackup> &backups, const QString &udid);
QString iCloudSyncText(const DeviceProfile &profile);
QString languageText(const DeviceProfile &profile);
// A list joined the way the current locale joins lists.
QString joinedList(const QStringList &items);

// Widest label of all rows (hidden ones too) in the row label font, rounded
// up, plus 1, at most 180; 1 without rows.
double labelColumnWidth(const QList<DetailSection> &sections);

// Every visible row as "label: value" under its section's title.
QString detailsPlainText(const DeviceInfo &info, const QList<DetailSection> &sections);
// The sheet's content drawn 760 points wide at scale 2 (1520 pixels).
QImage renderDetailsImage(const DeviceInfo &info, const QList<DetailSection> &sections);
QByteArray detailsPng(const QImage &image);
// The file name proposed for the image, ".png" included.
QString detailsImageFileName(const DeviceInfo &info);

// Writes the PNG atomically (the old file, if any, stays whole on failure).
// Returns the error text to show, or none on success.
std::optional<QString> writeDetailsImage(const QByteArray &png, const QString &path);

} // namespace Qivo
