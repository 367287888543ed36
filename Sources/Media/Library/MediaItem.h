// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/CameraItem.h"
#include "Media/PhotoLibrary/PackedOptional.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <compare>
#include <iterator>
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
    PackedDate date; // capture date, in UTC
    // Only where an item is handed out with its thumbnail: the catalogue's
    // records never hold one (it keeps them beside its list), so the field
    // costs them a pointer.
    BoxedOptional<QByteArray> thumbnailData;
    PackedDate modificationDate; // in UTC
    // The asset identifier where the id does not say it (assetIdentifier()).
    BoxedOptional<QString> assetIdentifierApart;
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Last, in the room the sizes leave in their word.
    MediaType type = MediaType::Other;
    // The asset identifier is the camera's for the id's folder and name
    // ("<folder>/<number>"), held as no text of its own: a camera file's
    // always is, and a large library holds one item per file.
    bool assetIdentifierFromID = false;

    // Items with the same fields, the asset identifier by its value.
    bool operator==(const MediaItem &other) const;

    // None, the one the id says, or one apart.
    std::optional<QString> assetIdentifier() const;
    void setAssetIdentifier(const std::optional<QString> &identifier);
    // The camera's asset identifier for the id's last folder and its name's
    // number; none where the id has no folder or the name no number.
    std::optional<QString> assetIdentifierOfID() const;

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

// Items read out of a shared list, whole or picked by position: a filtered
// list of a large library holds a number an item, not a copy of every
// record (the catalogue's records are never written in place, so the list
// they are read from stays the one the catalogue holds). Read-only, with the
// reads of a QList.
class MediaItemView
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = MediaItem;
        using difference_type = qsizetype;
        using pointer = const MediaItem *;
        using reference = const MediaItem &;

        const_iterator() = default;
        const_iterator(const MediaItemView *view, qsizetype at)
            : m_view(view)
            , m_at(at)
        {
        }
        reference operator*() const { return m_view->at(m_at); }
        pointer operator->() const { return &m_view->at(m_at); }
        reference operator[](difference_type n) const { return m_view->at(m_at + n); }
        const_iterator &operator++() { return ++m_at, *this; }
        const_iterator operator++(int) { return { m_view, m_at++ }; }
        const_iterator &operator--() { return --m_at, *this; }
        const_iterator operator--(int) { return { m_view, m_at-- }; }
        const_iterator &operator+=(difference_type n) { return m_at += n, *this; }
        const_iterator &operator-=(difference_type n) { return m_at -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b) { return a.m_at - b.m_at; }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_at <=> b.m_at; }

    private:
        const MediaItemView *m_view = nullptr;
        qsizetype m_at = 0;
    };
    using iterator = const_iterator;
    using value_type = MediaItem;

    MediaItemView() = default;
    // The whole list, in its order.
    MediaItemView(QList<MediaItem> items)
        : m_source(std::move(items))
    {
    }
    MediaItemView(std::initializer_list<MediaItem> items)
        : m_source(items)
    {
    }
    // The source's items at these positions, in this order; every position
    // must lie inside the source.
    MediaItemView(QList<MediaItem> source, QList<int> positions)
        : m_source(std::move(source))
        , m_positions(std::move(positions))
        , m_picked(true)
    {
    }

    qsizetype size() const { return m_picked ? m_positions.size() : m_source.size(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    const MediaItem &at(qsizetype i) const { return m_picked ? m_source.at(m_positions.at(i)) : m_source.at(i); }
    const MediaItem &operator[](qsizetype i) const { return at(i); }
    const MediaItem &first() const { return at(0); }
    const MediaItem &last() const { return at(size() - 1); }
    const MediaItem &constFirst() const { return first(); }
    const MediaItem &constLast() const { return last(); }
    const_iterator begin() const { return { this, 0 }; }
    const_iterator end() const { return { this, size() }; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // The list read from, and where each item lies in it (none: all of it).
    const QList<MediaItem> &source() const { return m_source; }
    const QList<int> &positions() const { return m_positions; }
    bool isPicked() const { return m_picked; }
    // The items as a list of their own (a copy of each record picked).
    QList<MediaItem> toList() const;

    // Equal items in the same order, however they are held.
    friend bool operator==(const MediaItemView &a, const MediaItemView &b);

private:
    QList<MediaItem> m_source;
    QList<int> m_positions;
    bool m_picked = false;
};

// A list of items as the pages hand it through QML: one opaque value. A
// QList<MediaItem> in a QVariant is a sequence to the QML engine, which
// makes a script array with an object per item whenever a binding reads it,
// and each property handed that array copied every item back out of it:
// about 2 KB an item, held for as long as the page showed the list.
struct MediaItemList
{
    MediaItemView items;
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
