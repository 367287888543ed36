// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The values of the page that have no rule record of their own: the fixed
// labels and the device header.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The fixed labels of the page and its sheets, in the interface language.
struct DashboardTexts
{
    Q_GADGET
    QML_VALUE_TYPE(dashboardTexts)
    Q_PROPERTY(QString storageTitle MEMBER storageTitle CONSTANT)
    Q_PROPERTY(QString spaceTight MEMBER spaceTight CONSTANT)
    Q_PROPERTY(QString goClean MEMBER goClean CONSTANT)
    Q_PROPERTY(QString appsTitle MEMBER appsTitle CONSTANT)
    Q_PROPERTY(QString appsUnit MEMBER appsUnit CONSTANT)
    Q_PROPERTY(QString deviceName MEMBER deviceName CONSTANT)
    Q_PROPERTY(QString iosVersion MEMBER iosVersion CONSTANT)
    Q_PROPERTY(QString capacity MEMBER capacity CONSTANT)
    Q_PROPERTY(QString color MEMBER color CONSTANT)
    Q_PROPERTY(QString connection MEMBER connection CONSTANT)
    Q_PROPERTY(QString ledgerTitle MEMBER ledgerTitle CONSTANT)
    Q_PROPERTY(QString storageSheetTitle MEMBER storageSheetTitle CONSTANT)
    Q_PROPERTY(QString storageUnavailable MEMBER storageUnavailable CONSTANT)
    Q_PROPERTY(QString manageApps MEMBER manageApps CONSTANT)
    Q_PROPERTY(QString reclaimableTitle MEMBER reclaimableTitle CONSTANT)
    Q_PROPERTY(QString nothingToClean MEMBER nothingToClean CONSTANT)
    Q_PROPERTY(QString detailsTitle MEMBER detailsTitle CONSTANT)
    Q_PROPERTY(QString copyText MEMBER copyText CONSTANT)
    Q_PROPERTY(QString copied MEMBER copied CONSTANT)
    Q_PROPERTY(QString saveImage MEMBER saveImage CONSTANT)
    Q_PROPERTY(QString switchHelp MEMBER switchHelp CONSTANT)
    Q_PROPERTY(QString renameHint MEMBER renameHint CONSTANT)
public:
    QString storageTitle;
    QString spaceTight;
    QString goClean;
    QString appsTitle;
    QString appsUnit;
    QString deviceName;
    QString iosVersion;
    QString capacity;
    QString color;
    QString connection;
    QString ledgerTitle;
    QString storageSheetTitle;
    QString storageUnavailable;
    QString manageApps;
    QString reclaimableTitle;
    QString nothingToClean;
    QString detailsTitle;
    QString copyText;
    QString copied;
    QString saveImage;
    QString switchHelp;
    QString renameHint;

    // The texts of the interface language.
    static DashboardTexts current();
    bool operator==(const DashboardTexts &) const = default;
};

// The header above the panels: the model name (the switcher's title) and
// the line of facts below it. All empty without a phone.
struct DeviceHeaderValues
{
    Q_GADGET
    QML_VALUE_TYPE(deviceHeaderValues)
    Q_PROPERTY(QString modelName MEMBER modelName)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QString updateNotice MEMBER updateNotice)
    Q_PROPERTY(QString capacity MEMBER capacity)
    Q_PROPERTY(QString color MEMBER color)
    Q_PROPERTY(QString connection MEMBER connection)
    Q_PROPERTY(bool connectionOpensCable MEMBER connectionOpensCable)
public:
    QString modelName;
    QString name;
    QString version;
    QString updateNotice; // empty: no notice
    QString capacity;
    QString color;
    QString connection;
    bool connectionOpensCable = false; // the row is a button with a chevron
    bool operator==(const DeviceHeaderValues &) const = default;
};

} // namespace Qivo
