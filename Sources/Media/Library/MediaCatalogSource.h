// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace Qivo {

// The phone's catalogue as the media page reads it: whether it is being
// read, complete or locked away, the items (a MediaItemList), and the
// page's thumbnail and download calls. The scanner implements it; the page's
// tests give a fake of their own, so the page's QML is checked against these
// names alone.
class MediaCatalogSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isCatalogComplete READ isCatalogComplete NOTIFY isCatalogCompleteChanged)
    Q_PROPERTY(bool isAccessRestricted READ isAccessRestricted NOTIFY isAccessRestrictedChanged)
    // A count QML carries whole (qint64 has no QML type).
    Q_PROPERTY(double catalogRevision READ catalogRevisionValue NOTIFY catalogRevisionChanged)
    Q_PROPERTY(QVariant items READ itemsValue NOTIFY itemsChanged)
    // What a page that only counts the items binds: a binding on `items`
    // holds the list, and the next thumbnail written into the catalogue
    // then copies the whole of it for the scanner.
    Q_PROPERTY(int itemCount READ itemCount NOTIFY itemsChanged)
    // The adopted camera holds its session open: the catalogue is still coming.
    Q_PROPERTY(bool hasOpenSession READ hasOpenSession NOTIFY openSessionChanged)
    // The camera's last listing was cut short and none has got through
    // since: the catalogue may lack files the phone holds.
    Q_PROPERTY(bool listingFailed READ listingFailed NOTIFY listingFailedChanged)

public:
    using QObject::QObject;

    virtual bool isScanning() const = 0;
    virtual bool isCatalogComplete() const = 0;
    virtual bool isAccessRestricted() const = 0;
    virtual qint64 catalogRevision() const = 0;
    virtual QVariant itemsValue() const = 0;
    virtual int itemCount() const = 0;
    virtual bool hasOpenSession() const = 0;
    virtual bool listingFailed() const { return false; }
    double catalogRevisionValue() const { return double(catalogRevision()); }
    // One item as the catalogue holds it now, thumbnail included; its pixel
    // size is the photo's as listed, never its thumbnail's.
    virtual std::optional<MediaItem> itemWithID(const QString &id) const = 0;
    // The size the item's thumbnail is shown at, where one came: the grid
    // lays its rows out by it.
    virtual std::optional<QSize> shownSizeOf(const QString &) const { return std::nullopt; }
    // The items whose thumbnail (or size as shown) the catalogue keeps
    // beside its list, which never holds them: a bounded few.
    virtual QStringList thumbnailIDs() const { return {}; }

    // An item came on screen (counted: each call wants one release).
    Q_INVOKABLE virtual void requestThumbnail(const QString &id) = 0;
    // An item left the screen.
    Q_INVOKABLE virtual void releaseThumbnail(const QString &id) = 0;
    Q_INVOKABLE virtual void cancelDownloads() = 0;
    Q_INVOKABLE virtual void cancelPreviewDownloads() = 0;

Q_SIGNALS:
    // The list itself changed: items came, went or were listed again.
    void itemsChanged();
    // These items changed in place, their thumbnail data and pixel size
    // only (a thumbnail arrived or was let go): the list, its order and
    // every other field stay, so views redraw those items alone.
    void thumbnailsChanged(const QStringList &ids);
    // The camera, the scan or the catalogue's completeness changed.
    void openSessionChanged();
    void catalogRevisionChanged();
    void isScanningChanged();
    void isCatalogCompleteChanged();
    void isAccessRestrictedChanged();
    void listingFailedChanged();
};

} // namespace Qivo
