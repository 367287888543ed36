#pragma once

#include "Media/Camera/CameraItem.h"
#include "Media/Library/PackedOptional.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <optional>

namespace Qivo {

// One photo or video on the phone, as the camera device lists it. Lives only
// in memory; the export manifest keeps what it needs in its own entries.
struct MediaItem
{
    enum class MediaType { Photo, Video, Other };

    QString id; // "/DCIM/100APPLE/IMG_0001.HEIC": the folders and the name
    QString name; // as the phone reports it, untrimmed; "Unknown" when none
    qint64 size = 0;
    std::optional<QDateTime> date; // capture date
    MediaType type = MediaType::Other;
    PackedOptional<QString> uti;
    PackedOptional<QByteArray> thumbnailData;
    std::optional<QDateTime> modificationDate;
    PackedOptional<QString> assetIdentifier;
    int pixelWidth = 0;
    int pixelHeight = 0;

    bool operator==(const MediaItem &) const = default;

    // The item's path on the phone: always the text of its id, so it is not
    // held again by every copy of the record.
    const QString &path() const { return id; }

    static MediaItem fromCameraFile(const Camera::CameraFile &file);
    // The folder names outermost first and the item's name, each trimmed
    // and blank ones left out, joined by "/" after a leading "/".
    static QString cameraItemID(const Camera::CameraItem &item);

    // SHA-256 (lower-case hex) of the identity fields: id, name, size, both
    // dates and the asset identifier. Tells whether a listed item is still
    // the one that was exported, cached or shown.
    QString sourceFingerprint() const;
    // The fingerprint's six inputs compared as values.
    bool hasSameSource(const MediaItem &other) const;
};

// A list of items as the pages hand it through QML: one opaque value. A
// QList<MediaItem> in a QVariant is a sequence to the QML engine, which
// makes a script array with an object per item whenever a binding reads it,
// and each property handed that array copied every item back out of it:
// about 2 KB an item, held for as long as the page showed the list.
struct MediaItemList
{
    QList<MediaItem> items;
    bool operator==(const MediaItemList &) const = default;
};

// What a deletion on the phone did: the ids the phone removed, and how many
// of the given items were not removed.
struct MediaDeleteResult
{
    QSet<QString> deletedIDs;
    int failedCount = 0;
    bool operator==(const MediaDeleteResult &) const = default;
};

MediaItem::MediaType mediaTypeForFileName(const QString &name);
QString rawValue(MediaItem::MediaType type);
std::optional<MediaItem::MediaType> mediaTypeFromRawValue(const QString &raw);
// The ids of the items.
QSet<QString> mediaItemIDs(const QList<MediaItem> &items);

// The text the fingerprint hashes: a compact JSON array of six strings.
// Our own writer, so the bytes never depend on a library's choices: every
// "/" is written "\/", dates are seconds since 1970 in the shortest decimal
// that reads back as the same double, with at least one digit after the point.
QByteArray fingerprintJson(const MediaItem &item);
QByteArray jsonString(const QString &text);
QString shortestSeconds(double seconds);

} // namespace Qivo

Q_DECLARE_METATYPE(Qivo::MediaItemList)
