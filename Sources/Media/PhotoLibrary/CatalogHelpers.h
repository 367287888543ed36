// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Imaging/JpegEncode.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <concepts>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace Qivo {

// The scanner's self-contained catalogue operations. They work on any item
// record that has the media item's fields by these names and types:
//   id (QString), size (qint64), date (std::optional<QDateTime>) and
//   type (Item::MediaType, with the cases Photo, Video and Other).
template <typename Item>
concept CatalogItem = requires(const Item &item)
{
    {
        item.id
        } -> std::convertible_to<QString>;
    {
        item.size
        } -> std::convertible_to<qint64>;
    {
        item.date
        } -> std::convertible_to<std::optional<QDateTime>>;
    {
        item.type == Item::MediaType::Photo
        } -> std::convertible_to<bool>;
    {
        item.type == Item::MediaType::Video
        } -> std::convertible_to<bool>;
};

// What the catalogue's order compares: the capture date in milliseconds,
// the earliest there is for an undated item.
template <CatalogItem Item> qint64 catalogueOrderKey(const Item &item)
{
    const std::optional<QDateTime> date = item.date;
    return date && date->isValid() ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Newest capture first; undated items after every dated one. Stable: equal
// dates (undated ones among them) keep their order, with no further
// tie-break.
template <CatalogItem Item> void sortMediaItems(QList<Item> &items)
{
    std::stable_sort(items.begin(), items.end(),
        [](const Item &a, const Item &b) { return catalogueOrderKey(a) > catalogueOrderKey(b); });
}

// A map in which the first pair of each key wins.
template <typename Key, typename Value> QHash<Key, Value> firstWinsMap(const QList<std::pair<Key, Value>> &pairs)
{
    QHash<Key, Value> map;
    map.reserve(pairs.size());
    for (const auto &[key, value] : pairs)
        if (!map.contains(key))
            map.insert(key, value);
    return map;
}

// Item id → position in the catalogue.
template <CatalogItem Item> QHash<QString, qsizetype> itemIndexByID(const QList<Item> &items)
{
    QHash<QString, qsizetype> map;
    map.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!map.contains(items.at(i).id))
            map.insert(items.at(i).id, i);
    return map;
}

// The item ids of camera items, in no particular order; `idOf` is the
// camera layer's item id (the text the catalogue lists the item under).
template <typename Range, typename IdOf> QStringList cameraItemKeys(const Range &cameraItems, IdOf idOf)
{
    QStringList keys;
    for (const auto &cameraItem : cameraItems)
        keys.append(idOf(cameraItem));
    return keys;
}

// Item id → camera file, the first file of an id winning.
template <typename CameraFile, typename IdOf>
QHash<QString, CameraFile> indexCameraFiles(const QList<CameraFile> &files, IdOf idOf)
{
    QHash<QString, CameraFile> map;
    map.reserve(files.size());
    for (const CameraFile &file : files) {
        const QString key = idOf(file);
        if (!map.contains(key))
            map.insert(key, file);
    }
    return map;
}

// The camera file behind a catalogue item, only while a fresh item made
// from it (`makeItem`, without thumbnail) is the same source as the item
// (`sameSource`: id, name, size, both dates and the asset identifier).
// Nothing for an unknown id or a file that changed since it was listed.
template <CatalogItem Item, typename CameraFile, typename MakeItem, typename SameSource>
std::optional<CameraFile> matchingCameraFile(
    const Item &item, const QHash<QString, CameraFile> &files, MakeItem makeItem, SameSource sameSource)
{
    const auto it = files.constFind(item.id);
    if (it == files.cend())
        return std::nullopt;
    if (!sameSource(makeItem(*it), item))
        return std::nullopt;
    return *it;
}

// Drops the video half of a photo's group (a Live Photo's movie): a video
// whose non-empty group identifier some photo carries. Everything else
// stays, in order.
template <CatalogItem Item>
QList<Item> hideGroupedVideos(const QList<std::pair<Item, std::optional<QString>>> &itemsWithGroups)
{
    QSet<QString> photoGroups;
    for (const auto &[item, group] : itemsWithGroups) {
        if (item.type == Item::MediaType::Photo && group && !group->isEmpty())
            photoGroups.insert(*group);
    }
    const auto hidden = [&photoGroups](const Item &item, const std::optional<QString> &group) {
        return item.type == Item::MediaType::Video && group && !group->isEmpty() && photoGroups.contains(*group);
    };
    // Counted first: the scanner keeps this list as its catalogue, and a
    // list reserved for every pair would hold spare room for each video
    // half for as long as the catalogue lasts.
    qsizetype count = 0;
    for (const auto &[item, group] : itemsWithGroups)
        count += hidden(item, group) ? 0 : 1;
    QList<Item> kept;
    kept.reserve(count);
    for (const auto &[item, group] : itemsWithGroups) {
        if (!hidden(item, group))
            kept.append(item);
    }
    return kept;
}

// One spelling for a phone's UDID and a camera's serial number: lower case;
// the two-part form (8 hex digits, "-", 1 to 16 hex digits) becomes 24 hex
// digits with the second part padded; otherwise the dashes are dropped.
// None for none and for a text of dashes only.
std::optional<QString> normalizedUDID(const std::optional<QString> &text);

// The first serial number that names the expected phone.
std::optional<qsizetype> matchingCameraIndex(
    const QList<std::optional<QString>> &serialNumbers, const std::optional<QString> &expectedUDID);

// jpegThumbnailData (JPEG at quality 96) comes from Platform/Imaging, where
// the camera layer encodes its thumbnails with it too.

// Starts decoding the thumbnail into the shared images unless one is there
// already; returns at once.
template <CatalogItem Item>
void prewarmThumbnailImage(
    const QByteArray &bytes, const Item &item, MediaThumbnailImages &images = MediaThumbnailImages::shared())
{
    const QString key = thumbnailCacheKey(item);
    if (!images.contains(key))
        images.thumbnailImage(key, bytes);
}

// The file's size, or -1 when it cannot be read.
qint64 exportedFileSize(const QString &path);

// SHA-256 of a regular file in lower-case hex, read in 1 MiB pieces; the
// export manifest's content digest. `cancelled` is asked before each piece.
// None when cancelled, unreadable, a link or not a regular file.
std::optional<QString> fileContentDigest(const QString &path, const std::function<bool()> &cancelled = {});

// The same on the shared background pool; cancelling the returned future
// stops the digest at its next piece (the future then has no result).
QFuture<std::optional<QString>> exportedFileDigest(const QString &path, QThreadPool *pool = nullptr);

// The progress of one download: the largest byte count reported so far and
// when it last grew, in seconds of uptime, for the stall watchdog. Reports
// arrive on any thread.
struct DownloadActivity
{
    mutable std::mutex lock;
    qint64 receivedBytes = 0;
    double lastActivity = 0;

    // Only growth counts: a report that does not exceed the count changes nothing.
    void recordProgress(qint64 downloadedBytes, double uptimeSeconds);
    void recordProgress(qint64 downloadedBytes);
};

// Seconds on the monotonic clock.
double systemUptimeSeconds();

} // namespace Qivo
