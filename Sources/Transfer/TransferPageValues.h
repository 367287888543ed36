// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

template <typename T> QVariantList transferVariantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}

// One folder of the path bar.
struct TransferCrumb
{
    Q_GADGET
    QML_VALUE_TYPE(transferCrumb)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(bool isLast MEMBER isLast)
    Q_PROPERTY(bool chevron MEMBER chevron)
public:
    QString path;
    QString title;
    bool isLast = false;
    bool chevron = false; // a chevron before it: from the second folder on
    bool operator==(const TransferCrumb &) const = default;
};

// What the toolbar shows besides its buttons.
struct TransferToolbarValues
{
    Q_GADGET
    QML_VALUE_TYPE(transferToolbarValues)
    Q_PROPERTY(QString sourceTitle MEMBER sourceTitle)
    Q_PROPERTY(QVariantList crumbs READ crumbValues)
    Q_PROPERTY(QString busyNotice MEMBER busyNotice)
    Q_PROPERTY(bool showsExport MEMBER showsExport)
public:
    QString sourceTitle;
    QList<TransferCrumb> crumbs;
    QString busyNotice; // empty while the gate is open
    bool showsExport = false;
    QVariantList crumbValues() const { return transferVariantList(crumbs); }
    bool operator==(const TransferToolbarValues &) const = default;
};

// One line of the selection pane's facts.
struct TransferMetric
{
    Q_GADGET
    QML_VALUE_TYPE(transferMetric)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString value MEMBER value)
public:
    QString title;
    QString value;
    bool operator==(const TransferMetric &) const = default;
};

// The pane beside the browser for one selected file.
struct TransferPaneValues
{
    Q_GADGET
    QML_VALUE_TYPE(transferPaneValues)
    Q_PROPERTY(bool present MEMBER present)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString location MEMBER location)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(bool canPreview MEMBER canPreview)
    Q_PROPERTY(bool preparing MEMBER preparing)
    Q_PROPERTY(bool previewDisabled MEMBER previewDisabled)
    Q_PROPERTY(QVariantList metrics READ metricValues)
    Q_PROPERTY(QString thumbnail MEMBER thumbnail)
    Q_PROPERTY(QString summary MEMBER summary)
    Q_PROPERTY(bool summaryMono MEMBER summaryMono)
public:
    bool present = false; // false: no single file is selected
    QString id;
    QString name; // one line: control characters shown as symbols
    QString location;
    QString icon;
    bool canPreview = false;
    bool preparing = false;
    bool previewDisabled = false;
    QList<TransferMetric> metrics;
    QString thumbnail; // an image URL, or ""
    QString summary;
    bool summaryMono = false;
    QVariantList metricValues() const { return transferVariantList(metrics); }
    bool operator==(const TransferPaneValues &) const = default;
};

// The light preview of a copied phone file.
struct TransferPreviewCardValues
{
    Q_GADGET
    QML_VALUE_TYPE(transferPreviewCardValues)
    Q_PROPERTY(QString fileName MEMBER fileName)
    Q_PROPERTY(QString filePath MEMBER filePath)
    Q_PROPERTY(QUrl fileURL MEMBER fileURL)
    Q_PROPERTY(double size MEMBER size)
    Q_PROPERTY(QString revealTitle MEMBER revealTitle)
public:
    QString fileName;
    QString filePath;
    QUrl fileURL;
    double size = 0;
    QString revealTitle;
    bool operator==(const TransferPreviewCardValues &) const = default;
};

} // namespace Qivo
