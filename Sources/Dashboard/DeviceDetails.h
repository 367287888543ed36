// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The rows of the device details sheet, their values and the two exports
// (plain text and a PNG image). Values are computed afresh from the inputs
// each time; "--" stands for a missing value and hides its row.

#include "Dashboard/AppSizes.h"
#include "Device/DeviceState.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

// One stored backup on this computer, as far as the details read it.
struct StoredBackup
{
    QString id; // the folder name; the phone's own live folder is named by its UDID
    QString udid;
    QDateTime date;
    std::optional<qint64> sizeBytes; // none until the backup is measured
    bool operator==(const StoredBackup &) const = default;
};

struct DetailsInputs
{
    ConnectedDevice device;
    QList<SoftwareRelease> releases;
    AppsSnapshot apps;
    // Newest first; none while no model lists the backups on this computer.
    std::optional<QList<StoredBackup>> backups;
};

struct DetailRow
{
    Q_GADGET
    QML_VALUE_TYPE(detailRow)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString value MEMBER value)
public:
    QString label;
    QString value;
    bool isVisible() const;
    bool operator==(const DetailRow &) const = default;
};

struct DetailSection
{
    Q_GADGET
    QML_VALUE_TYPE(detailSection)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QVariantList rows READ visibleRowValues)
public:
    QString title;
    QList<DetailRow> rows; // hidden rows included
    QList<DetailRow> visibleRows() const;
    QVariantList visibleRowValues() const;
    bool operator==(const DetailSection &) const = default;
};

// What the details sheet draws: the sections with a visible row, the width
// of the label column, the subtitle and the file name proposed for the image.
struct DeviceDetailsValues
{
    Q_GADGET
    QML_VALUE_TYPE(deviceDetailsValues)
    Q_PROPERTY(QVariantList sections READ sectionValues)
    Q_PROPERTY(double labelWidth MEMBER labelWidth)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QString imageName MEMBER imageName)
public:
    QList<DetailSection> sections;
    double labelWidth = 1;
    QString subtitle;
    QString imageName;
    QVariantList sectionValues() const;
    bool operator==(const DeviceDetailsValues &) const = default;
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
// A date in the medium style (and its time, hours and minutes) in this
// computer's time zone, in the form of the interface language
// `interfaceLanguage`, through the interface's one date formatter; "--" for
// none or an invalid one.
QString detailsDateText(const std::optional<QDateTime> &date, const QString &interfaceLanguage, bool withTime);
// A list joined the way the interface language joins lists.
QString joinedList(const QStringList &items);

// Widest label of all rows (hidden ones too) in the row label font, rounded
// up, plus 1, at most 180; 1 without rows.
double labelColumnWidth(const QList<DetailSection> &sections);

// Every visible row as "label: value" under its section's title.
QString detailsPlainText(const DeviceInfo &info, const QList<DetailSection> &sections);
// The font of the values, in the sheet and in its image: digits of equal
// width, and hexadecimal's "0x" kept as written (the sans face's contextual
// forms turn an x between digits into a multiplication sign).
QFont detailsValueFont();
// The sheet's content drawn 760 points wide at scale 2 (1520 pixels).
QImage renderDetailsImage(const DeviceInfo &info, const QList<DetailSection> &sections);
QByteArray detailsPng(const QImage &image);
// The file name proposed for the image, ".png" included.
QString detailsImageFileName(const DeviceInfo &info);

// Writes the PNG atomically (the old file, if any, stays whole on failure).
// Returns the error text to show, or none on success.
std::optional<QString> writeDetailsImage(const QByteArray &png, const QString &path);

} // namespace Qivo
