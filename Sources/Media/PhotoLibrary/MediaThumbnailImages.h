// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/PhotoLibrary/CostCache.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Qivo {

// The key of an item's decoded thumbnail: size, capture date as seconds
// since 2001-01-01 UTC (shortest text that reads back, "0.0" undated, a
// whole number keeping ".0") and id, joined by "|": 1234|700000000.0|X. A
// new size or date makes a new key, so a changed item never meets a stale
// image.
QString thumbnailCacheKey(qint64 size, const std::optional<QDateTime> &date, const QString &id);
template <typename Item> QString thumbnailCacheKey(const Item &item)
{
    return thumbnailCacheKey(item.size, item.date, item.id);
}

// Seconds since 2001-01-01 00:00:00 UTC in the shortest decimal text that
// reads back as the same double, a whole number ending in ".0".
QString referenceSecondsText(double seconds);

// Decoded display thumbnails (longest side at most 640 pixels) for the grid,
// the viewer and the scanner, usable from any thread: the images sit in a
// mutex-guarded cost LRU of 256 MiB (cost = bytes per row × height) and of
// at most 128 images (those on screen, the rows the list keeps beside them
// and the ones fetched ahead; the rest stay as bytes, on disk), and a
// table of decodes in flight, guarded by its own lock that is never held
// across a wait, makes concurrent requests for one key share one decode.
class MediaThumbnailImages
{
public:
    using Decoder = std::function<std::optional<QImage>(const QByteArray &)>;

    static constexpr qint64 costLimit = 268435456; // 256 MiB
    static constexpr qsizetype countLimit = 128;
    static constexpr int maxPixelSize = 640;

    // The default decoder decodes in full (never an embedded thumbnail),
    // applies the orientation and scales the longest side down to 640.
    explicit MediaThumbnailImages(Decoder decoder = decodeThumbnailBytes, QThreadPool *pool = nullptr);

    static MediaThumbnailImages &shared();

    // The cached image, else the decode in flight for the key (whose bytes
    // win over these), else a new decode of these bytes. Gives none for
    // bytes that are no image; the next request then decodes again. A
    // decode whose every future was cancelled before it began is not done.
    QFuture<std::optional<QImage>> thumbnailImage(const QString &key, const QByteArray &bytes);
    template <typename Item> QFuture<std::optional<QImage>> thumbnailImage(const Item &item, const QByteArray &bytes)
    {
        return thumbnailImage(thumbnailCacheKey(item), bytes);
    }

    // Decodes and, on success, caches under the key. Blocking; any thread.
    std::optional<QImage> decodeThumbnailImage(const QByteArray &bytes, const QString &key);

    // For callers that must not wait.
    std::optional<QImage> peek(const QString &key) { return m_cache.object(key); }
    bool contains(const QString &key) const { return m_cache.contains(key); }

    // On reset or on attaching to a phone: every image goes and the table of
    // decodes starts empty; a decode already running still stores its image.
    void clear();

    CostCache<QString, QImage> &cache() { return m_cache; }
    int decodesInFlight() const;

    static std::optional<QImage> decodeThumbnailBytes(const QByteArray &bytes);

private:
    // One decode in flight and whoever waits for it. Each waiter gets a
    // future of its own: a QFuture takes only one continuation, so a shared
    // one would lose every waiter's but the last.
    struct Waiters
    {
        std::mutex lock;
        bool done = false;
        bool abandoned = false; // every waiter cancelled before the decode began
        std::optional<QImage> image;
        std::vector<std::shared_ptr<QPromise<std::optional<QImage>>>> promises;
    };
    struct Decode
    {
        quint64 ticket = 0;
        std::shared_ptr<Waiters> waiters;
    };

    // On the pool, before decoding: true when every waiter cancelled its
    // future (cells a long scroll passed), the decode then left undone.
    bool abandonUnwanted(const QString &key, quint64 ticket, Waiters &waiters);

    Decoder m_decoder;
    QThreadPool *m_pool;
    CostCache<QString, QImage> m_cache { costLimit, countLimit };
    mutable std::mutex m_lock; // guards m_decoding and m_nextTicket
    QHash<QString, Decode> m_decoding;
    quint64 m_nextTicket = 0;
};

} // namespace Qivo
