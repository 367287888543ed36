// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The rules that decide what the dashboard shows for one phone. Pure
// functions of the records they are given; texts come from the string tables
// of the interface language. Main thread only (the tables are read-only, but
// the callers are views).

#include "Dashboard/AppSizes.h"
#include "Device/BatteryInfo.h"
#include "Device/DeviceGeometry.h"
#include "Device/DeviceState.h"
#include "Device/StorageInfo.h"
#include "DeviceServices/CableLink.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

// A list of value records as QML reads it: each element keeps its own type.
template <typename T> QVariantList variantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}

// ---- page layout ---------------------------------------------------------

// The outline of a model: screen plus bezels, in unscaled points.
QSizeF outlineSize(const DeviceGeometry &geometry);
// Height of the mock-up beside the panel: as tall as the measured panel (440
// before the first measurement), never taller than the space minus 88.
double mockupHeight(double availableHeight, double panelHeight);
// Width for that height: the catalogue model's aspect ratio, widened or
// narrowed by the geometry that fits the screen picture.
double mockupWidth(double height, const DeviceGeometry &catalog, const DeviceGeometry &fitted);
// A reported panel height replaces the kept one only when it moved by more
// than half a point.
bool panelHeightMoved(double kept, double reported);

// ---- device header -------------------------------------------------------

// Decimal gigabytes, truncated, then " GB"; "--" without storage facts.
QString capacityText(const std::optional<StorageInfo> &storage);
bool hasUpdateNotice(
    const QList<SoftwareRelease> &releases, const QString &productType, const QString &installedVersion);

struct ConnectionRow
{
    QString value;
    bool opensCableDialog = false; // also: shows the chevron
    bool operator==(const ConnectionRow &) const = default;
};
ConnectionRow connectionRow(bool isWireless, const std::optional<CableLink> &cableLink);

// ---- battery -------------------------------------------------------------

// The generic dashboard tile of one measured value with a gauge.
struct MetricTileValues
{
    Q_GADGET
    QML_VALUE_TYPE(metricTileValues)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString aside READ asideText)
    Q_PROPERTY(QString value MEMBER value)
    Q_PROPERTY(QString unit MEMBER unit)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(QColor tint MEMBER tint)
    Q_PROPERTY(QString footer MEMBER footer)
public:
    QString icon;
    QString title;
    std::optional<QString> aside;
    QString value;
    QString unit;
    double progress = 0;
    QColor tint;
    QString footer;
    QString asideText() const { return aside.value_or(QString()); }
    bool operator==(const MetricTileValues &) const = default;
};

MetricTileValues batteryTile(const std::optional<BatteryInfo> &battery);
std::optional<QString> batteryStatus(const BatteryInfo &battery);
QString batteryHealthLine(const BatteryInfo &battery);
// The health in percent: the reported maximum capacity unchecked, else the
// charge/design ratio when it is plausible (1...150).
std::optional<qint64> batteryHealthPercent(const BatteryInfo &battery);

// ---- cable ---------------------------------------------------------------

QString linkSpeedText(CableLink::Speed speed);
// "USB 3" from 5 Gb/s up, else "USB 2.0".
QString cableRowValue(CableLink::Speed speed);

struct CableDialogRow
{
    QString title;
    QString value;
    bool operator==(const CableDialogRow &) const = default;
};
struct CableDialogContent
{
    QList<CableDialogRow> rows;
    QStringList notes;
    QString message() const { return notes.join(QLatin1Char('\n')); }
    bool operator==(const CableDialogContent &) const = default;
};
CableDialogContent cableDialogContent(const CableLink &link, const QString &productType);

// ---- storage -------------------------------------------------------------

QString byteText(qint64 bytes);
bool isSpaceTight(const std::optional<StorageInfo> &storage);

struct StorageSegment
{
    Q_GADGET
    QML_VALUE_TYPE(storageSegment)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(double value READ doubleValue)
    Q_PROPERTY(QColor tint MEMBER tint)
public:
    QString id;
    qint64 value = 0;
    QColor tint;
    double doubleValue() const { return double(value); }
    bool operator==(const StorageSegment &) const = default;
};
struct LegendEntry
{
    Q_GADGET
    QML_VALUE_TYPE(legendEntry)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString value MEMBER value)
    Q_PROPERTY(QColor tint MEMBER tint)
public:
    QString title;
    QString value;
    QColor tint;
    bool operator==(const LegendEntry &) const = default;
};

// Everything the storage panel draws.
struct StoragePanelValues
{
    Q_GADGET
    QML_VALUE_TYPE(storagePanelValues)
    Q_PROPERTY(bool hasFacts MEMBER hasFacts)
    Q_PROPERTY(bool isSpaceTight MEMBER isSpaceTight)
    Q_PROPERTY(bool showsCleanLink MEMBER showsCleanLink)
    Q_PROPERTY(QString freeText MEMBER freeText)
    Q_PROPERTY(QString unitText MEMBER unitText)
    Q_PROPERTY(QString storageLine MEMBER storageLine)
    Q_PROPERTY(QVariantList segments READ segmentValues)
    Q_PROPERTY(double total MEMBER total)
    Q_PROPERTY(QVariantList legend READ legendValues)
public:
    bool hasFacts = false;
    bool isSpaceTight = false;
    bool showsCleanLink = false;
    QString freeText; // gigabytes without unit, or "--"
    QString unitText;
    QString storageLine;
    QList<StorageSegment> segments;
    double total = 0; // the bar's scale; 0 without facts
    QList<LegendEntry> legend;
    QVariantList segmentValues() const { return variantList(segments); }
    QVariantList legendValues() const { return variantList(legend); }
    bool operator==(const StoragePanelValues &) const = default;
};

struct StorageInputs
{
    std::optional<StorageInfo> storage;
    bool isWireless = false;
    bool photoUsageGaveUp = false;
    std::optional<QList<AppSize>> sizedApps;
    std::optional<qint64> reclaimableBytes; // none while nothing measures them
};
StoragePanelValues storagePanel(const StorageInputs &inputs);
// The apps' part of the breakdown input: none without sized apps.
std::optional<qint64> appsBytes(const std::optional<QList<AppSize>> &sizedApps);
// "dashboard.storageLine" with used gigabytes and whole total gigabytes.
QString storageLine(const StorageInfo &storage);

// ---- apps ----------------------------------------------------------------

struct AppBarRow
{
    Q_GADGET
    QML_VALUE_TYPE(appBarRow)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(double fraction MEMBER fraction)
    Q_PROPERTY(QString sizeText MEMBER sizeText)
public:
    QString id;
    QString name;
    qint64 total = 0;
    double fraction = 0; // of the bar scale, 0...1
    QString sizeText;
    bool operator==(const AppBarRow &) const = default;
};
struct AppsPanelValues
{
    Q_GADGET
    QML_VALUE_TYPE(appsPanelValues)
    Q_PROPERTY(QString count MEMBER count)
    Q_PROPERTY(QString shareText MEMBER shareText)
    Q_PROPERTY(QVariantList rows READ rowValues)
    Q_PROPERTY(QString status MEMBER status)
public:
    QString count; // or "--"
    std::optional<int> sharePercent;
    QString shareText; // empty without a share
    QList<AppBarRow> rows; // at most three
    QString status; // shown when there are no rows
    QVariantList rowValues() const { return variantList(rows); }
    bool operator==(const AppsPanelValues &) const = default;
};
AppsPanelValues appsPanel(const AppsSnapshot &apps, const QString &udid, const std::optional<StorageInfo> &storage);
std::optional<int> appsSharePercent(
    const std::optional<StorageInfo> &storage, const std::optional<QList<AppSize>> &sizedApps);
// Bars of the largest apps on one scale: the first fills its bar.
QList<AppBarRow> appBarRows(const QList<AppSize> &topApps);

// ---- switcher ------------------------------------------------------------

struct SwitcherRow
{
    QString udid;
    QString title;
    std::optional<QString> trailing;
    bool isChecked = false;
    bool isDisabled = false;
    bool operator==(const SwitcherRow &) const = default;
};
// One row per listed phone; a model name is added where names repeat.
QList<SwitcherRow> switcherRows(
    const QList<PhoneSummary> &phones, const std::optional<QString> &currentUDID, bool isBusy);
// The phone whose row carries the check mark: the switch target, else the
// connected phone.
std::optional<QString> switcherCurrentUDID(const std::optional<PhoneSummary> &switchingTo, const DeviceState &state);

// ---- no-phone view -------------------------------------------------------

// `serviceRunning`: the phone service answered the newest listing; without
// it no phone can be seen, and the title says so before anything else.
QString offlineTitle(const DeviceState &state, const std::optional<PhoneSummary> &connectingPhone, bool serviceRunning);
// The line under the title: what to do while the phone service is not
// running, else empty.
QString offlineDetail(bool serviceRunning);
// The title shimmers only while a listed phone is being opened.
bool offlineTitleShimmers(
    const DeviceState &state, const std::optional<PhoneSummary> &connectingPhone, bool serviceRunning);
// A phone that could not be opened (its read ended unreadable while no
// phone was open), shown while the phone service runs and nothing pairs in
// place of "Connecting to …": its own name, why, and the phone to go back
// to (another listed phone, a cable one first), if any.
struct OfflineUnopened
{
    QString title;
    QString detail;
    std::optional<PhoneSummary> wayBack;
    QString wayBackTitle; // empty without a way back
};
std::optional<OfflineUnopened> offlineUnopened(const DeviceState &state, const std::optional<PhoneSummary> &unopened,
    const DeviceError &error, const QList<PhoneSummary> &phones, bool serviceRunning);
// The drawing is 80 points wide and keeps the model's outline proportions.
QSizeF offlinePhoneSize(const DeviceInfo &info);

} // namespace Qivo
